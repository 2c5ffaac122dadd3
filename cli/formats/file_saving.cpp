#include "cli/formats/file_saving.h"

#include "files/leftover_files.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>
#include <string>

namespace solvane {
namespace {

// The pending temporary file's name, for the signal handler: written before the flag is raised, so the
// handler only ever sees a complete name.
char PendingPath[4096];
volatile std::sig_atomic_t PendingSet = 0;

} // namespace

void SweepLeftoverFilesOnce(const TAtomicFile& File) {
    static std::mutex Lock;
    static std::set<std::string> Swept;
    const std::string& Temporary = File.TemporaryPath();
    const std::string Folder = Temporary.substr(0, Temporary.find_last_of('/') + 1);
    {
        const std::lock_guard<std::mutex> Guard(Lock);
        if (!Swept.insert(Folder).second) return;
    }
    for (const TLeftoverFile& Leftover : SweepLeftoverFiles(Folder, std::time(nullptr)))
        std::fprintf(stderr, "solvane-render: %s\n", LeftoverFileText(Leftover).c_str());
}

TPendingTemporaryFile::TPendingTemporaryFile(const std::string& Path) noexcept {
    PendingSet = 0;
    const std::size_t Length = std::min(Path.size(), sizeof PendingPath - 1);
    std::memcpy(PendingPath, Path.data(), Length);
    PendingPath[Length] = '\0';
    std::atomic_signal_fence(std::memory_order_seq_cst);
    PendingSet = Length == Path.size() ? 1 : 0;
}

TPendingTemporaryFile::~TPendingTemporaryFile() {
    PendingSet = 0;
}

void RemovePendingTemporaryFile() noexcept {
    if (PendingSet) ::unlink(PendingPath);
}

} // namespace solvane
