// solvane-render shared among the processes of an MPI job, through the real program started by Open MPI's
// mpirun on this machine: the same counts and picture as a run alone whatever the number of processes and
// threads, resume and checkpoints, stopping, and a job that loses a process ending promptly with a message.
#include "cli/formats/counts_file.h"

#include "program_run.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

namespace solvane {
namespace {

namespace fs = std::filesystem;
using test::Alone;
using test::CountsOf;
using test::ReadFile;
using test::TResult;

constexpr int CandidatesPerBatch = 100000;

// Why the tests cannot run here, or "" when they can.
std::string MissingMpi() {
    if (!SOLVANE_WITH_MPI) return "solvane-render was built without MPI (SOLVANE_MPI=OFF)";
    const std::string Launcher = SOLVANE_MPIEXEC;
    if (Launcher.empty() || access(Launcher.c_str(), X_OK) != 0)
        return "no MPI launcher (Debian: openmpi-bin)";
    std::string Version;
    if (FILE* Pipe = popen((Launcher + " --version 2>&1").c_str(), "r")) {
        char Line[256];
        while (std::fgets(Line, sizeof Line, Pipe))
            Version += Line;
        pclose(Pipe);
    }
    if (Version.find("Open MPI") == std::string::npos && Version.find("OpenRTE") == std::string::npos)
        return Launcher + " is not Open MPI's launcher, whose options these tests use";
    return "";
}

// mpirun starting Processes copies of solvane-render with Args, on this machine only: more processes than
// processors allowed, no binding to processors, shared memory between the processes and nothing over a
// network (so the tests run where there is none), and as root where the tests run as root.
std::vector<std::string> Mpirun(int Processes, const std::vector<std::string>& Args,
                                const std::vector<std::string>& LauncherOptions = {}) {
    std::vector<std::string> Command{SOLVANE_MPIEXEC, "--oversubscribe", "--bind-to", "none", "--mca", "btl",
                                     "self,vader",
                                     // single copies between processes need ptrace rights containers lack
                                     "--mca", "btl_vader_single_copy_mechanism", "none"};
    if (geteuid() == 0) Command.push_back("--allow-run-as-root");
    Command.insert(Command.end(), LauncherOptions.begin(), LauncherOptions.end());
    Command.insert(Command.end(), {"-np", std::to_string(Processes), SOLVANE_RENDER});
    Command.insert(Command.end(), Args.begin(), Args.end());
    return Command;
}

// The pid of process Rank of the job that the mpirun with pid Launcher started on this machine, or -1.
pid_t RankPid(pid_t Launcher, int Rank) {
    const std::string Wanted = "OMPI_COMM_WORLD_RANK=" + std::to_string(Rank);
    for (const fs::directory_entry& Entry : fs::directory_iterator("/proc")) {
        const std::string Name = Entry.path().filename().string();
        if (Name.find_first_not_of("0123456789") != std::string::npos) continue;
        // The parent is the fourth field of stat, after the command name in parentheses.
        const std::string Stat = ReadFile(Entry.path() / "stat");
        const std::size_t Close = Stat.rfind(')');
        if (Close == std::string::npos) continue;
        char State = 0;
        int Parent = 0;
        if (std::sscanf(Stat.c_str() + Close + 1, " %c %d", &State, &Parent) != 2 || Parent != Launcher)
            continue;
        const std::string Environment = ReadFile(Entry.path() / "environ");
        for (std::size_t At = 0; At < Environment.size(); At = Environment.find('\0', At) + 1) {
            if (Environment.compare(At, Wanted.size() + 1, Wanted + '\0') == 0) return std::stoi(Name);
            if (Environment.find('\0', At) == std::string::npos) break;
        }
    }
    return -1;
}

// The program's runs in a test's folder, and the end of a job a test gives up on.
class ProgramRuns : public test::TProgramRuns {
protected:
    // Ends a job that a test gives up on: a second Ctrl-C makes mpirun kill its processes at once.
    void EndJob(pid_t Launcher) {
        kill(Launcher, SIGINT);
        kill(Launcher, SIGINT);
        Wait(Launcher);
    }
};

class SolvaneRenderMpi : public ProgramRuns {
protected:
    void SetUp() override {
        if (const std::string Missing = MissingMpi(); !Missing.empty()) GTEST_SKIP() << Missing;
    }

