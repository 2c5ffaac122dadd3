#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace solvane {

// Where the bytes of an encoded file go, piece by piece, in order. A sink that fails throws; the encoder
// then stops and passes the exception on.
using TByteSink = std::function<void(const void* Data, std::size_t Size)>;

// Fills picture rows FirstRow .. FirstRow + RowCount - 1 into Out, one row after the other without gaps:
// interleaved R, G, B samples, one byte each for 8 bits, one std::uint16_t in the machine's byte order for
// 16 bits. May throw; the encoder then stops and passes the exception on.
using TRowSource = std::function<void(std::int32_t FirstRow, std::int32_t RowCount, void* Out)>;

// libpng reported an error while encoding (the message is libpng's, after "PNG encoding failed: ").
class EPngError : public std::runtime_error {
public:
    explicit EPngError(const std::string& Message) : std::runtime_error(Message) {}
};

// How hard deflate works. Measured on 7680 x 4320 density pictures (the poster benchmark): their samples
// carry counting noise in the low bits, so LZ77 string matching finds little to match; zlib's levels 1 and 3
// (the usual choices for large images) took 2 to 3.4 times the time of Runs and gave files 1% (16 bits) to
// 10% (8 bits) larger.
enum class TPngCompression {
    Runs,  // the Up filter, then zlib's run-length strategy: empty margins shrink to nothing, noise is
           // Huffman-coded. The default.
    None,  // stored deflate blocks: the fastest, files as large as the samples
    Small, // zlib level 6 after libpng's adaptive filter choice: a little smaller, several times slower
};

struct TPngPicture {
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    int Depth = 8; // bits per channel: 8 or 16
    TPngCompression Compression = TPngCompression::Runs;
    // The print resolution in dots (pixels) per inch, stored in a pHYs chunk as PNG counts it, in whole
    // pixels per metre (300 dpi: 11811, which reads back as 299.9994 dpi); 0 writes no pHYs.
    std::int32_t Dpi = 0;
    // Text chunks (tEXt) written before the pixels: keyword (1 to 79 Latin-1 characters) and text.
    std::vector<std::pair<std::string, std::string>> Text;
};

// Encodes an RGB picture (8 or 16 bits per channel, not interlaced; 16-bit samples big-endian as PNG stores
// them) through libpng into Sink. The samples are sRGB: the file says so in an sRGB chunk (perceptual
// intent), with the gAMA and cHRM chunks of sRGB beside it for readers that know only those. The rows are
// asked from Rows in bands of a few megabytes, in order, one call at a time but on a helper thread, which
// fills the next band while libpng compresses the current one; so the whole picture never needs to exist at
// once, and toning and compressing share two cores. Throws std::invalid_argument (before anything is written)
// for a width or height outside 1 .. 2^31 - 1 or a depth other than 8 or 16, EPngError when libpng fails, and
// passes on whatever Rows or Sink throw. After an exception the bytes written so far are an incomplete file.
void WritePng(const TPngPicture& Picture, const TRowSource& Rows, const TByteSink& Sink);

// The same for a picture held whole in memory: Height rows of Width * 3 samples each, no gaps.
void WritePng(const TPngPicture& Picture, const void* Pixels, const TByteSink& Sink);

// The text chunks (tEXt, zTXt, iTXt) before the pixels of the PNG file at Path, keyword and text, in the
// file's order. Throws std::runtime_error naming the file when it cannot be opened or is not a PNG file.
std::vector<std::pair<std::string, std::string>> ReadPngText(const std::string& Path);

} // namespace solvane
