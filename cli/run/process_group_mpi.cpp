// The process group of a build with MPI: the processes of the MPI job, or this process alone when no
// launcher started it (then MPI is never initialised).
//
// Errors in MPI calls are left to MPI's default handler, which ends the whole job: a process that cannot
// talk to the others has nothing sensible left to do, and ending the job is what keeps the others from
// waiting for it forever.
#include "cli/run/process_group.h"

#include <mpi.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <ctime>
#include <exception>
#include <string>

namespace solvane {
namespace {

// Waits for Request without keeping a processor busy, looking every Pause nanoseconds. MPI's own blocking
// calls spin while they wait; that costs nothing on a processor of one's own, but a process that spins
// waiting for another on the same machine takes processor time from the very process it waits for, or from
// the threads of the root writing a picture.
void WaitIdly(MPI_Request& Request, long Pause) {
    int Done = 0;
    MPI_Test(&Request, &Done, MPI_STATUS_IGNORE);
    while (!Done) {
        const timespec Time = {0, Pause};
        nanosleep(&Time, nullptr);
        MPI_Test(&Request, &Done, MPI_STATUS_IGNORE);
    }
}

// Between rounds (about a quarter of a second each) a tenth of a millisecond more does not matter; nor does a
// millisecond more when waiting for the root to write files.
constexpr long RoundPause = 100000, FilePause = 1000000;

constexpr int FailureMessageTag = 1;

std::string HostName() {
    char Name[256] = {};
    if (gethostname(Name, sizeof Name - 1) != 0) return "an unnamed machine";
    return Name;
}

} // namespace

TProcessGroup::TProcessGroup(int& Argc, char**& Argv) {
    if (!StartedByLauncher()) return;
    int Provided = 0;
    // Only the main thread talks to MPI; the rendering threads never do.
    MPI_Init_thread(&Argc, &Argv, MPI_THREAD_FUNNELED, &Provided);
    FJoined = true;
    MPI_Comm_rank(MPI_COMM_WORLD, &FRank);
    MPI_Comm_size(MPI_COMM_WORLD, &FSize);
    MPI_Comm Machine;
    MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, FRank, MPI_INFO_NULL, &Machine);
    MPI_Comm_size(Machine, &FOnThisMachine);
    MPI_Comm_free(&Machine);
    FName = "process " + std::to_string(FRank) + " of " + std::to_string(FSize) + " on " + HostName();

    // srun without an MPI plugin starts every task as a job of one: they would all make the same picture.
    if (const int Launched = LaunchedProcesses(); Launched > 1 && Launched != FSize) {
        MPI_Finalize();
        FJoined = false;
        throw std::runtime_error("started as one of " + std::to_string(Launched) +
                                 " processes, but MPI sees a job of " + std::to_string(FSize) +
                                 "; tell the launcher how to start MPI processes (e.g. srun --mpi=pmix)");
    }
}

TProcessGroup::~TProcessGroup() {
    if (FJoined) MPI_Finalize();
}

void TProcessGroup::Agree(const std::function<void()>& Step) {
    std::exception_ptr Error;
    std::string Message;
    try {
        Step();
    } catch (const std::exception& E) {
        Error = std::current_exception();
        Message = E.what();
    } catch (...) {
        Error = std::current_exception();
        Message = "an unknown error";
    }
    if (!FJoined) {
        if (Error) std::rethrow_exception(Error);
        return;
    }

    // The lowest-numbered process that failed, or FSize when none did.
    int First = Error ? FRank : FSize;
    MPI_Request Request;
    MPI_Iallreduce(MPI_IN_PLACE, &First, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD, &Request);
    WaitIdly(Request, FilePause);
    if (First == FSize) return;
    FFailedTogether = true;
    if (First == 0) {
        if (Root()) std::rethrow_exception(Error);
        throw EGroupFailure();
    }
    // That process tells the root what went wrong; the root reports it.
    if (FRank == First) {
        const std::string Report = FName + ": " + Message;
        MPI_Send(Report.data(), int(std::min<std::size_t>(Report.size(), INT_MAX)), MPI_CHAR, 0,
                 FailureMessageTag, MPI_COMM_WORLD);
    }
    if (Root()) {
        MPI_Status Status;
        MPI_Probe(First, FailureMessageTag, MPI_COMM_WORLD, &Status);
        int Length = 0;
        MPI_Get_count(&Status, MPI_CHAR, &Length);
        std::string Report(std::size_t(Length), '\0');
        MPI_Recv(Report.data(), Length, MPI_CHAR, First, FailureMessageTag, MPI_COMM_WORLD,
                 MPI_STATUS_IGNORE);
        throw std::runtime_error(Report);
    }
    throw EGroupFailure();
}

std::uint64_t TProcessGroup::Broadcast(std::uint64_t Value) {
    if (FJoined) MPI_Bcast(&Value, 1, MPI_UINT64_T, 0, MPI_COMM_WORLD);
    return Value;
}

void TProcessGroup::BroadcastBytes(void* Data, std::size_t Bytes) {
    if (FJoined) MPI_Bcast(Data, int(Bytes), MPI_BYTE, 0, MPI_COMM_WORLD);
}

void TProcessGroup::Greatest(std::uint64_t* Values, int Count) {
    if (!FJoined) return;
    MPI_Request Request;
    MPI_Iallreduce(MPI_IN_PLACE, Values, Count, MPI_UINT64_T, MPI_MAX, MPI_COMM_WORLD, &Request);
    WaitIdly(Request, RoundPause);
}

void TProcessGroup::SumToRoot(TCountTotals& Totals, std::size_t ChunkBytes) {
    if (!FJoined || FSize == 1) return;
    // A cell is three 64-bit counters in a row, and cells follow one another without gaps, so a stretch of
    // cells is a stretch of counters to MPI.
    static_assert(sizeof(TRGBTotal) == 3 * sizeof(std::uint64_t));
    // At most INT_MAX counters a call, at least one cell.
    const std::size_t ChunkCells =
        std::clamp<std::size_t>(ChunkBytes / sizeof(TRGBTotal), 1, std::size_t(INT_MAX) / 3);
    const std::size_t Cells = Totals.Cells();
    for (std::size_t First = 0; First < Cells; First += ChunkCells) {
        TRGBTotal* Chunk = Totals.Bits() + First;
        const int Counters = int(3 * std::min(ChunkCells, Cells - First));
        if (Root())
            MPI_Reduce(MPI_IN_PLACE, Chunk, Counters, MPI_UINT64_T, MPI_SUM, 0, MPI_COMM_WORLD);
        else
            MPI_Reduce(Chunk, nullptr, Counters, MPI_UINT64_T, MPI_SUM, 0, MPI_COMM_WORLD);
    }
}

int TProcessGroup::RootStatus(int Status) {
    if (!FJoined) return Status;
    MPI_Request Request;
    MPI_Ibcast(&Status, 1, MPI_INT, 0, MPI_COMM_WORLD, &Request);
    WaitIdly(Request, FilePause);
    return Status;
}

void TProcessGroup::Fail(const std::string& Message, int ExitStatus) {
    if (!FJoined || FSize == 1) {
        std::fprintf(stderr, "solvane-render: %s\n", Message.c_str());
        return;
    }
    if (FFailedTogether) {
        if (Root()) std::fprintf(stderr, "solvane-render: %s\n", Message.c_str());
        return;
    }
    std::fprintf(stderr, "solvane-render: %s: %s\n", FName.c_str(), Message.c_str());
    std::fflush(stderr);
    MPI_Abort(MPI_COMM_WORLD, ExitStatus);
}

} // namespace solvane
