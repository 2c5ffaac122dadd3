#include "render/counts/count_totals.h"
#include "render/system/memory_limit.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace solvane {
namespace {

namespace fs = std::filesystem;

// A folder standing for the root of a system: the process's /proc/self files and its control group files.
class TSystemRoot {
public:
    TSystemRoot() {
        std::string Template = (fs::temp_directory_path() / "solvane-cgroup-XXXXXX").string();
        if (::mkdtemp(Template.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        FPath = Template;
    }
    ~TSystemRoot() {
        std::error_code Ignored;
        fs::remove_all(FPath, Ignored);
    }
    TSystemRoot(const TSystemRoot&) = delete;
    TSystemRoot& operator=(const TSystemRoot&) = delete;

    const fs::path& Path() const { return FPath; }

    void Write(const std::string& RelativePath, const std::string& Text) const {
        const fs::path File = FPath / RelativePath;
        fs::create_directories(File.parent_path());
        std::ofstream(File) << Text;
    }

private:
    fs::path FPath;
};

// The mounts of a system with only the v2 hierarchy, and of one with both (v1 for the controllers, as here).
const char* const V2Mounts =
    "24 18 0:22 / /proc rw,nosuid - proc proc rw\n"
    "30 25 0:26 / /sys/fs/cgroup rw,nosuid,nodev,noexec - cgroup2 cgroup2 rw,nsdelegate\n";
const char* const HybridMounts = "32 23 0:29 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
                                 "33 32 0:30 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n"
                                 "36 32 0:33 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"
                                 "42 32 0:39 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";
const char* const V1Unlimited = "9223372036854771712\n";

struct TLimitCase {
    const char* Name;
    const char* Groups; // /proc/self/cgroup; nullptr: no such file
    const char* Mounts; // /proc/self/mountinfo
    std::vector<std::pair<std::string, std::string>> Files;
    std::optional<std::uint64_t> Expected;
};

void PrintTo(const TLimitCase& Case, std::ostream* Out) {
    *Out << Case.Name;
}

class ControlGroupLimit : public ::testing::TestWithParam<TLimitCase> {};

TEST_P(ControlGroupLimit, IsTheSmallestOfTheGroupAndThoseAboveIt) {
    const TLimitCase& Case = GetParam();
    TSystemRoot Root;
    if (Case.Groups != nullptr) Root.Write("proc/self/cgroup", Case.Groups);
    if (Case.Mounts != nullptr) Root.Write("proc/self/mountinfo", Case.Mounts);
    for (const auto& [Path, Text] : Case.Files)
        Root.Write(Path, Text);
    EXPECT_EQ(ControlGroupMemoryLimit(Root.Path()), Case.Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Systems, ControlGroupLimit,
    ::testing::Values(
        TLimitCase{"V2Limit",
                   "0::/system.slice/job.scope\n",
                   V2Mounts,
                   {{"sys/fs/cgroup/system.slice/job.scope/memory.max", "4294967296\n"},
                    {"sys/fs/cgroup/system.slice/memory.max", "max\n"}},
                   4294967296},
        TLimitCase{"V2Max",
                   "0::/system.slice/job.scope\n",
                   V2Mounts,
                   {{"sys/fs/cgroup/system.slice/job.scope/memory.max", "max\n"},
                    {"sys/fs/cgroup/system.slice/memory.max", "max\n"}},
                   std::nullopt},
        // Slurm's groups: the job's limit binds its step, which has none of its own.
        TLimitCase{"V2LimitOfTheJobAboveTheStep",
                   "0::/system.slice/slurmstepd.scope/job_42/step_0/user/task_0\n",
                   V2Mounts,
                   {{"sys/fs/cgroup/system.slice/slurmstepd.scope/job_42/memory.max", "2147483648\n"},
                    {"sys/fs/cgroup/system.slice/slurmstepd.scope/job_42/step_0/memory.max", "max\n"},
                    {"sys/fs/cgroup/system.slice/slurmstepd.scope/job_42/step_0/user/memory.max", "max\n"},
                    {"sys/fs/cgroup/system.slice/slurmstepd.scope/memory.max", "8589934592\n"},
                    {"sys/fs/cgroup/system.slice/memory.max", "max\n"}},
                   2147483648},
        TLimitCase{
            "V2InnerLimitSmaller",
            "0::/a/b\n",
            V2Mounts,
            {{"sys/fs/cgroup/a/memory.max", "2147483648\n"}, {"sys/fs/cgroup/a/b/memory.max", "1048576\n"}},
            1048576},
        // A limit above the mount point belongs to another system's part of the hierarchy.
        TLimitCase{"V2NotAboveTheMountPoint",
                   "0::/a\n",
                   V2Mounts,
                   {{"sys/fs/memory.max", "1048576\n"}, {"sys/fs/cgroup/a/memory.max", "max\n"}},
                   std::nullopt},
        TLimitCase{"V1Limit",
                   "4:memory:/process_api/abc\n1:cpu:/\n0::/\n",
                   HybridMounts,
                   {{"sys/fs/cgroup/memory/process_api/abc/memory.limit_in_bytes", "536870912\n"},
                    {"sys/fs/cgroup/memory/process_api/memory.limit_in_bytes", V1Unlimited},
                    {"sys/fs/cgroup/memory/memory.limit_in_bytes", V1Unlimited}},
                   536870912},
        TLimitCase{"V1Unlimited",
                   "4:memory:/process_api/abc\n0::/\n",
                   HybridMounts,
                   {{"sys/fs/cgroup/memory/process_api/abc/memory.limit_in_bytes", V1Unlimited},
                    {"sys/fs/cgroup/memory/memory.limit_in_bytes", V1Unlimited}},
                   std::nullopt},
        // A v1 limit binds as much as a v2 one: a hybrid system with limits in both takes the smaller.
        TLimitCase{"HybridSmallerOfBoth",
                   "4:memory:/a\n0::/b\n",
                   HybridMounts,
                   {{"sys/fs/cgroup/memory/a/memory.limit_in_bytes", "3145728\n"},
                    {"sys/fs/cgroup/unified/b/memory.max", "2097152\n"}},
                   2097152},
        // In a container the mount shows only the container's own group, as its top; here the process is in
        // a group below it.
        TLimitCase{"MountShowingOnlyTheContainersGroup",
                   "7:memory:/docker/0123abcd/build\n",
                   "50 40 0:33 /docker/0123abcd /sys/fs/cgroup/memory ro - cgroup cgroup rw,memory\n",
                   {{"sys/fs/cgroup/memory/build/memory.limit_in_bytes", "134217728\n"},
                    {"sys/fs/cgroup/memory/memory.limit_in_bytes", "268435456\n"}},
                   134217728},
        TLimitCase{"MountPointWithABlank",
                   "0::/job\n",
                   "30 25 0:26 / /sys/fs/cgroup\\040two rw - cgroup2 cgroup2 rw\n",
                   {{"sys/fs/cgroup two/job/memory.max", "1048576\n"}},
                   1048576},
        TLimitCase{"UnreadableValueIgnored",
                   "0::/a/b\n",
                   V2Mounts,
                   {{"sys/fs/cgroup/a/b/memory.max", "12abc\n"}, {"sys/fs/cgroup/a/memory.max", "1048576\n"}},
                   1048576},
        TLimitCase{"NoControlGroupFiles", nullptr, nullptr, {}, std::nullopt},
        TLimitCase{"NoMountOfTheHierarchy",
                   "0::/a\n",
                   "24 18 0:22 / /proc rw,nosuid - proc proc rw\n",
                   {{"sys/fs/cgroup/a/memory.max", "1048576\n"}},
                   std::nullopt}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// The check before rendering refuses what the job may not use even when the machine has the memory.
TEST(RequireMemory, RefusesMoreThanTheJobsLimitAndSaysSo) {
    const std::uint64_t Limit = 1 << 20;
    ASSERT_GT(PhysicalMemoryBytes(), 4 * Limit);
    TSystemRoot Root;
    Root.Write("proc/self/cgroup", "0::/job\n");
    Root.Write("proc/self/mountinfo", V2Mounts);
    Root.Write("sys/fs/cgroup/job/memory.max", std::to_string(Limit) + "\n");

    EXPECT_NO_THROW(RequireMemory(Limit, "the counts", Root.Path()));
    try {
        RequireMemory(2 * Limit, "the counts", Root.Path());
        FAIL() << "no error above the limit";
    } catch (const EMemoryError& Error) {
        const std::string Message = Error.what();
        EXPECT_NE(Message.find("the counts needs 2097152 bytes (2.0 MiB)"), std::string::npos) << Message;
        EXPECT_NE(Message.find("may use 1.0 MiB"), std::string::npos) << Message;
        EXPECT_NE(Message.find("control group"), std::string::npos) << Message;
        EXPECT_EQ(Error.BytesNeeded(), 2 * Limit);
    }

    // Without a limit only the machine's memory counts.
    Root.Write("sys/fs/cgroup/job/memory.max", "max\n");
    EXPECT_NO_THROW(RequireMemory(2 * Limit, "the counts", Root.Path()));
}

} // namespace
} // namespace solvane
