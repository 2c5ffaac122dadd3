// solvane-render end to end, through the real program: reproducibility, threads, resume, merge, re-tone, the
// picture files, Ctrl-C, and bad input.
#include "cli/counts_file.h"

#include "png_decode.h"
#include "program_run.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace solvane {
namespace {

namespace fs = std::filesystem;

using test::CountsOf;
using test::ReadFile;
using test::TResult;
using test::Wait;

// Starts the program with Args; see StartCommand.
pid_t Start(const std::vector<std::string>& Args, const std::string& ErrPath) {
    std::vector<std::string> All{SOLVANE_RENDER};
    All.insert(All.end(), Args.begin(), Args.end());
    return test::StartCommand(All, ErrPath);
}

class SolvaneRender : public ::testing::Test {
protected:
    fs::path Folder;

    void SetUp() override {
        char Template[] = "/tmp/solvane-render-test-XXXXXX";
        ASSERT_NE(mkdtemp(Template), nullptr);
        Folder = Template;
    }
    void TearDown() override { fs::remove_all(Folder); }

    std::string In(const std::string& Name) const { return (Folder / Name).string(); }

    TResult Run(const std::vector<std::string>& Args) {
        const std::string ErrPath = In("stderr.txt");
        return Wait(Start(Args, ErrPath), ErrPath);
    }