    // Runs Command and expects success.
    void Expect(const std::vector<std::string>& Command) {
        const TResult Result = Run(Command);
        ASSERT_EQ(Result.Status, 0) << Result.Err;
    }

    // The counts file at Path, continued alone to Batches batches in all, equals a run of Batches batches
    // made straight alone: the run that wrote it stopped with whole batches 0 .. N-1 and counted each once.
    void ExpectResumesToTheStraightRun(const std::string& Path, const std::vector<std::string>& Framing,
                                       std::uint64_t Batches) {
        TCountsHeader Header;
        CountsOf(Path, &Header);
        ASSERT_GT(BatchesIn(Header), 0u);
        ASSERT_LE(BatchesIn(Header), Batches);
        if (BatchesIn(Header) < Batches) {
            ASSERT_NO_FATAL_FAILURE(
                Expect(Alone({"--resume", Path, "-q", "--samples",
                              std::to_string((Batches - BatchesIn(Header)) * CandidatesPerBatch)})));
        }
        std::vector<std::string> Straight = Framing;
        Straight.insert(Straight.end(), {"-q", "--samples", std::to_string(Batches * CandidatesPerBatch),
                                         "--counts", In("straight.fits")});
        ASSERT_NO_FATAL_FAILURE(Expect(Alone(Straight)));
        TCountsHeader Resumed, Reference;
        EXPECT_EQ(CountsOf(Path, &Resumed), CountsOf(In("straight.fits"), &Reference));
        EXPECT_EQ(Resumed, Reference);
    }
};

// The small run the comparisons use: ten batches, so that two and three processes end on a partial round.
const std::vector<std::string> Small{"--size", "64x48",     "--limit", "300", "--seed",
                                     "7",      "--samples", "1M",      "-q"};

std::vector<std::string> With(std::vector<std::string> Args, const std::vector<std::string>& More) {
    Args.insert(Args.end(), More.begin(), More.end());
    return Args;
}

struct TShareCase {
    std::string Name;
    int Processes;
    int Threads;
    std::string Precision = "extended";
    std::vector<std::string> More = {}; // further options of both runs
};

void PrintTo(const TShareCase& Case, std::ostream* Out) {
    *Out << Case.Name;
}

class SolvaneRenderMpiShare : public SolvaneRenderMpi, public ::testing::WithParamInterface<TShareCase> {};

// The same seed and samples give the bytes of a run alone, counts file and 16-bit picture, whatever the
// number of processes and of threads in each.
TEST_P(SolvaneRenderMpiShare, GivesTheBytesOfARunAlone) {
    const std::vector<std::string> Args =
        With(With(Small, {"--precision", GetParam().Precision, "--depth", "16"}), GetParam().More);
    ASSERT_NO_FATAL_FAILURE(Expect(Alone(With(Args, {"-o", In("alone.png"), "--counts", In("alone.fits")}))));
    const TResult Shared =
        Run(Mpirun(GetParam().Processes, With(Args, {"--threads", std::to_string(GetParam().Threads), "-o",
                                                     In("shared.png"), "--counts", In("shared.fits")})));
    ASSERT_EQ(Shared.Status, 0) << Shared.Err;
    EXPECT_EQ(ReadFile(In("shared.fits")), ReadFile(In("alone.fits")));
    EXPECT_EQ(ReadFile(In("shared.png")), ReadFile(In("alone.png")));
    TCountsHeader Header;
    CountsOf(In("shared.fits"), &Header);
    EXPECT_EQ(BatchesIn(Header), 10u);
}

INSTANTIATE_TEST_SUITE_P(
    SolvaneRenderMpi, SolvaneRenderMpiShare,
    ::testing::Values(TShareCase{"OneProcess", 1, 2}, TShareCase{"TwoProcesses", 2, 1},
                      TShareCase{"ThreeProcesses", 3, 1}, TShareCase{"ThreeProcessesTwoThreads", 3, 2},
                      TShareCase{"TwoProcessesInDouble", 2, 1, "double"},
                      // Every process runs the pilot from the seed and counts weights.
                      TShareCase{"ThreeProcessesImportanceSampled",
                                 3,
                                 1,
                                 "extended",
                                 {"--region=-0.745,0.11,0.333", "--sampling", "importance", "--pilot", "2"}},
                      // The anti picture's batches count straight into each process's totals.
                      TShareCase{"ThreeProcessesTrappedOrbits", 3, 2, "extended", {"--orbits", "trapped"}},
                      TShareCase{
                          "TwoProcessesTrappedOrbitsInDouble", 2, 1, "double", {"--orbits", "trapped"}}),
    [](const ::testing::TestParamInfo<TShareCase>& Info) { return Info.param.Name; });

// A run alone continued by three processes: the root continues from the file, the others add to it.
TEST_F(SolvaneRenderMpi, ResumesARunAlone) {
    ASSERT_NO_FATAL_FAILURE(Expect(Alone(With(Small, {"--samples", "600000", "--counts", In("run.fits")}))));
    ASSERT_NO_FATAL_FAILURE(
        Expect(Mpirun(3, {"--resume", In("run.fits"), "--samples", "400000", "--threads", "1", "-q"})));
    ASSERT_NO_FATAL_FAILURE(Expect(Alone(With(Small, {"--counts", In("straight.fits")}))));
    TCountsHeader Resumed, Straight;
    EXPECT_EQ(CountsOf(In("run.fits"), &Resumed), CountsOf(In("straight.fits"), &Straight));
    EXPECT_EQ(Resumed, Straight);
}

// A timed run with a checkpoint every second: after each checkpoint the root holds the other processes'
// counts so far and they start again from zero, so that the end counts every batch once, as one process alone
// would.
// An animation shared among processes, each frame by all of them: the frames and the record of one process.
TEST_F(SolvaneRenderMpi, AnimatesTheFramesOfOneProcess) {
    {
        std::ofstream Keys(In("zoom.keys"));
        Keys << "key 0 region=-0.5,0,3.3 limit=300\nkey 5 region=-0.745,0.11,0.3 limit=600\n";
    }
    for (const char* Folder : {"alone", "shared"})
        fs::create_directory(In(Folder));
    const auto Animate = [&](const std::string& Folder) {
        return std::vector<std::string>{"animate",
                                        In("zoom.keys"),
                                        "-o",
                                        In(Folder + "/f-%02d.png"),
                                        "--size",
                                        "48x32",
                                        "--seed",
                                        "3",
                                        "--samples",
                                        "500k",
                                        "--tone-window",
                                        "2",
                                        "-q"};
    };
    ASSERT_NO_FATAL_FAILURE(Expect(Alone(Animate("alone"))));
    ASSERT_NO_FATAL_FAILURE(Expect(Mpirun(3, With(Animate("shared"), {"--threads", "1"}))));
    for (int F = 0; F <= 5; ++F) {
        const std::string Name = "/f-0" + std::to_string(F) + ".png";
        EXPECT_GT(ReadFile(In("alone" + Name)).size(), 100u);
        EXPECT_EQ(ReadFile(In("shared" + Name)), ReadFile(In("alone" + Name))) << "frame " << F;
    }
    EXPECT_EQ(ReadFile(In("shared/f-sequence.txt")), ReadFile(In("alone/f-sequence.txt")));
}

TEST_F(SolvaneRenderMpi, CheckpointsCountEveryBatchOnce) {
    const std::vector<std::string> Framing{"--size", "96x64", "--limit", "5000", "--seed", "5"};
    ASSERT_NO_FATAL_FAILURE(Expect(Mpirun(2, With(Framing, {"--time", "4s", "--checkpoint", "1s", "--threads",
                                                            "1", "-q", "--counts", In("run.fits")}))));
    TCountsHeader Header;
    CountsOf(In("run.fits"), &Header);
    ASSERT_GT(BatchesIn(Header), 2u);
    ExpectResumesToTheStraightRun(In("run.fits"), Framing, BatchesIn(Header));
}

// How a shared run is disturbed: the signal, which process gets it, and what the job's status must be.
struct TDisturbCase {
    std::string Name;
    int Processes;
    int Rank; // the process signalled; -1 for mpirun itself
    int Signal;
    bool Succeeds; // the run stops and writes its results (otherwise it fails, leaving its last checkpoint)
    int Status;    // the job's exit status; -1 for any failure
    std::string Message; // a part of what standard error says
    std::vector<std::string> LauncherOptions;
};

void PrintTo(const TDisturbCase& Case, std::ostream* Out) {
    *Out << Case.Name;
}

class SolvaneRenderMpiDisturbed : public SolvaneRenderMpi,
                                  public ::testing::WithParamInterface<TDisturbCase> {};

// A timed run with checkpoints is signalled once it has written its first: asked to stop, every process
// stops after its batch and the results are written as alone; killed, the whole job ends within a bounded
// time with a non-zero status and a message. Either way the counts file left behind holds whole batches
// 0 .. N-1 and resumes to the counts of a straight run.
TEST_P(SolvaneRenderMpiDisturbed, EndsPromptlyAndLeavesResumableCounts) {
    const TDisturbCase& Case = GetParam();
    const std::vector<std::string> Framing{"--size", "120x90", "--limit", "2000", "--seed", "4"};
    const pid_t Launcher = Start(Mpirun(Case.Processes,
                                        With(Framing, {"--time", "10m", "--checkpoint", "1s", "--threads",
                                                       "1", "--counts", In("run.fits"), "-o", In("run.png")}),
                                        Case.LauncherOptions));
    const bool Running = test::AwaitBatches(In("run.fits"));
    const pid_t Target = Case.Rank < 0 ? Launcher : RankPid(Launcher, Case.Rank);
    if (!Running || Target <= 0) {
        EndJob(Launcher);
        FAIL() << (Running ? "no process of rank " + std::to_string(Case.Rank)
                           : "no checkpoint within a minute");
    }
    kill(Target, Case.Signal);
    const std::optional<TResult> Result =
        test::WaitAtMost(Launcher, In("stderr.txt"), std::chrono::seconds(60));
    if (!Result) {
        EndJob(Launcher);
        FAIL() << "the job still ran a minute after the signal";
    }
    if (Case.Status >= 0)
        EXPECT_EQ(Result->Status, Case.Status) << Result->Err;
    else
        EXPECT_NE(Result->Status, 0) << Result->Err;
    EXPECT_NE(Result->Err.find(Case.Message), std::string::npos) << Result->Err;
    if (Case.Succeeds) {
        EXPECT_TRUE(fs::exists(In("run.png"))) << Result->Err;
    }
    TCountsHeader Header;
    CountsOf(In("run.fits"), &Header);
    ExpectResumesToTheStraightRun(In("run.fits"), Framing, BatchesIn(Header) + 3);
}

INSTANTIATE_TEST_SUITE_P(
    SolvaneRenderMpi, SolvaneRenderMpiDisturbed,
    ::testing::Values(
        // As srun or a batch system delivers a stop to the processes: one is enough to stop them all.
        TDisturbCase{
            "SigtermToOneProcess", 3, 1, SIGTERM, true, 130, "solvane-render: interrupted after", {}},
        // Ctrl-C at mpirun: it sends the processes SIGTERM, then SIGKILL as many seconds later as it was
        // given.
        TDisturbCase{"CtrlCAtMpirun",
                     2,
                     -1,
                     SIGINT,
                     true,
                     -1,
                     "solvane-render: interrupted after",
                     {"--mca", "odls_base_sigkill_timeout", "5"}},
        TDisturbCase{"WorkerKilled", 3, 1, SIGKILL, false, -1, "rank 1", {}},
        TDisturbCase{"RootKilled", 2, 0, SIGKILL, false, -1, "rank 0", {}}),
    [](const ::testing::TestParamInfo<TDisturbCase>& Info) { return Info.param.Name; });

// The root cannot write a checkpoint (its folder is gone): it says so and the job goes on, every process
// rendering; at the end the picture is written and the job fails, naming the counts file. The last checkpoint
// written, now in the moved folder, resumes to the straight run.
TEST_F(SolvaneRenderMpi, RootThatCannotWriteGoesOnAndFailsAtTheEnd) {
    fs::create_directory(In("out"));
    const std::vector<std::string> Framing{"--size", "120x90", "--limit", "2000", "--seed", "4"};
    const pid_t Launcher =
        Start(Mpirun(2, With(Framing, {"--time", "4s", "--checkpoint", "1s", "--threads", "1", "--counts",
                                       In("out/run.fits"), "-o", In("run.png")})));
    const bool Running = test::AwaitBatches(In("out/run.fits"));
    fs::rename(In("out"), In("moved"));
    const std::optional<TResult> Result =
        test::WaitAtMost(Launcher, In("stderr.txt"), std::chrono::seconds(60));
    if (!Result) {
        EndJob(Launcher);
    }
    ASSERT_TRUE(Running) << "no checkpoint within a minute";
    ASSERT_TRUE(Result) << "the job still ran a minute after its time was up";
    EXPECT_EQ(Result->Status, 1) << Result->Err;
    EXPECT_NE(
        Result->Err.find("checkpoint not saved: cannot write the counts file \"" + In("out/run.fits") + "\""),
        std::string::npos)
        << Result->Err;
    EXPECT_NE(Result->Err.find("the picture was written"), std::string::npos) << Result->Err;
    EXPECT_TRUE(fs::exists(In("run.png")));
    TCountsHeader Header;
    CountsOf(In("moved/run.fits"), &Header);
    ExpectResumesToTheStraightRun(In("moved/run.fits"), Framing, BatchesIn(Header) + 3);
}

// A build without MPI runs alone as ever, also when a launcher starts it as a job of one, and refuses to run
// as one of several processes rather than make the same picture several times over into the same files. These
// run only in such a build (make test builds one for its sanitizer run).
class SolvaneRenderWithoutMpi : public ProgramRuns {
protected:
    void SetUp() override {
        if (SOLVANE_WITH_MPI) GTEST_SKIP() << "solvane-render was built with MPI";
    }

