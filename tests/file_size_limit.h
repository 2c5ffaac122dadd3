#pragma once

// Making writes fail on purpose: a lowered file size limit.
#include <csignal>
#include <sys/resource.h>

namespace solvane::test {

// Lowers the file size limit of this process for its lifetime, with SIGXFSZ ignored so that writing past the
// limit fails with EFBIG instead of ending the process. Writes that cross the limit are cut short at it.
class TFileSizeLimit {
public:
    explicit TFileSizeLimit(rlim_t Bytes) {
        FOldHandler = std::signal(SIGXFSZ, SIG_IGN);
        FActive = ::getrlimit(RLIMIT_FSIZE, &FOld) == 0;
        rlimit Lower = FOld;
        Lower.rlim_cur = Bytes;
        FActive = FActive && ::setrlimit(RLIMIT_FSIZE, &Lower) == 0;
    }
    ~TFileSizeLimit() {
        if (FActive) ::setrlimit(RLIMIT_FSIZE, &FOld);
        std::signal(SIGXFSZ, FOldHandler);
    }
    TFileSizeLimit(const TFileSizeLimit&) = delete;
    TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;
    bool Active() const { return FActive; }

private:
    rlimit FOld = {};
    void (*FOldHandler)(int) = nullptr;
    bool FActive = false;
};

} // namespace solvane::test
