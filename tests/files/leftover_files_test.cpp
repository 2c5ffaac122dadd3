// Temporary files left by saves that were killed: their names say who wrote them, and a later save into the
// folder removes those whose writer is provably gone and touches nothing else.
#include "files/atomic_file.h"
#include "files/leftover_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace solvane {
namespace {

namespace fs = std::filesystem;

// Tests the naming of temporary files and the sweep that relies on it. The table cases feed fixed
// names to ParseTemporaryName, and one test parses the name of a real TAtomicFile. The sweep tests
// then fill a folder with files named after live, ended and foreign writers, using real child
// processes, and compare what SweepLeftoverFiles deletes and lists with what each name and age
// should lead to.
struct NameCase {
    const char* Name;
    std::string FileName;
    TTemporaryName::TKind Kind;
    TWriterIdentity Writer; // when Identified
};

// A host may itself contain dashes, as node-7-a.example does, so a name can only be split reliably
// from its end: random part, start, pid, machine, and whatever is left is the host. The Unrelated
// cases each break one part of the pattern, such as five random characters instead of six.
const NameCase NameCases[] = {
    {"Identified",
     ".solvane-render01-0123456789abcdef-4242-987654-Ab3dEf",
     TTemporaryName::TKind::Identified,
     {"render01", "0123456789abcdef", 4242, 987654}},
    {"HostWithDashes",
     ".solvane-node-7-a.example-0123456789abcdef-1-0-zzzzzz",
     TTemporaryName::TKind::Identified,
     {"node-7-a.example", "0123456789abcdef", 1, 0}},
    {"UnknownMachine",
     ".solvane-h-unknown-12-34-AAAAAA",
     TTemporaryName::TKind::Identified,
     {"h", "", 12, 34}},
    {"NoIdentity", ".solvane-Ab3dEf", TTemporaryName::TKind::NoIdentity, {}},
    {"Unrelated", "poster.png", TTemporaryName::TKind::Unrelated, {}},
    {"CountsLikeName", ".solvane-counts.fits", TTemporaryName::TKind::Unrelated, {}},
    {"ShortRandomPart", ".solvane-h-0123456789abcdef-12-34-Ab3dE", TTemporaryName::TKind::Unrelated, {}},
    {"ShortMachine", ".solvane-h-0123-12-34-Ab3dEf", TTemporaryName::TKind::Unrelated, {}},
    {"PidNotANumber", ".solvane-h-0123456789abcdef-x2-34-Ab3dEf", TTemporaryName::TKind::Unrelated, {}},
    {"NoHost", ".solvane--0123456789abcdef-12-34-Ab3dEf", TTemporaryName::TKind::Unrelated, {}},
};

class TemporaryName : public ::testing::TestWithParam<NameCase> {};

TEST_P(TemporaryName, IsReadBack) {
    const TTemporaryName Read = ParseTemporaryName(GetParam().FileName);
    EXPECT_EQ(Read.Kind, GetParam().Kind);
    // The other kinds carry no writer, so there is nothing to compare for them.
    if (GetParam().Kind == TTemporaryName::TKind::Identified) {
        EXPECT_EQ(Read.Writer, GetParam().Writer);
    }
}

// Name becomes the suffix of the test's name, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Names, TemporaryName, ::testing::ValuesIn(NameCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// A save's temporary file names this process, as it runs now.
TEST(TemporaryName, OfASaveNamesThisProcess) {
    const fs::path Folder = fs::temp_directory_path() / ("solvane-leftover-name-" + std::to_string(getpid()));
    fs::create_directory(Folder);
    {
        // The inner block ends the life of File before its folder is deleted.
        TAtomicFile File((Folder / "a.png").string());
        const TTemporaryName Read = ParseTemporaryName(fs::path(File.TemporaryPath()).filename().string());
        ASSERT_EQ(Read.Kind, TTemporaryName::TKind::Identified) << File.TemporaryPath();
        EXPECT_EQ(Read.Writer, ThisWriter());
        EXPECT_EQ(Read.Writer.Pid, getpid());
        ASSERT_TRUE(ProcessStartTime(getpid()).has_value());
        EXPECT_EQ(Read.Writer.Start, *ProcessStartTime(getpid()));
        EXPECT_FALSE(Read.Writer.Machine.empty()) << "the boot id could not be read";
    }
    fs::remove_all(Folder);
}

// A child process that waits until it is killed, and one that has ended (its pid free, as far as anyone can
// tell).
class LeftoverFiles : public ::testing::Test {
protected:
    fs::path Folder;
    pid_t Live = -1;
    pid_t Gone = -1;

    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable
        // array, not a pointer to a literal.
        char Template[] = "/tmp/solvane-leftover-XXXXXX";
        ASSERT_NE(mkdtemp(Template), nullptr);
        Folder = Template;
        Live = fork();
        ASSERT_GE(Live, 0);
        if (Live == 0) {
            pause();
            // _exit keeps the forked copy of the test program from running the parent's exit
            // handlers or flushing its buffered output a second time.
            _exit(0);
        }
        Gone = fork();
        ASSERT_GE(Gone, 0);
        if (Gone == 0) _exit(0);
        // An ended child keeps its pid until it is waited for; only after this does Gone stand for
        // no process.
        ASSERT_EQ(waitpid(Gone, nullptr, 0), Gone);
    }
    void TearDown() override {
        // The check matters because kill with pid -1 would signal every process this user may
        // signal. Live is -1 before the fork and after a test has ended the child itself.
        if (Live > 0) {
            kill(Live, SIGKILL);
            waitpid(Live, nullptr, 0);
        }
        fs::remove_all(Folder);
    }

