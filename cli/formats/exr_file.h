#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

namespace solvane {

// OpenEXR reported an error while writing (the message is OpenEXR's, after "EXR encoding failed: ").
class EExrError : public std::runtime_error {
public:
    explicit EExrError(const std::string& Message) : std::runtime_error(Message) {}
};

// Fills picture rows FirstRow .. FirstRow + RowCount - 1 into Out, one row after the other without gaps:
// interleaved R, G, B values, one std::uint32_t each. May throw; the writer then stops and passes it on.
using TUintRowSource = std::function<void(std::int32_t FirstRow, std::int32_t RowCount, std::uint32_t* Out)>;

struct TExrPicture {
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    std::int32_t Dpi = 0;    // the xDensity attribute, pixels per inch; 0 writes none
    std::string Description; // the comments attribute: what made the picture ("" for none)
    std::string Software;    // a string attribute "software": the program and its version ("" for none)
};

// Writes a picture of three 32-bit unsigned channels R, G and B (rows in order from the top, the data
// window 0,0 to Width - 1,Height - 1) as a scan-line OpenEXR file at Path, a file OpenEXR creates by name
// (the temporary file of an atomic write), ZIP-compressed (lossless, 16 rows a block). The rows come from
// Rows in bands of a few megabytes, in order. Throws std::invalid_argument before writing anything for a
// width or height below 1, EExrError when OpenEXR fails, and passes on what Rows throws.
void WriteExr(const std::string& Path, const TExrPicture& Picture, const TUintRowSource& Rows);

// The comments attribute of the EXR file at Path ("" when it has none). Throws EExrError with OpenEXR's
// message when the file cannot be read as EXR.
std::string ReadExrDescription(const std::string& Path);

} // namespace solvane