    // Renders with the common small settings plus Extra; expects success.
    void Render(const std::vector<std::string>& Extra) {
        std::vector<std::string> Args{"--size", "64x48",     "--limit", "300", "--seed",
                                      "7",      "--samples", "1M",      "-q"};
        Args.insert(Args.end(), Extra.begin(), Extra.end());
        const TResult Result = Run(Args);
        ASSERT_EQ(Result.Status, 0) << Result.Err;
    }
};

TEST_F(SolvaneRender, SameSeedGivesTheSameBytesWhateverTheThreads) {
    Render({"--threads", "1", "-o", In("a.png"), "--counts", In("a.fits")});
    Render({"--threads", "1", "-o", In("b.png"), "--counts", In("b.fits")});
    Render({"--threads", "2", "-o", In("c.png"), "--counts", In("c.fits")});
    Render({"--threads", "3", "-o", In("d.png"), "--counts", In("d.fits")});
    const std::string Picture = ReadFile(In("a.png"));
    ASSERT_GT(Picture.size(), 100u);
    const std::vector<std::uint64_t> Counts = CountsOf(In("a.fits"));
    for (const char* Name : {"b", "c", "d"}) {
        SCOPED_TRACE(Name);
        EXPECT_EQ(ReadFile(In(std::string(Name) + ".png")), Picture);
        EXPECT_EQ(CountsOf(In(std::string(Name) + ".fits")), Counts);
    }
    Render({"--seed", "8", "-o", In("other.png")});
    EXPECT_NE(ReadFile(In("other.png")), Picture) << "another seed gives another picture";
}

// Six batches, then four more from the counts file, equal ten straight: counts, batches done and picture.
TEST_F(SolvaneRender, ResumeContinuesExactlyWhereTheRunStopped) {
    Render({"--samples", "600000", "--counts", In("part.fits")});
    const TResult Resumed =
        Run({"--resume", In("part.fits"), "--samples", "400000", "-o", In("resumed.png"), "-q"});
    ASSERT_EQ(Resumed.Status, 0) << Resumed.Err;
    Render({"--samples", "1000000", "--counts", In("straight.fits"), "-o", In("straight.png")});
    TCountsHeader ResumedHeader, StraightHeader;
    EXPECT_EQ(CountsOf(In("part.fits"), &ResumedHeader), CountsOf(In("straight.fits"), &StraightHeader));
    EXPECT_EQ(ResumedHeader.BatchesDone, 10u);
    EXPECT_EQ(ResumedHeader, StraightHeader);
    EXPECT_EQ(ReadFile(In("resumed.png")), ReadFile(In("straight.png")));
}

TEST_F(SolvaneRender, MergeSumsTheRunsCellByCell) {
    Render({"--seed", "1", "--counts", In("one.fits")});
    Render({"--seed", "2", "--samples", "300k", "--counts", In("two.fits")});
    const TResult Merged = Run({"merge", In("one.fits"), In("two.fits"), "--counts", In("sum.fits"), "-q"});
    ASSERT_EQ(Merged.Status, 0) << Merged.Err;
    const std::vector<std::uint64_t> One = CountsOf(In("one.fits")), Two = CountsOf(In("two.fits"));
    TCountsHeader Header;
    const std::vector<std::uint64_t> Sum = CountsOf(In("sum.fits"), &Header);
    ASSERT_EQ(Sum.size(), One.size());
    for (std::size_t I = 0; I < Sum.size(); ++I)
        ASSERT_EQ(Sum[I], One[I] + Two[I]) << "counter " << I;
    EXPECT_EQ(Header.BatchesDone, 13u);
}

TEST_F(SolvaneRender, ToneFromCountsEqualsToneAtRenderTime) {
    for (const char* Curve : {"linear", "sqrt", "log", "gamma=3"}) {
        SCOPED_TRACE(Curve);
        Render({"--curve", Curve, "--clip", "99.5", "--depth", "16", "-o", In("render.png"), "--counts",
                In("run.fits")});
        const TResult Toned = Run({"tone", In("run.fits"), "--curve", Curve, "--clip", "99.5", "--depth",
                                   "16", "-o", In("tone.png")});
        ASSERT_EQ(Toned.Status, 0) << Toned.Err;
        EXPECT_EQ(ReadFile(In("tone.png")), ReadFile(In("render.png")));
    }
}

// A PNG read back: its size, bit depth and colour type, and its rows as samples (16-bit ones put together).
struct TPng {
    png_uint_32 Width = 0, Height = 0;
    int Depth = 0, ColourType = 0;
    std::vector<std::vector<std::uint16_t>> Rows;
};

TPng ReadPng(const std::string& Path) {
    const std::string Bytes = ReadFile(Path);
    const test::TDecoded Decoded = test::Decode(std::vector<std::uint8_t>(Bytes.begin(), Bytes.end()));
    TPng Png;
    if (!Decoded.Ok) return Png;
    Png.Width = Decoded.Width;
    Png.Height = Decoded.Height;
    Png.Depth = Decoded.Depth;
    Png.ColourType = Decoded.ColorType;
    const std::size_t RowBytes = Decoded.Samples.size() / std::max<png_uint_32>(Decoded.Height, 1);
    for (png_uint_32 Y = 0; Y < Decoded.Height; ++Y) {
        const std::uint8_t* Row = Decoded.Samples.data() + RowBytes * Y;
        std::vector<std::uint16_t> Samples;
        for (std::size_t I = 0; I < RowBytes; I += std::size_t(Png.Depth / 8))
            Samples.push_back(Png.Depth == 16 ? std::uint16_t(Row[I] << 8 | Row[I + 1]) : Row[I]);
        Png.Rows.push_back(std::move(Samples));
    }
    return Png;
}

// A 16-bit PNG has the asked size and depth; the landscape picture of the same run is the portrait one turned
// a quarter to the left (real axis from down to across, imaginary axis from across to up).
TEST_F(SolvaneRender, SixteenBitPngHasItsSizeDepthAndOrientation) {
    Render({"--size", "48x64", "--depth", "16", "-o", In("portrait.png")});
    Render({"--size", "64x48", "--depth", "16", "--landscape", "-o", In("landscape.png")});
    const TPng Portrait = ReadPng(In("portrait.png")), Landscape = ReadPng(In("landscape.png"));
    ASSERT_EQ(Portrait.Width, 48u);
    ASSERT_EQ(Portrait.Height, 64u);
    EXPECT_EQ(Portrait.Depth, 16);
    EXPECT_EQ(Portrait.ColourType, PNG_COLOR_TYPE_RGB);
    ASSERT_EQ(Landscape.Width, 64u);
    ASSERT_EQ(Landscape.Height, 48u);
    int Lit = 0;
    for (png_uint_32 Row = 0; Row < 64; ++Row)
        for (png_uint_32 Column = 0; Column < 48; ++Column)
            for (int Channel = 0; Channel < 3; ++Channel) {
                const std::uint16_t P = Portrait.Rows[Row][Column * 3 + Channel];
                ASSERT_EQ(P, Landscape.Rows[47 - Column][Row * 3 + Channel]) << Row << "," << Column;
                Lit += P > 0;
            }
    EXPECT_GT(Lit, 100) << "the picture is dark";
}

TEST_F(SolvaneRender, BmpHasTheWindowsLayout) {
    Render({"--size", "40x30", "-o", In("picture.bmp")});
    const std::string Bytes = ReadFile(In("picture.bmp"));
    ASSERT_EQ(Bytes.size(), 54u + 4u * 40 * 30);
    EXPECT_EQ(Bytes.substr(0, 2), "BM");
    std::int32_t Height;
    std::memcpy(&Height, Bytes.data() + 22, 4);
    EXPECT_EQ(Height, -30);
    for (std::size_t I = 54 + 3; I < Bytes.size(); I += 4)
        ASSERT_EQ(static_cast<unsigned char>(Bytes[I]), 255u) << "alpha of byte " << I;
}

// Ctrl-C in the middle: the batches in progress finish, counts and picture are written whole, exit status
// 130; the counts file can be resumed.
TEST_F(SolvaneRender, InterruptWritesCountsAndPicture) {
    const std::string ErrPath = In("stderr.txt");
    const pid_t Pid = Start({"--size", "200x200", "--limit", "5000", "--seed", "3", "--time", "1h",
                             "--threads", "2", "-o", In("stopped.png"), "--counts", In("stopped.fits")},
                            ErrPath);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    kill(Pid, SIGINT);
    const TResult Result = Wait(Pid, ErrPath);
    EXPECT_EQ(Result.Status, 130) << Result.Err;
    TCountsHeader Header;
    const std::vector<std::uint64_t> Counts = CountsOf(In("stopped.fits"), &Header);
    EXPECT_GT(Header.BatchesDone, 0u);
    EXPECT_EQ(ReadPng(In("stopped.png")).Width, 200u);
    for (const fs::directory_entry& Entry : fs::directory_iterator(Folder))
        EXPECT_EQ(Entry.path().filename().string().rfind(".solvane-", 0), std::string::npos)
            << "temporary file left: " << Entry.path();
    const TResult Resumed = Run({"--resume", In("stopped.fits"), "--samples", "100000", "-q"});
    EXPECT_EQ(Resumed.Status, 0) << Resumed.Err;
}

// With --checkpoint the counts file is rewritten as the run goes: a run killed outright (no chance to write
// anything at the end) leaves its last checkpoint, whole and resumable.
TEST_F(SolvaneRender, CheckpointSurvivesAKilledRun) {
    const std::string ErrPath = In("stderr.txt");
    const pid_t Pid = Start({"--size", "120x90", "--limit", "2000", "--seed", "4", "--time", "1h",
                             "--checkpoint", "1s", "--counts", In("run.fits"), "-q"},
                            ErrPath);
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    kill(Pid, SIGKILL);
    const TResult Result = Wait(Pid, ErrPath);
    EXPECT_EQ(Result.Status, 128 + SIGKILL);
    TCountsHeader Header;
    const std::vector<std::uint64_t> Counts = CountsOf(In("run.fits"), &Header);
    EXPECT_GT(Header.BatchesDone, 0u);
    std::uint64_t Blue = 0;
    for (std::size_t I = 2; I < Counts.size(); I += 3)
        Blue += Counts[I];
    EXPECT_GT(Blue, 0u);
    const TResult Resumed = Run({"--resume", In("run.fits"), "--samples", "100000", "-q"});
    EXPECT_EQ(Resumed.Status, 0) << Resumed.Err;
    TCountsHeader After;
    CountsOf(In("run.fits"), &After);
    EXPECT_EQ(After.BatchesDone, Header.BatchesDone + 1);
}

// The mean absolute difference of two 8-bit pictures of the same size, over every sample.
double MeanAbsoluteDifference(const std::string& A, const std::string& B) {
    const TPng First = ReadPng(A), Second = ReadPng(B);
    EXPECT_EQ(First.Width, Second.Width);
    EXPECT_EQ(First.Height, Second.Height);
    double Sum = 0;
    std::size_t Count = 0;
    for (std::size_t Row = 0; Row < std::min(First.Rows.size(), Second.Rows.size()); ++Row)
        for (std::size_t I = 0; I < std::min(First.Rows[Row].size(), Second.Rows[Row].size()); ++I) {
            Sum += std::abs(int(First.Rows[Row][I]) - int(Second.Rows[Row][I]));
            ++Count;
        }
    return Count == 0 ? 1e9 : Sum / double(Count);
}

// --precision double: the same bytes for any thread count, and a picture that differs from the extended one
// of the same seed by no more than two extended pictures of different seeds differ from each other.
TEST_F(SolvaneRender, DoublePrecisionIsRepeatableAndAgreesWithExtended) {
    Render({"--size", "160x120", "--limit", "5000", "--samples", "3M", "--precision", "double", "--threads",
            "1", "-o", In("double1.png"), "--counts", In("double.fits")});
    Render({"--size", "160x120", "--limit", "5000", "--samples", "3M", "--precision", "double", "--threads",
            "3", "-o", In("double3.png")});
    EXPECT_EQ(ReadFile(In("double1.png")), ReadFile(In("double3.png")));
    TCountsHeader Header;
    CountsOf(In("double.fits"), &Header);
    EXPECT_EQ(Header.Precision, TPrecision::Double);

    Render({"--size", "160x120", "--limit", "5000", "--samples", "3M", "-o", In("extended.png"), "--counts",
            In("extended.fits")});
    Render({"--size", "160x120", "--limit", "5000", "--samples", "3M", "--seed", "8", "-o",
            In("other-seed.png")});
    const double Precisions = MeanAbsoluteDifference(In("extended.png"), In("double1.png"));
    const double Seeds = MeanAbsoluteDifference(In("extended.png"), In("other-seed.png"));
    EXPECT_GT(Seeds, 0);
    EXPECT_LE(Precisions, Seeds) << "double differs from extended more than another seed does";

    const TResult Mixed =
        Run({"merge", In("double.fits"), In("extended.fits"), "--counts", In("mixed.fits")});
    EXPECT_EQ(Mixed.Status, 1);
    EXPECT_NE(Mixed.Err.find("precision"), std::string::npos) << Mixed.Err;
}

struct BadInputCase {
    std::string Name;
    std::vector<std::string> Args; // "@" stands for the test's folder
    int Status;
    std::string Message; // a part of what standard error says
};

class SolvaneRenderBadInput : public SolvaneRender, public ::testing::WithParamInterface<BadInputCase> {};

// Bad input gets a clear message and the right status, and leaves nothing behind.
TEST_P(SolvaneRenderBadInput, IsRefusedClearly) {
    // Files to refer to: a valid counts file, one of another limit, a truncated one, a corrupted one, and a
    // file that is not a counts file at all.
    Render({"--counts", In("good.fits")});
    Render({"--limit", "700", "--counts", In("other-limit.fits")});
    const std::string Good = ReadFile(In("good.fits"));
    std::ofstream(In("truncated.fits"), std::ios::binary) << Good.substr(0, Good.size() / 2);
    std::string Corrupted = Good;
    Corrupted[Corrupted.size() - 100] ^= 0x10;
    std::ofstream(In("corrupted.fits"), std::ios::binary) << Corrupted;
    std::ofstream(In("foreign.fits"), std::ios::binary) << "SIMPLE  = not really a counts file";

    std::vector<std::string> Args;
    for (std::string A : GetParam().Args) {
        if (const std::size_t At = A.find('@'); At != std::string::npos) A.replace(At, 1, Folder.string());
        Args.push_back(A);
    }
    const auto Before = std::distance(fs::directory_iterator(Folder), fs::directory_iterator());
    const TResult Result = Run(Args);
    EXPECT_EQ(Result.Status, GetParam().Status) << Result.Err;
    EXPECT_NE(Result.Err.find(GetParam().Message), std::string::npos) << Result.Err;
    // Nothing new but the captured standard error.
    EXPECT_EQ(std::distance(fs::directory_iterator(Folder), fs::directory_iterator()), Before) << Result.Err;
}

const BadInputCase BadInputCases[] = {
    {"UnknownOption", {"--colour", "red", "-o", "@/x.png"}, 2, "--colour"},
    {"MalformedSize", {"--size", "12by7", "-o", "@/x.png"}, 2, "\"12by7\" is not a picture size"},
    {"ZeroSize", {"--size", "0x100", "-o", "@/x.png"}, 2, "at least 1 pixel"},
    {"TooLargeForMemory", {"--size", "1000000x1000000", "-o", "@/x.png"}, 1, "TiB"},
    {"ZeroLimit", {"--limit", "0", "-o", "@/x.png"}, 2, "--limit"},
    {"MalformedSamples", {"--samples", "lots", "-o", "@/x.png"}, 2, "\"lots\" is not a number of candidates"},
    {"SamplesAndTime", {"--samples", "1M", "--time", "1m", "-o", "@/x.png"}, 2, "not both"},
    {"UnknownCurve", {"--curve", "cubic", "-o", "@/x.png"}, 2, "\"cubic\" is not a tone curve"},
    {"UnknownPictureFormat", {"-o", "@/x.gif"}, 2, "name the picture .png or .bmp"},
    {"SixteenBitBmp", {"--depth", "16", "-o", "@/x.bmp"}, 2, "8 bits per channel"},
    {"NothingToWrite", {"--size", "10x10"}, 2, "nothing to write"},
    {"UnwritableOutput", {"-o", "@/missing/x.png"}, 1, "cannot write the picture"},
    {"CheckpointWithoutCounts", {"--checkpoint", "1m", "-o", "@/x.png"}, 2, "--checkpoint needs"},
    // Regions narrower than the orbit points' doubles can resolve at their centre: a few cells would take
    // every count (the points' cell coordinates once also overflowed, into row and pixel 0).
    {"RegionNarrowerThanItsDoubles",
     {"--region", "-0.75,0.1,2e-16", "--size", "64x48", "--samples", "1", "-o", "@/x.png"},
     2,
     "too narrow"},
    {"RegionFarFromItsWidth",
     {"--region", "1e300,0,1", "--size", "64x48", "--samples", "1", "-o", "@/x.png"},
     2,
     "too narrow"},
    // At 0 the doubles are dense, but in double precision the cells per unit must be a finite double.
    {"RegionTooNarrowForDouble",
     {"--region", "0,0,1e-308", "--precision", "double", "--size", "64x48", "--samples", "1", "-o",
      "@/x.png"},
     2,
     "in double precision"},
    {"ResumeWithAnotherSize", {"--resume", "@/good.fits", "--size", "10x10"}, 2, "--size"},
    {"ResumeTruncated", {"--resume", "@/truncated.fits", "-o", "@/x.png"}, 1, "truncated"},
    {"ToneCorrupted", {"tone", "@/corrupted.fits", "-o", "@/x.png"}, 1, "corrupt"},
    {"ToneForeign", {"tone", "@/foreign.fits", "-o", "@/x.png"}, 1, "foreign.fits"},
    {"MergeMismatch",
     {"merge", "@/good.fits", "@/other-limit.fits", "--counts", "@/sum.fits"},
     1,
     "iteration limits"},
    {"MergeSameSeed",
     {"merge", "@/good.fits", "@/good.fits", "--counts", "@/sum.fits"},
     1,
     "have the seed 7"},
};

INSTANTIATE_TEST_SUITE_P(SolvaneRender, SolvaneRenderBadInput, ::testing::ValuesIn(BadInputCases),
                         [](const ::testing::TestParamInfo<BadInputCase>& Info) { return Info.param.Name; });

TEST_F(SolvaneRender, HelpListsTheOptionsAndExitsZero) {
    const TResult Result = Run({"--help"});
    EXPECT_EQ(Result.Status, 0);
    for (const char* Option :
         {"--size", "--limit", "--samples", "--time", "--seed", "--threads", "--landscape", "--region",
          "--depth", "--curve", "--clip", "--counts", "--checkpoint", "--resume", "--quiet", "merge", "tone"})
        EXPECT_NE(Result.Out.find(Option), std::string::npos) << Option;
    const TResult Bad = Run({"--bogus"});
    EXPECT_EQ(Bad.Status, 2);
    EXPECT_NE(Bad.Err.find("--help"), std::string::npos) << Bad.Err;
}

} // namespace
} // namespace solvane
