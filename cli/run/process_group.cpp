// What the process group needs with and without MPI: how this process was started, and its processors.
#include "cli/run/process_group.h"

#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace solvane {
namespace {

// A variable's value as a count of processes; 0 when it is unset or not a positive number.
int CountVariable(const char* Name) noexcept {
    const char* Value = std::getenv(Name);
    if (Value == nullptr || *Value == '\0') return 0;
    char* End = nullptr;
    const long Count = std::strtol(Value, &End, 10);
    return *End == '\0' && Count > 0 && Count <= 1 << 24 ? int(Count) : 0;
}

bool IsSet(const char* Name) noexcept {
    return std::getenv(Name) != nullptr;
}

} // namespace

int LaunchedProcesses() noexcept {
    // Open MPI's launcher, then the PMI launchers (MPICH's, srun --mpi=pmi2), then the tasks of an srun step
    // (also when srun was given no MPI plugin, which starts every task as a job of its own).
    if (const int Count = CountVariable("OMPI_COMM_WORLD_SIZE")) return Count;
    if (const int Count = CountVariable("PMI_SIZE")) return Count;
    if (IsSet("SLURM_PROCID") && IsSet("SLURM_STEP_ID"))
        if (const int Count = CountVariable("SLURM_STEP_NUM_TASKS")) return Count;
    return 1;
}

bool StartedByLauncher() noexcept {
    return IsSet("OMPI_COMM_WORLD_SIZE") || IsSet("PMIX_RANK") || IsSet("PMI_RANK") || IsSet("PMI_SIZE") ||
           LaunchedProcesses() > 1;
}

int AvailableProcessors() noexcept {
    cpu_set_t Set;
    CPU_ZERO(&Set);
    if (sched_getaffinity(0, sizeof Set, &Set) == 0) return std::max(CPU_COUNT(&Set), 1);
    return int(std::max(std::thread::hardware_concurrency(), 1u));
}

int TProcessGroup::DefaultThreads() const {
    if (!FJoined) return 0;
    const int Hardware = int(std::max(std::thread::hardware_concurrency(), 1u));
    return std::max(1, std::min(AvailableProcessors(), Hardware / FOnThisMachine));
}

} // namespace solvane
