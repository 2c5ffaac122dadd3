#pragma once

#include "render/counts/count_totals.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace solvane {

// The processes that share one run of solvane-render: this process alone, or every process of an MPI job when
// the program was built with MPI and started by an MPI launcher (mpirun, mpiexec, srun). Process 0, the root,
// reads and writes the files and prints; the others render their share and hand their counts to the root.
//
// Every process runs the same program on the same command line, so whatever follows from the command line
// alone (a usage error, for one) happens on every process at the same point. What may differ between
// processes (a file the root cannot write, memory one machine lacks) is decided together with Agree, so
// that every process goes on or every process gives up, and none waits forever for another.
//
// Started alone, the program never initialises MPI, so a build with MPI runs by itself exactly as one
// without. A build without MPI started by a launcher as several processes refuses to run, rather than make
// the same picture several times over into the same files.
class TProcessGroup {
public:
    // Joins the MPI job when an MPI launcher started this process. Throws std::runtime_error when the job
    // cannot be joined, or when it has several processes and this build has no MPI.
    TProcessGroup(int& Argc, char**& Argv);
    // Leaves the job.
    ~TProcessGroup();
    TProcessGroup(const TProcessGroup&) = delete;
    TProcessGroup& operator=(const TProcessGroup&) = delete;

    int Rank() const noexcept { return FRank; }
    int Size() const noexcept { return FSize; }
    bool Root() const noexcept { return FRank == 0; }
    // The processes of the group on this machine, this one included.
    int OnThisMachine() const noexcept { return FOnThisMachine; }
    // "process 2 of 4 on node7", for messages.
    const std::string& Name() const noexcept { return FName; }

    // The threads a process renders on when none are asked for: alone, 0 (one per hardware thread); in a
    // job, the processors this process may run on (a launcher binds processes to cores or sockets), but no
    // more than its share of the machine's hardware threads among the group's processes on this machine.
    int DefaultThreads() const;

    // Runs Step on every process; when it throws on any, it throws on every process. The root throws its own
    // exception if Step failed there, otherwise a std::runtime_error with the message of the lowest-numbered
    // process that failed, prefixed with that process's name; the other processes throw EGroupFailure.
    void Agree(const std::function<void()>& Step);

    // Runs Command on the root only, for work on files that needs no other process, as an Agree step.
    // Returns Command's status on the root and 0 on the others.
    int OnRoot(const std::function<int()>& Command) {
        int Status = 0;
        Agree([&] {
            if (Root()) Status = Command();
        });
        return Status;
    }

    // The root's Value, on every process.
    std::uint64_t Broadcast(std::uint64_t Value);
    // Sets Value on every process to the root's (for plain data such as a run's model; the processes of a
    // job run the same program on machines of one kind).
    template <class T> void Broadcast(T& Value) {
        static_assert(std::is_trivially_copyable_v<T>, "only plain data goes out as bytes");
        BroadcastBytes(&Value, sizeof Value);
    }

    // Sets each of the Count values to the greatest that any process has there (for decisions between the
    // rounds of a run: a flag any process raises, a number the root chooses).
    void Greatest(std::uint64_t* Values, int Count);

    // Adds every process's totals into the root's, ChunkBytes at a time (rounded down to whole cells), so
    // that no second copy of the totals is needed anywhere: MPI's reduction buffers hold a chunk, not the
    // map. The other processes' totals are left as they were. Every process's totals must have the same size,
    // and every process must give the same ChunkBytes. Nothing to do alone.
    //
    // Chunks of 8 MiB: measured with Open MPI 4.1 on one machine, chunks of 1 to 24 MiB sum a 7680 x 4320
    // map at the same speed (within 15%), and chunks of 32 MiB or more take 35 times as long. The C library
    // hands out blocks of 32 MiB and more as fresh pages from the system every time, and the reduction's
    // temporary buffers are then faulted in anew for every call (told never to do so, with
    // GLIBC_TUNABLES=glibc.malloc.mmap_max=0, it sums even the whole map in one call as fast). 8 MiB stays
    // well below that even for a buffer of two chunks, and over a network a call costs far less than sending
    // 8 MiB.
    static constexpr std::size_t DefaultChunkBytes = std::size_t(8) << 20;
    void SumToRoot(TCountTotals& Totals, std::size_t ChunkBytes = DefaultChunkBytes);

    // The root's Status, on every process (so that every process of a job ends with the same exit status).
    // Waits without spinning: the root may still be writing pictures with every thread of its machine.
    int RootStatus(int Status);

    // Reports that the run failed with Message and ends this process's part in it. Alone, or when the failure
    // came out of Agree, every process knows: the root prints Message and the call returns. Otherwise the
    // failure happened on this process only and the others may be waiting for it: it prints Message with its
    // name and ends the whole job with ExitStatus.
    void Fail(const std::string& Message, int ExitStatus);

private:
    void BroadcastBytes(void* Data, std::size_t Bytes);

    bool FJoined = false; // in an MPI job (even of one process)
    int FRank = 0;
    int FSize = 1;
    int FOnThisMachine = 1;
    std::string FName = "process 0 of 1";
    bool FFailedTogether = false; // an Agree step failed: every process knows and is ending
};

// What Agree throws on a process other than the root when a step failed on some process: the root reports
// the failure, this process just ends.
class EGroupFailure : public std::runtime_error {
public:
    EGroupFailure() : std::runtime_error("the run failed on another process") {}
};

// The number of processes an MPI launcher started for this job, read from the variables launchers set (1
// when this process was not started by one).
int LaunchedProcesses() noexcept;

// Whether this process was started by an MPI launcher, as one process or more.
bool StartedByLauncher() noexcept;

// The processors this process may run on.
int AvailableProcessors() noexcept;

} // namespace solvane
