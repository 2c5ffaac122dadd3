#pragma once

#include "cli/formats/png_file.h"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace solvane {

// libtiff reported an error while writing (the message is libtiff's, after "TIFF encoding failed: ").
class ETiffError : public std::runtime_error {
public:
    explicit ETiffError(const std::string& Message) : std::runtime_error(Message) {}
};

struct TTiffPicture {
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    int Depth = 8;           // bits per channel: 8 or 16
    std::int32_t Dpi = 0;    // XResolution and YResolution in pixels per inch; 0 writes none
    std::string Description; // ImageDescription: what made the picture ("" for none)
    std::string Software;    // Software: the program and its version ("" for none)
};

// Writes an RGB picture (8 or 16 bits per channel, rows in order from the top) as a TIFF file at Path, a
// file libtiff creates by name (the temporary file of an atomic write). The samples are compressed losslessly
// with Deflate (zlib's fastest level: the counting noise in the low bits leaves little for harder work to
// find) after horizontal differencing, which image editors and print software read as they read LZW (the
// other common choice, which Debian's Python TIFF reader cannot decode without a codec package Debian lacks);
// the strips are about a quarter megabyte each. A picture whose samples pass 4 GiB is written as BigTIFF
// (classic TIFF's offsets are 32-bit). The rows come from Rows in bands of a few megabytes, in order (as
// TRowSource describes, 16-bit samples in the machine's byte order, which the file then has). Throws
// std::invalid_argument before writing anything for a width or height below 1 or a depth other than 8 or 16,
// ETiffError when libtiff fails, and passes on what Rows throws.
void WriteTiff(const std::string& Path, const TTiffPicture& Picture, const TRowSource& Rows);

// The ImageDescription of the first picture in the TIFF file at Path ("" when it has none). Throws
// ETiffError with libtiff's message when the file cannot be read as TIFF.
std::string ReadTiffDescription(const std::string& Path);

} // namespace solvane
