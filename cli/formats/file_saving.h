#pragma once

#include "files/atomic_file.h"

#include <string>

namespace solvane {

// What every file solvane-render saves shares, the counts file and the pictures alike: the sweep of the
// temporary files that killed saves left, and the temporary file a second Ctrl-C removes.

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
