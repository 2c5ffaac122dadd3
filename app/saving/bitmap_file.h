#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>

class QIODevice;

namespace solvane {

// The target file cannot be created (missing or invalid folder, access denied, the name is a folder, ...).
// Nothing has been created or changed.
class EFCreateError : public std::runtime_error {
public:
    explicit EFCreateError(const std::string& Message) : std::runtime_error(Message) {}
};

// Writing the picture failed (disk full, file size limit, device gone). An existing file of that name is
// unchanged and no partial file remains.
class EWriteError : public std::runtime_error {
public:
    EWriteError() : std::runtime_error("Stream-Schreibfehler") {}
};

// Size of the file header plus the info header that precede the pixels.
inline constexpr int BitmapHeaderSize = 54;

// The 54 bytes in front of the pixels of a Width x Height 32-bit bitmap stored top row first: the file header
// ("BM", file size, pixel offset 54) and the 40-byte info header (width, -height to mark the top-down row
// order, 1 plane, 32 bits per pixel, no compression, pixel byte count), all little-endian. The sizes are
// 32-bit fields and are computed in 32-bit arithmetic.
std::array<std::uint8_t, BitmapHeaderSize> BitmapFileHeader(std::int32_t Width, std::int32_t Height) noexcept;

// The message of an EFCreateError: the absolute path in double quotes followed by the system's description of
// the error, the latter without trailing blanks, line breaks and full stops (the error display adds its own
// full stop).
QString FileCreateErrorMessage(const QString& AbsolutePath, const QString& SystemText);

// Writes all Count bytes to Device: after a short write the remainder is written again. A write that writes
// nothing or fails raises EWriteError. Used by SaveBitmapToFile; public so the retry can be tested with any
// device.
void WriteAll(QIODevice& Device, const void* Data, std::int64_t Count);

// Saves the Width x Height pixels (rows of Width words, top row first, bytes B, G, R, A) as a 32-bit bitmap
// file: the header from BitmapFileHeader, then the pixel memory unchanged, alpha included. The layout is the
// same whatever extension FileName has. Pixels may be null only when the picture is empty; Width and Height
// must not be negative (std::invalid_argument otherwise, before anything is touched).
//
// The bytes go to a temporary file in the target's folder, which replaces the target only after every byte
// has been written and flushed to disk, so a failed save leaves an existing file as it was and leaves no
// partial or temporary file behind. An existing file is replaced without a question.
//
// Raises EFCreateError when the file cannot be created and EWriteError when writing fails.
void SaveBitmapToFile(const std::uint32_t* Pixels, int Width, int Height, const QString& FileName);

} // namespace solvane
