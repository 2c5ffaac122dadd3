// The process group of a build without MPI: always this process alone.
#include "cli/run/process_group.h"

#include <cstdio>
#include <exception>
#include <string>

namespace solvane {

TProcessGroup::TProcessGroup(int&, char**&) {
    if (const int Launched = LaunchedProcesses(); Launched > 1)
        throw std::runtime_error("started as one of " + std::to_string(Launched) +
                                 " processes, but this solvane-render was built without MPI and can only run "
                                 "alone; build it with MPI (Debian: libopenmpi-dev) to share a run");
}

TProcessGroup::~TProcessGroup() = default;

void TProcessGroup::Agree(const std::function<void()>& Step) {
    Step();
}

std::uint64_t TProcessGroup::Broadcast(std::uint64_t Value) {
    return Value;
}

void TProcessGroup::BroadcastBytes(void*, std::size_t) {}

void TProcessGroup::Greatest(std::uint64_t*, int) {}

void TProcessGroup::SumToRoot(TCountTotals&, std::size_t) {}

int TProcessGroup::RootStatus(int Status) {
    return Status;
}

void TProcessGroup::Fail(const std::string& Message, int) {
    std::fprintf(stderr, "solvane-render: %s\n", Message.c_str());
}

} // namespace solvane