    // Command started by env with Variables set, as a launcher would set them.
    TResult RunWith(const std::vector<std::string>& Variables, const std::vector<std::string>& Command) {
        std::vector<std::string> WithEnv{"/usr/bin/env"};
        WithEnv.insert(WithEnv.end(), Variables.begin(), Variables.end());
        WithEnv.insert(WithEnv.end(), Command.begin(), Command.end());
        return Run(WithEnv);
    }
};

TEST_F(SolvaneRenderWithoutMpi, RefusesToBeOneOfSeveralProcesses) {
    struct TLaunch {
        const char* Name;
        std::vector<std::string> Variables;
    };
    const TLaunch Launches[] = {
        {"Open MPI's mpirun -np 3", {"OMPI_COMM_WORLD_SIZE=3", "OMPI_COMM_WORLD_RANK=1"}},
        {"a PMI launcher with 2", {"PMI_SIZE=2", "PMI_RANK=0"}},
        {"srun -n 4 without an MPI plugin", {"SLURM_PROCID=2", "SLURM_STEP_ID=0", "SLURM_STEP_NUM_TASKS=4"}},
    };
    for (const TLaunch& Launch : Launches) {
        SCOPED_TRACE(Launch.Name);
        const TResult Result = RunWith(Launch.Variables, Alone(With(Small, {"--counts", In("run.fits")})));
        EXPECT_NE(Result.Status, 0);
        EXPECT_NE(Result.Err.find("built without MPI"), std::string::npos) << Result.Err;
        EXPECT_FALSE(fs::exists(In("run.fits")));
    }
}

// Started by a launcher as a job of one (srun -n 1, or inside a Slurm step of one task), it renders as alone.
TEST_F(SolvaneRenderWithoutMpi, RunsAloneInAJobOfOne) {
    const TResult Alone1 = Run(Alone(With(Small, {"--counts", In("alone.fits")})));
    ASSERT_EQ(Alone1.Status, 0) << Alone1.Err;
    const TResult Launched =
        RunWith({"SLURM_PROCID=0", "SLURM_STEP_ID=0", "SLURM_STEP_NUM_TASKS=1", "OMPI_COMM_WORLD_SIZE=1"},
                Alone(With(Small, {"--counts", In("launched.fits")})));
    ASSERT_EQ(Launched.Status, 0) << Launched.Err;
    EXPECT_EQ(ReadFile(In("launched.fits")), ReadFile(In("alone.fits")));
}

} // namespace
} // namespace solvane
