#pragma once

// Running solvane-render (or a launcher in front of it) from the end-to-end tests: start it with its output
// captured in files, wait for it, read what it wrote.
#include "cli/formats/counts_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace solvane::test {

struct TResult {
    int Status = -1; // exit status, or 128 + signal
    std::string Err;
    std::string Out;
};

// Starts Command (the program's path first), its standard error and output going to ErrPath and ErrPath +
// ".out"; returns its pid.
inline pid_t StartCommand(std::vector<std::string> Command, const std::string& ErrPath) {
    std::vector<char*> Argv;
    for (std::string& A : Command)
        Argv.push_back(A.data());
    Argv.push_back(nullptr);
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_addopen(&Actions, 2, ErrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&Actions, 1, (ErrPath + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&Actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t Pid = -1;
    EXPECT_EQ(posix_spawn(&Pid, Argv[0], &Actions, nullptr, Argv.data(), environ), 0) << Argv[0];
    posix_spawn_file_actions_destroy(&Actions);
    return Pid;
}

inline std::string ReadFile(const std::filesystem::path& Path) {
    std::ifstream In(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

inline TResult ResultOf(int Raw, const std::string& ErrPath) {
    TResult Result;
    Result.Status = WIFEXITED(Raw) ? WEXITSTATUS(Raw) : 128 + WTERMSIG(Raw);
    Result.Err = ReadFile(ErrPath);
    Result.Out = ReadFile(ErrPath + ".out");
    return Result;
}

inline TResult Wait(pid_t Pid, const std::string& ErrPath) {
    int Raw = 0;
    waitpid(Pid, &Raw, 0);
    return ResultOf(Raw, ErrPath);
}

// Waits at most Limit for Pid to end; nothing when it is still running then.
inline std::optional<TResult> WaitAtMost(pid_t Pid, const std::string& ErrPath, std::chrono::seconds Limit) {
    const auto End = std::chrono::steady_clock::now() + Limit;
    while (std::chrono::steady_clock::now() < End) {
        int Raw = 0;
        if (waitpid(Pid, &Raw, WNOHANG) == Pid) return ResultOf(Raw, ErrPath);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

// The totals of a counts file, in the file's own order.
inline std::vector<std::uint64_t> CountsOf(const std::string& Path, TCountsHeader* Header = nullptr) {
    TCountsHeader H;
    const TCountTotals Totals = ReadCountsFile(Path, H);
    if (Header) *Header = H;
    std::vector<std::uint64_t> Values;
    for (std::size_t I = 0; I < Totals.Cells(); ++I) {
        Values.push_back(Totals.Bits()[I].R);
        Values.push_back(Totals.Bits()[I].G);
        Values.push_back(Totals.Bits()[I].B);
    }
    return Values;
}

// A fresh folder for a test's files, removed afterwards.
class TTestFolder {
public:
    TTestFolder() {
        char Template[] = "/tmp/solvane-render-test-XXXXXX";
        if (mkdtemp(Template) != nullptr) FPath = Template;
        EXPECT_FALSE(FPath.empty()) << "no temporary folder";
    }
    ~TTestFolder() {
        std::error_code Ignored;
        std::filesystem::remove_all(FPath, Ignored);
    }
    TTestFolder(const TTestFolder&) = delete;
    TTestFolder& operator=(const TTestFolder&) = delete;

    const std::filesystem::path& Path() const noexcept { return FPath; }
    std::string In(const std::string& Name) const { return (FPath / Name).string(); }

private:
    std::filesystem::path FPath;
};

// Polls Done every 20 ms until it holds, for at most a minute; whether it held.
inline bool AwaitUpTo(const std::function<bool()>& Done) {
    for (int Try = 0; Try < 3000; ++Try) {
        if (Done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return Done();
}

// Waits until the counts file at Path records at least Batches batches, for at most a minute; false if it
// never does.
inline bool AwaitBatches(const std::string& Path, std::uint64_t Batches = 1) {
    return AwaitUpTo([&] {
        if (!std::filesystem::exists(Path)) return false;
        try {
            TCountsHeader Header;
            CountsOf(Path, &Header);
            return BatchesIn(Header) >= Batches;
        } catch (const ECountsFile&) {
            return false; // renamed into place while we looked: look again
        }
    });
}

// A test's own folder, and the runs of a program with their standard error and output in it.
class TProgramRuns : public ::testing::Test {
protected:
    TTestFolder Folder;

    std::string In(const std::string& Name) const { return Folder.In(Name); }

    // Starts Command (the program's path first).
    pid_t Start(const std::vector<std::string>& Command) { return StartCommand(Command, In("stderr.txt")); }
    TResult Wait(pid_t Pid) { return test::Wait(Pid, In("stderr.txt")); }
    TResult Run(const std::vector<std::string>& Command) { return Wait(Start(Command)); }
};

#ifdef SOLVANE_RENDER
// solvane-render (the build's, which the test program names) with Args, started alone, without a launcher.
inline std::vector<std::string> Alone(const std::vector<std::string>& Args) {
    std::vector<std::string> Command{SOLVANE_RENDER};
    Command.insert(Command.end(), Args.begin(), Args.end());
    return Command;
}

// A test's folder and solvane-render's runs in it: Args are the program's arguments.
class TSolvaneRenderRuns : public TProgramRuns {
protected:
    pid_t Start(const std::vector<std::string>& Args) { return TProgramRuns::Start(Alone(Args)); }
    TResult Run(const std::vector<std::string>& Args) { return TProgramRuns::Run(Alone(Args)); }

    // Waits for the end of Pid for at most a minute; a run still going then is killed and fails the test.
    TResult WaitForEnd(pid_t Pid) {
        const std::optional<TResult> Ended = WaitAtMost(Pid, In("stderr.txt"), std::chrono::seconds(60));
        if (Ended) return *Ended;
        kill(Pid, SIGKILL);
        const TResult Killed = Wait(Pid);
        ADD_FAILURE() << "the run went on for a minute: " << Killed.Err;
        return Killed;
    }
};
#endif

} // namespace solvane::test
