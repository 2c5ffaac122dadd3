#pragma once

#include "cli/formats/file_saving.h"
#include "files/atomic_file.h"
#include "render/counts/count_totals.h"
#include "render/tone/tone_curve.h"

#include <cstdint>
#include <string>

namespace solvane {

// The picture formats solvane-render writes, chosen by the file name's extension (case ignored); the table
// of their writers is in picture_output.cpp:
// - ".png", 8 or 16 bits per channel, sRGB, with the print resolution and the text;
// - ".tif" or ".tiff", 8 or 16 bits per channel, Deflate-compressed (lossless), with the same resolution and
// text;
// - ".bmp", the window's 32-bit top-down bitmap layout (8 bits per channel), nothing else;
// - ".exr", not toned: the counts themselves as 32-bit unsigned channels R, G, B, for tone mapping of one's
//   own (linear values, as EXR's are; a float would be exact only up to 2^24 counts, a half to 2^11), with
//   the resolution and the text.
enum class TPictureFormat { Png, Bmp, Tiff, Exr };

// The print resolution a picture records when none is asked for (--dpi).
inline constexpr std::int32_t DefaultDpi = 300;

// What a picture records besides its pixels.
struct TPictureInfo {
    std::string Description;       // what made the picture (the run)
    std::int32_t Dpi = DefaultDpi; // pixels per inch, for print; 1 to MostDpi
};
inline constexpr std::int32_t MostDpi = 1000000;

// The format for Path's extension; std::invalid_argument naming the extension for any other.
TPictureFormat PictureFormatOf(const std::string& Path);

// "" when Format can be written with Depth bits per channel, else why not, e.g. "a BMP picture has 8 bits
// per channel; use a .png or .tif name for --depth 16".
std::string PictureDepthConflict(TPictureFormat Format, int Depth);

// The formats for --help: "FILE.png or FILE.tif (8 or 16 bits), FILE.bmp (...) or FILE.exr (...)".
std::string PictureFormatsText();

// Tones Totals with Settings and writes the picture to Path in Format, atomically: into a temporary file next
// to it, renamed over Path only when complete (an EXR picture holds the counts instead, and takes only the
// orientation from Settings). Info's description goes into the picture's text (PNG, TIFF and EXR), followed
// by the tone settings and the resolution ("; tone: curve sqrt, clip 99.9, black 25, 8 bits; 300 dpi"), and
// the resolution into the format's own fields as well. Throws EFileError when the file cannot be created or
// written, std::invalid_argument for a depth the format lacks or a picture too large for it, and
// std::runtime_error for an EXR picture of counts above 2^32 - 1.
void WritePicture(const std::string& Path, TPictureFormat Format, const TCountTotals& Totals,
                  const TToneSettings& Settings, const TPictureInfo& Info);

// The text a picture at Path records of what made it (its Description), read back from the format its
// extension names. Throws std::invalid_argument for an unknown extension, and std::runtime_error for a
// format that records no text (BMP), a file that cannot be read in its format, or one without the text.
std::string ReadPictureDescription(const std::string& Path);

} // namespace solvane
