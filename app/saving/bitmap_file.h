#pragma once

#include "files/bitmap_header.h"

#include <QString>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace solvane {

// The target file cannot be created (missing or invalid folder, access denied, the name is a folder, the
// name is a device, FIFO or socket, a sticky folder keeps someone else's file, ...). Nothing has been created
// or changed.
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

// The message of an EFCreateError: the absolute path in double quotes followed by the system's description of
// the error, the latter without trailing blanks, line breaks and full stops (the error display adds its own
// full stop).
QString FileCreateErrorMessage(const QString& AbsolutePath, const QString& SystemText);

// Saves the Width x Height pixels (rows of Width words, top row first, bytes B, G, R, A) as a 32-bit bitmap
// file: the header from BitmapFileHeader, then the pixel memory unchanged, alpha included. The layout is the
// same whatever extension FileName has. Pixels may be null only when the picture is empty; Width and Height
// must not be negative (std::invalid_argument otherwise, before anything is touched).
//
// The bytes go to a temporary file in the target's folder, which replaces the target only after every byte
// has been written and flushed to disk (TAtomicFile), so a failed save leaves an existing file as it was and
// leaves no partial or temporary file behind. An existing file is replaced without a question and keeps its
// mode, and its owner and group where the system allows; a symlink stays and its target is replaced. A
// name that exists but is not a regular file is never replaced.
//
// Raises EFCreateError when the file cannot be created and EWriteError when writing fails.
void SaveBitmapToFile(const std::uint32_t* Pixels, int Width, int Height, const QString& FileName);

} // namespace solvane
