#pragma once

#include "files/atomic_file.h"
#include "render/counts/count_totals.h"
#include "render/tone/tone_curve.h"

#include <string>

namespace solvane {

// The picture formats solvane-render writes, chosen by the file name's extension (case ignored): ".png", 8
// or 16 bits per channel; ".bmp", the window's 32-bit top-down bitmap layout (8 bits per channel).
enum class TPictureFormat { Png, Bmp };

// The format for Path's extension; std::invalid_argument naming the extension for any other.
TPictureFormat PictureFormatOf(const std::string& Path);

// Tones Totals with Settings and writes the picture to Path in Format, atomically: into a temporary file next
// to it, renamed over Path only when complete. Description goes into the PNG's text (what made the picture),
// followed by the tone settings. Throws EFileError when the file cannot be created or written,
// std::invalid_argument for a BMP of other than 8 bits or one too large for the format's 32-bit sizes.
void WritePicture(const std::string& Path, TPictureFormat Format, const TCountTotals& Totals,
                  const TToneSettings& Settings, const std::string& Description);

// Once per folder and run, at the first save into it: removes the temporary files that saves killed before
// they finished left in File's folder, when their writers are provably gone, and says so on standard error,
// as it does for old ones it leaves alone (another machine's, or without their writer); see
// SweepLeftoverFiles.
void SweepLeftoverFilesOnce(const TAtomicFile& File);

// The temporary file of an atomic write in progress, remembered so that a second Ctrl-C can remove it before
// the program ends at once. One at a time; the destructor forgets it.
class TPendingTemporaryFile {
public:
    explicit TPendingTemporaryFile(const std::string& Path) noexcept;
    ~TPendingTemporaryFile();
    TPendingTemporaryFile(const TPendingTemporaryFile&) = delete;
    TPendingTemporaryFile& operator=(const TPendingTemporaryFile&) = delete;
};

// Removes the remembered temporary file, if any. Async-signal-safe.
void RemovePendingTemporaryFile() noexcept;

} // namespace solvane