    // A file Name in the folder, last modified Age seconds ago.
    void Make(const std::string& Name, double Age) {
        // The unnamed stream is closed at the end of this statement, so its write cannot change
        // the modification time set below.
        std::ofstream((Folder / Name).string()) << "partial";
        const std::time_t When = std::time(nullptr) - std::time_t(Age);
        const struct timespec Times[2] = {{When, 0}, {When, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, (Folder / Name).c_str(), Times, 0), 0);
    }
};

TEST_F(LeftoverFiles, OnlyThoseOfGoneWritersHereAreRemovedAndOldOnesElsewhereReported) {
    const TWriterIdentity Self = ThisWriter();
    ASSERT_FALSE(Self.Machine.empty()) << "the boot id could not be read";
    const std::optional<std::uint64_t> LiveStart = ProcessStartTime(Live);
    ASSERT_TRUE(LiveStart.has_value());
    const auto Named = [](TWriterIdentity Writer) { return TemporaryNamePrefix(Writer) + "Ab3dEf"; };
    TWriterIdentity OtherHost = Self, OtherMachine = Self, Dead = Self, Reused = Self, Child = Self;
    OtherHost.Host = "elsewhere";
    // The pid is gone on this host, yet the file must stay: a pid says nothing about processes on
    // another host. OtherMachine makes the same point with a different machine id.
    OtherHost.Pid = Gone;
    OtherMachine.Machine = "fedcba9876543210";
    OtherMachine.Pid = Gone;
    Dead.Pid = Gone;
    // This pid is running, but with another start time, so the writer was an earlier process that
    // had the same pid.
    Reused.Start = Self.Start + 1;
    Child.Pid = Live;
    // Pid and start both match the waiting child, so its file counts as in use, however old.
    Child.Start = *LiveStart;

    struct TExpected {
        std::string Name;
        double Age;
        bool Kept;
        // Empty when the sweep should not mention the file at all.
        std::optional<TLeftoverFile::TAction> Listed;
    };
    // Age does not matter for a writer known to be gone: Dead is removed after 10 seconds. Where
    // that cannot be known, the file is kept, and reported at 7200 seconds but not at 60. Swapping
    // the last character for G gives the young file a name of its own beside the old one.
    const std::vector<TExpected> Cases = {
        {Named(Dead), 10, false, TLeftoverFile::TAction::Removed},
        {Named(Reused), 7200, false, TLeftoverFile::TAction::Removed},
        {Named(Self), 7200, true, std::nullopt},
        {Named(Child), 7200, true, std::nullopt},
        {Named(OtherHost), 7200, true, TLeftoverFile::TAction::OtherHost},
        {Named(OtherHost).substr(0, Named(OtherHost).size() - 1) + "G", 60, true, std::nullopt},
        {Named(OtherMachine), 7200, true, TLeftoverFile::TAction::OtherHost},
        {".solvane-Xy12Zz", 7200, true, TLeftoverFile::TAction::NoIdentity},
        {".solvane-Xy12Z0", 60, true, std::nullopt},
        {"poster.png", 7200, true, std::nullopt},
        {".solvane-counts.fits", 7200, true, std::nullopt},
    };
    for (const TExpected& Case : Cases)
        Make(Case.Name, Case.Age);
    // A folder with a stale writer's name is not a file of a save.
    fs::create_directory(Folder / (Named(Dead).substr(0, Named(Dead).size() - 1) + "D"));

    std::map<std::string, TLeftoverFile> Listed;
    for (const TLeftoverFile& File : SweepLeftoverFiles(Folder.string(), std::time(nullptr)))
        Listed[fs::path(File.Path).filename().string()] = File;

    for (const TExpected& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        EXPECT_EQ(fs::exists(Folder / Case.Name), Case.Kept);
        // This has to stop the test on a missing entry, since the operator[] lookups below would
        // insert an empty one and upset the size check after the loop.
        ASSERT_EQ(Listed.count(Case.Name), Case.Listed ? 1u : 0u);
        if (!Case.Listed) continue;
        EXPECT_EQ(Listed[Case.Name].Action, *Case.Listed);
        // The tolerance covers the time that passes between creating the files and sweeping.
        EXPECT_NEAR(Listed[Case.Name].AgeSeconds, Case.Age, 5);
        EXPECT_EQ(Listed[Case.Name].Path, (Folder / Case.Name).string());
    }
    // Two removed, two from elsewhere and one without identity; a larger number would mean the
    // sweep listed something outside the table, such as the folder.
    EXPECT_EQ(Listed.size(), 5u);
    EXPECT_TRUE(fs::is_directory(Folder / (Named(Dead).substr(0, Named(Dead).size() - 1) + "D")));

    // Once the child is gone, its file is stale too.
    kill(Live, SIGKILL);
    // Without this wait the killed child would still hold its pid and could pass for a running
    // writer.
    waitpid(Live, nullptr, 0);
    // Keeps TearDown from signalling a pid the system may already have given to another process.
    Live = -1;
    const std::vector<TLeftoverFile> Again = SweepLeftoverFiles(Folder.string(), std::time(nullptr));
    EXPECT_FALSE(fs::exists(Folder / Named(Child)));
    ASSERT_FALSE(Again.empty());
    // Searches instead of counting, because the old files kept by the first sweep are still in the
    // folder and can be listed again.
    EXPECT_TRUE(std::any_of(Again.begin(), Again.end(), [&](const TLeftoverFile& File) {
        return File.Action == TLeftoverFile::TAction::Removed &&
               fs::path(File.Path).filename() == Named(Child);
    }));
}

TEST(LeftoverSweep, OfAFolderThatCannotBeReadGivesNothing) {
    EXPECT_TRUE(SweepLeftoverFiles("/nonexistent/solvane-folder", std::time(nullptr)).empty());
}

} // namespace
} // namespace solvane
