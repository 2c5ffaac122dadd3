#include "cli/formats/counts_file.h"

#include "file_size_limit.h"

#include <fitsio.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace solvane {
namespace {

namespace fs = std::filesystem;

// A fresh folder per test, removed afterwards.
class CountsFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        char Template[] = "/tmp/solvane-counts-test-XXXXXX";
        ASSERT_NE(::mkdtemp(Template), nullptr);
        FFolder = Template;
    }
    void TearDown() override { fs::remove_all(FFolder); }
    std::string PathOf(const std::string& Name) const { return (FFolder / Name).string(); }

    fs::path FFolder;
};

// Region values that decimal text would not carry exactly, a seed above 2^63.
TCountsHeader MakeHeader(std::int32_t Width, std::int32_t Height, TOrientation Orientation) {
    TCountsHeader H;
    H.PictureWidth = Width;
    H.PictureHeight = Height;
    H.Orientation = Orientation;
    H.Region = {-0.75L + 1e-19L, 0.1L, 10.0L / 3};
    H.MaxIterations = 5000;
    H.Runs = {{0xFEDCBA9876543210ull, 0, 12}};
    H.BatchSize = 100000;
    H.Precision = TPrecision::Extended;
    return H;
}

// Totals whose every counter differs, blue above 2^63 (where a signed 64-bit FITS value would go negative).
TCountTotals MakeTotals(const TCountsHeader& H) {
    const TPictureSize Map = MapSizeOf(H.PictureWidth, H.PictureHeight, H.Orientation);
    TCountTotals Totals(Map.Width, Map.Height);
    for (std::size_t I = 0; I < Totals.Cells(); ++I)
        Totals.Bits()[I] = {I, I * 1000003 + 7, UINT64_MAX - I};
    return Totals;
}

void ExpectSameTotals(const TCountTotals& A, const TCountTotals& B) {
    ASSERT_EQ(A.Width(), B.Width());
    ASSERT_EQ(A.Height(), B.Height());
    int Differences = 0;
    for (std::size_t I = 0; I < A.Cells() && Differences < 3; ++I)
        if (!(A.Bits()[I] == B.Bits()[I])) {
            ++Differences;
            ADD_FAILURE() << "cell " << I << " differs";
        }
}

// The raw bytes of a file, and writing them back.
std::vector<char> Bytes(const std::string& Path) {
    std::ifstream In(Path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(In), {});
}
void Overwrite(const std::string& Path, const std::vector<char>& Data) {
    std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
    Out.write(Data.data(), std::streamsize(Data.size()));
}

// ---------------------------------------------------------------------------------------------------------
// Writing and reading back.
// ---------------------------------------------------------------------------------------------------------
struct RoundTripCase {
    const char* Name;
    std::int32_t Width, Height;
    TOrientation Orientation;
    TOrbitFilter Filter;
    TSampling Sampling = {};
};

// Importance sampling with settings other than the defaults, and a proposal's fingerprint above 2^63.
TSampling SomeImportanceSampling() {
    TSampling Sampling;
    Sampling.Mode = TSamplingMode::Importance;
    Sampling.Importance = {7, 1000, 3, 20, 5, 4};
    Sampling.Fingerprint = 0xF123456789ABCDEFull;
    return Sampling;
}

// The same with the finest proposal grid.
TSampling FinestGridSampling() {
    TSampling Sampling = SomeImportanceSampling();
    Sampling.Importance.GridBits = MostGridBits;
    return Sampling;
}

// A filter of every kind: a least escape, a closed range, an open one.
TOrbitFilter SomeFilter() {
    TOrbitFilter Filter;
    Filter.MinEscape = 10;
    Filter.Range(TCountChannel::Red) = TEscapeRange{20, 200};
    Filter.Range(TCountChannel::Blue) = TEscapeRange{1000, 2147483647};
    return Filter;
}

class CountsRoundTrip : public CountsFileTest, public ::testing::WithParamInterface<RoundTripCase> {};

// Sizes that leave a partial band of rows at the end.
TEST_P(CountsRoundTrip, ReadsBackTheHeaderAndEveryCount) {
    const RoundTripCase& Case = GetParam();
    TCountsHeader Header = MakeHeader(Case.Width, Case.Height, Case.Orientation);
    Header.Filter = Case.Filter;
    Header.Sampling = Case.Sampling;
    const TCountTotals Totals = MakeTotals(Header);
    const std::string Path = PathOf("run.fits");
    WriteCountsFile(Path, Header, Totals);
    // Weighted counts are version 3; uniform ones stay version 2.
    fitsfile* File = nullptr;
    int Status = 0;
    long Version = 0;
    fits_open_diskfile(&File, Path.c_str(), READONLY, &Status);
    fits_read_key_lng(File, "SOLVVER", &Version, nullptr, &Status);
    fits_close_file(File, &Status);
    EXPECT_EQ(Version, Case.Sampling.Weighted() ? 3 : 2);

    EXPECT_EQ(ReadCountsHeader(Path), Header);
    TCountsHeader Read;
    const TCountTotals Back = ReadCountsFile(Path, Read);
    EXPECT_EQ(Read, Header);
    ExpectSameTotals(Back, Totals);
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, CountsRoundTrip,
    ::testing::Values(
        RoundTripCase{"Portrait", 70, 131, TOrientation::Portrait, {}},
        RoundTripCase{"Landscape", 131, 70, TOrientation::Landscape, {}},
        RoundTripCase{"OnePixel", 1, 1, TOrientation::Portrait, {}},
        RoundTripCase{"Filtered", 9, 5, TOrientation::Portrait, SomeFilter()},
        RoundTripCase{"Weighted", 9, 5, TOrientation::Landscape, SomeFilter(), SomeImportanceSampling()},
        RoundTripCase{"WeightedFinestGrid", 9, 5, TOrientation::Portrait, {}, FinestGridSampling()}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// What another program sees, read with cfitsio alone: pixel (x, y) of plane p (1-based, as in FITS) is the
// picture's column x - 1, row y - 1 counted from the top, channel p - 1; the keywords hold the settings.
TEST_F(CountsFileTest, FileIsPlainFitsInPictureOrientation) {
    for (TOrientation Orientation : {TOrientation::Portrait, TOrientation::Landscape}) {
        const TCountsHeader Header = MakeHeader(5, 4, Orientation);
        const TCountTotals Totals = MakeTotals(Header);
        const std::string Path = PathOf(Orientation == TOrientation::Portrait ? "p.fits" : "l.fits");
        WriteCountsFile(Path, Header, Totals);

        fitsfile* File = nullptr;
        int Status = 0;
        fits_open_diskfile(&File, Path.c_str(), READONLY, &Status);
        ASSERT_EQ(Status, 0);
        std::vector<unsigned long long> Data(5 * 4 * 3);
        long First[3] = {1, 1, 1};
        int AnyNull = 0;
        fits_read_pix(File, TULONGLONG, First, long(Data.size()), nullptr, Data.data(), &AnyNull, &Status);
        char Seed[FLEN_VALUE] = {}, Centre[FLEN_VALUE] = {}, Format[FLEN_VALUE] = {};
        fits_read_key_str(File, "SEED", Seed, nullptr, &Status);
        fits_read_key_str(File, "CENTRERE", Centre, nullptr, &Status);
        fits_read_key_str(File, "SOLVFMT", Format, nullptr, &Status);
        fits_close_file(File, &Status);
        ASSERT_EQ(Status, 0);

        EXPECT_STREQ(Seed, "18364758544493064720");
        EXPECT_STREQ(Format, "solvane-counts");
        EXPECT_EQ(std::strtold(Centre, nullptr), Header.Region.CentreRe) << Centre;
        for (int Plane = 0; Plane < 3; ++Plane)
            for (std::int32_t Row = 0; Row < 4; ++Row)
                for (std::int32_t Column = 0; Column < 5; ++Column) {
                    const TMapCell At = MapCellOf(Row, Column, Totals.Height(), Orientation);
                    const TRGBTotal& Cell = Totals.Cell(At.X, At.Y);
                    const std::uint64_t Expected = Plane == 0 ? Cell.R : Plane == 1 ? Cell.G : Cell.B;
                    EXPECT_EQ(Data[std::size_t(Plane * 20 + Row * 5 + Column)], Expected)
                        << Plane << " " << Row << " " << Column;
                }
    }
}

// No time of writing anywhere (cfitsio's own checksum function would put one into the header): the same run
// gives the same file, byte for byte.
TEST_F(CountsFileTest, SameCountsGiveTheSameBytes) {
    const TCountsHeader Header = MakeHeader(9, 7, TOrientation::Landscape);
    WriteCountsFile(PathOf("first.fits"), Header, MakeTotals(Header));
    ::sleep(1);
    WriteCountsFile(PathOf("second.fits"), Header, MakeTotals(Header));
    EXPECT_TRUE(Bytes(PathOf("first.fits")) == Bytes(PathOf("second.fits")));
}

TEST_F(CountsFileTest, AnEmptyFileIsReplacedAnythingElseIsKept) {
    const TCountsHeader Header = MakeHeader(3, 2, TOrientation::Portrait);
    const TCountTotals Totals = MakeTotals(Header);
    const std::string Empty = PathOf("empty.fits");
    std::ofstream(Empty).close();
    WriteCountsFile(Empty, Header, Totals);
    EXPECT_EQ(ReadCountsHeader(Empty), Header);

    const std::string Kept = PathOf("kept.txt");
    std::ofstream(Kept) << "precious";
    EXPECT_THROW(WriteCountsFile(Kept, Header, Totals), ECountsFile);
    std::ifstream In(Kept);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(In), {}), "precious");

    try {
        WriteCountsFile(PathOf("no-such-folder/run.fits"), Header, Totals);
        FAIL() << "a file was written into a missing folder";
    } catch (const ECountsFile& Error) {
        EXPECT_NE(std::string(Error.what()).find("cannot create"), std::string::npos) << Error.what();
    }
}

TEST_F(CountsFileTest, WriterRefusesTotalsOfAnotherSizeAndUnreadableHeaders) {
    const TCountsHeader Header = MakeHeader(3, 2, TOrientation::Portrait);
    const TCountTotals Totals = MakeTotals(Header);
    const TCountTotals Landscape = MakeTotals(MakeHeader(3, 2, TOrientation::Landscape));
    EXPECT_THROW(WriteCountsFile(PathOf("a.fits"), Header, Landscape), std::invalid_argument);
    for (const auto& Change : std::vector<std::function<void(TCountsHeader&)>>{
             [](TCountsHeader& H) { H.MaxIterations = 0; }, [](TCountsHeader& H) { H.BatchSize = 0; },
             [](TCountsHeader& H) { H.Region.Width = 0; }, [](TCountsHeader& H) { H.Region.CentreIm = NAN; },
             [](TCountsHeader& H) { H.Runs[0].Count = MostBatches + 1; }}) {
        TCountsHeader Bad = Header;
        Change(Bad);
        EXPECT_THROW(WriteCountsFile(PathOf("b.fits"), Bad, Totals), std::invalid_argument);
    }
    EXPECT_FALSE(fs::exists(PathOf("a.fits")));
    EXPECT_FALSE(fs::exists(PathOf("b.fits")));
}

// ---------------------------------------------------------------------------------------------------------
// Merging.
// ---------------------------------------------------------------------------------------------------------
// A save that fails names the user's file, not the temporary one it was writing, and the system's reason;
// the file saved before stays whole and no temporary file is left.
TEST_F(CountsFileTest, FailedSaveNamesTheFileAndTheReason) {
    const TCountsHeader Small = MakeHeader(3, 2, TOrientation::Portrait);
    const std::string Path = PathOf("run.fits");
    SaveCountsFile(Path, Small, MakeTotals(Small));
    const TCountsHeader Large = MakeHeader(200, 100, TOrientation::Portrait);
    const TCountTotals LargeTotals = MakeTotals(Large);
    try {
        const test::TFileSizeLimit Limit(100000);
        ASSERT_TRUE(Limit.Active());
        SaveCountsFile(Path, Large, LargeTotals);
        FAIL() << "a counts file larger than the file size limit was saved";
    } catch (const ECountsFile& Error) {
        EXPECT_EQ(std::string(Error.what())
                      .rfind("cannot write the counts file \"" + Path + "\": File too large", 0),
                  0u)
            << Error.what();
    }
    EXPECT_EQ(ReadCountsHeader(Path), Small);
    for (const fs::directory_entry& Entry : fs::directory_iterator(FFolder))
        EXPECT_EQ(Entry.path().filename(), "run.fits") << "left behind: " << Entry.path();
}

TEST_F(CountsFileTest, AddingAFileSumsCellwise) {
    TCountsHeader Header = MakeHeader(6, 9, TOrientation::Landscape);
    TCountTotals Totals = MakeTotals(Header);
    for (std::size_t I = 0; I < Totals.Cells(); ++I)
        Totals.Bits()[I].B = I * 3; // room to add without wrapping
    Header.Runs = {{1, 0, 12}};
    WriteCountsFile(PathOf("one.fits"), Header, Totals);
    TCountsHeader Other = Header;
    Other.Runs = {{2, 0, 40}};
    WriteCountsFile(PathOf("two.fits"), Other, Totals);

    TCountsHeader Read;
    TCountTotals Merged = ReadCountsFile(PathOf("one.fits"), Read);
    EXPECT_EQ(AddCountsFile(PathOf("two.fits"), Read, Merged), Other);
    for (std::size_t I = 0; I < Merged.Cells(); ++I) {
        const TRGBTotal& T = Totals.Bits()[I];
        ASSERT_EQ(Merged.Bits()[I], (TRGBTotal{2 * T.R, 2 * T.G, 2 * T.B})) << I;
    }
}

// The list of runs comes back as written, whatever the seeds and ranges (a seed above 2^63, ranges not from
// batch 0, an empty one); BATCHES is their sum and SEED the first run's, for readers that look at those.
TEST_F(CountsFileTest, EveryRunIsRecorded) {
    TCountsHeader Header = MakeHeader(5, 4, TOrientation::Portrait);
    Header.Runs = {{3, 0, 40}, {3, 50, 7}, {0xFEDCBA9876543210ull, 1000000, 2}, {12, 0, 0}};
    const std::string Path = PathOf("merged.fits");
    WriteCountsFile(Path, Header, MakeTotals(Header));
    EXPECT_EQ(ReadCountsHeader(Path), Header);
    fitsfile* File = nullptr;
    int Status = 0;
    LONGLONG Batches = 0, Runs = 0;
    char Seed[FLEN_VALUE] = {}, Third[FLEN_VALUE] = {};
    fits_open_diskfile(&File, Path.c_str(), READONLY, &Status);
    fits_read_key_lnglng(File, "BATCHES", &Batches, nullptr, &Status);
    fits_read_key_lnglng(File, "RUNS", &Runs, nullptr, &Status);
    fits_read_key_str(File, "SEED", Seed, nullptr, &Status);
    fits_read_key_str(File, "RUN3", Third, nullptr, &Status);
    fits_close_file(File, &Status);
    ASSERT_EQ(Status, 0);
    EXPECT_EQ(Batches, 49);
    EXPECT_EQ(Runs, 4);
    EXPECT_STREQ(Seed, "3");
    EXPECT_STREQ(Third, "18364758544493064720 1000000 2");
}

// A merged file has no one run to continue, and a run that does not start at batch 0 is not where BATCHES
// says it would go on.
TEST_F(CountsFileTest, OnlyARunFromBatchZeroIsContinued) {
    TCountsHeader Header = MakeHeader(2, 2, TOrientation::Portrait);
    const auto Refusal = [&](std::vector<TRunRange> Runs) -> std::string {
        Header.Runs = std::move(Runs);
        try {
            RequireContinuable("run.fits", Header, Header.BatchSize, 1);
            return "";
        } catch (const ECountsFile& Error) {
            return Error.what();
        }
    };
    EXPECT_EQ(Refusal({{7, 0, 12}}), "");
    EXPECT_NE(Refusal({{7, 0, 12}, {8, 0, 3}}).find("holds 2 merged runs"), std::string::npos);
    EXPECT_NE(Refusal({{7, 5, 12}}).find("seed 7, batches 5 to 16, which does not start at batch 0"),
              std::string::npos);
}

// A run of importance sampling goes on only where the file says which proposal it was drawn from, so that the
// resumed run can check that its pilot found the same one.
TEST_F(CountsFileTest, AWeightedRunIsContinuedOnlyWithItsProposalsFingerprint) {
    TCountsHeader Header = MakeHeader(2, 2, TOrientation::Portrait);
    Header.Sampling = SomeImportanceSampling();
    EXPECT_NO_THROW(RequireContinuable("run.fits", Header, Header.BatchSize, 1));
    Header.Sampling.Fingerprint = 0;
    try {
        RequireContinuable("run.fits", Header, Header.BatchSize, 1);
        FAIL() << "a weighted run without PROPSUM was continued";
    } catch (const ECountsFile& Error) {
        EXPECT_NE(std::string(Error.what())
                      .find("\"run.fits\" holds a run of importance sampling without "
                            "the fingerprint of its proposal (PROPSUM)"),
                  std::string::npos)
            << Error.what();
    }
}

struct OverlapCase {
    const char* Name;
    TRunRange A, B;
    bool Overlapping;
};

const OverlapCase OverlapCases[] = {
    {"SameRun", {7, 0, 10}, {7, 0, 10}, true},
    {"Continuation", {7, 0, 10}, {7, 0, 25}, true},
    {"LastBatchShared", {7, 0, 10}, {7, 9, 5}, true},
    {"Inside", {7, 0, 100}, {7, 40, 1}, true},
    {"Adjacent", {7, 0, 10}, {7, 10, 5}, false},
    {"OtherSeed", {7, 0, 10}, {8, 0, 10}, false},
    {"Empty", {7, 5, 0}, {7, 0, 10}, false},
    {"AtTheLastBatchNumber", {7, UINT64_MAX - 1, 1}, {7, UINT64_MAX - 3, 3}, true},
};

class RunOverlap : public ::testing::TestWithParam<OverlapCase> {};

TEST_P(RunOverlap, IsASharedBatchOfOneSeed) {
    const OverlapCase& Case = GetParam();
    EXPECT_EQ(Overlap(Case.A, Case.B), Case.Overlapping);
    EXPECT_EQ(Overlap(Case.B, Case.A), Case.Overlapping);
    EXPECT_EQ(OverlappingRuns({{1, 0, 3}, Case.A}, {Case.B}).has_value(), Case.Overlapping);
}

INSTANTIATE_TEST_SUITE_P(Runs, RunOverlap, ::testing::ValuesIn(OverlapCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// Joined runs are sorted by seed and first batch, and the ranges of one seed that meet become one, so the
// order of a merge's inputs does not change the file.
TEST(JoinedRuns, AreSortedAndJoinedWhereTheyMeet) {
    const std::vector<TRunRange> A{{9, 0, 4}, {2, 10, 5}}, B{{2, 0, 10}, {5, 0, 1}, {2, 20, 1}};
    const std::vector<TRunRange> Expected{{2, 0, 15}, {2, 20, 1}, {5, 0, 1}, {9, 0, 4}};
    EXPECT_EQ(JoinedRuns(A, B), Expected);
    EXPECT_EQ(JoinedRuns(B, A), Expected);
}

TEST_F(CountsFileTest, AddingAMismatchedFileIsRefusedBeforeReadingIt) {
    const TCountsHeader Header = MakeHeader(4, 4, TOrientation::Portrait);
    TCountsHeader Other = Header;
    Other.MaxIterations = 6000;
    WriteCountsFile(PathOf("other.fits"), Other, MakeTotals(Other));
    TCountTotals Totals = MakeTotals(Header);
    try {
        AddCountsFile(PathOf("other.fits"), Header, Totals);
        FAIL() << "merged runs of different limits";
    } catch (const ECountsFile& Error) {
        EXPECT_EQ(std::string(Error.what()), "cannot merge \"" + PathOf("other.fits") +
                                                 "\": the iteration limits differ (5000 and 6000)");
    }
    ExpectSameTotals(Totals, MakeTotals(Header));
}

// The filter's keywords are there only for what it filters: MINESC for a least escape, CHRED, CHGREEN, CHBLUE
// for the channels given a range, as LO:HI with open ends left out. A file without them counts every orbit.
TEST_F(CountsFileTest, FilterKeywordsOnlyForWhatItFilters) {
    const auto Keywords = [](const std::string& Path) {
        fitsfile* File = nullptr;
        int Status = 0;
        fits_open_diskfile(&File, Path.c_str(), READONLY, &Status);
        std::string Found;
        for (const char* Keyword : {"MINESC", "CHRED", "CHGREEN", "CHBLUE"}) {
            char Value[FLEN_VALUE] = {};
            int KeyStatus = 0;
            // Text values without FITS's padding, in quotes.
            if (std::string(Keyword) == "MINESC") {
                fits_read_keyword(File, Keyword, Value, nullptr, &KeyStatus);
                if (KeyStatus == 0) Found += std::string(Keyword) + "=" + Value + " ";
            } else {
                fits_read_key_str(File, Keyword, Value, nullptr, &KeyStatus);
                if (KeyStatus == 0) Found += std::string(Keyword) + "='" + Value + "' ";
            }
        }
        fits_close_file(File, &Status);
        return Found;
    };
    TCountsHeader Header = MakeHeader(4, 3, TOrientation::Portrait);
    WriteCountsFile(PathOf("plain.fits"), Header, MakeTotals(Header));
    EXPECT_EQ(Keywords(PathOf("plain.fits")), "");
    EXPECT_FALSE(ReadCountsHeader(PathOf("plain.fits")).Filter.Filters());
    Header.Filter = SomeFilter();
    WriteCountsFile(PathOf("filtered.fits"), Header, MakeTotals(Header));
    EXPECT_EQ(Keywords(PathOf("filtered.fits")), "MINESC=10 CHRED='20:200' CHBLUE='1000:' ");
    Header.Filter = {};
    Header.Filter.Range(TCountChannel::Green) = TEscapeRange{0, 5};
    WriteCountsFile(PathOf("green.fits"), Header, MakeTotals(Header));
    EXPECT_EQ(Keywords(PathOf("green.fits")), "CHGREEN=':5' ");
    EXPECT_EQ(ReadCountsHeader(PathOf("green.fits")).Filter, Header.Filter);
}

struct MismatchCase {
    const char* Name;
    std::function<void(TCountsHeader&)> Change;
    const char* Message; // "" when still mergeable
};

const MismatchCase MismatchCases[] = {
    {"SeedAndBatches",
     [](TCountsHeader& H) {
         H.Runs = {{7, 0, 1}};
     },
     ""},
    {"Size", [](TCountsHeader& H) { H.PictureHeight = 3; }, "the picture sizes differ (4x4 and 4x3)"},
    {"Orientation", [](TCountsHeader& H) { H.Orientation = TOrientation::Landscape; },
     "the orientations differ (portrait and landscape)"},
    {"RegionInTheLastBit", [](TCountsHeader& H) { H.Region.Width = std::nextafter(H.Region.Width, 4.0L); },
     "the regions differ"},
    {"Limit", [](TCountsHeader& H) { H.MaxIterations = 999999; },
     "the iteration limits differ (5000 and 999999)"},
    {"Precision", [](TCountsHeader& H) { H.Precision = TPrecision::Double; },
     "the precisions differ (extended and double)"},
    {"BatchSize", [](TCountsHeader& H) { H.BatchSize = 50000; }, "the batch sizes differ (100000 and 50000)"},
    {"MinEscape", [](TCountsHeader& H) { H.Filter.MinEscape = 10; },
     "the orbit filters differ (none and min escape 10)"},
    {"ChannelRanges",
     [](TCountsHeader& H) {
         H.Filter.Range(TCountChannel::Green) = TEscapeRange{0, 5};
         H.Filter.Range(TCountChannel::Blue) = TEscapeRange{3, 2147483647};
     },
     "the orbit filters differ (none and green :5, blue 3:)"},
    {"Orbits", [](TCountsHeader& H) { H.Orbits = TOrbitSet::Trapped; },
     "the orbits counted differ (escaping and trapped)"},
    {"UniformAndImportance", [](TCountsHeader& H) { H.Sampling.Mode = TSamplingMode::Importance; },
     "their counts are not in the same unit (uniform sampling, counts of whole candidates and importance "
     "sampling, counts in units of 2^-16 candidate"},
    {"LimitAndPrecision",
     [](TCountsHeader& H) {
         H.MaxIterations = 300;
         H.Precision = TPrecision::Double;
     },
     "the iteration limits differ (5000 and 300); the precisions differ (extended and double)"},
};

class MergeMismatchTable : public ::testing::TestWithParam<MismatchCase> {};

TEST_P(MergeMismatchTable, NamesWhatDiffers) {
    const TCountsHeader A = MakeHeader(4, 4, TOrientation::Portrait);
    TCountsHeader B = A;
    GetParam().Change(B);
    const std::string Found = MergeMismatch(A, B);
    if (std::string(GetParam().Message).empty())
        EXPECT_EQ(Found, "");
    else
        EXPECT_EQ(Found.rfind(GetParam().Message, 0), 0u) << Found;
}

INSTANTIATE_TEST_SUITE_P(Headers, MergeMismatchTable, ::testing::ValuesIn(MismatchCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// Importance-sampled runs merge when their counts are in the same unit and their proposals were found the
// same way; the proposals themselves (another seed's pilot) may differ.
TEST(MergeMismatch, ImportanceSampledRunsNeedTheSameUnitAndSettings) {
    TCountsHeader A = MakeHeader(4, 4, TOrientation::Portrait);
    A.Sampling = SomeImportanceSampling();
    const std::pair<std::function<void(TCountsHeader&)>, const char*> Cases[] = {
        {[](TCountsHeader& H) {
             H.Runs = {{7, 0, 3}};
             H.Sampling.Fingerprint = 99;
         },
         ""},
        {[](TCountsHeader& H) { H.Sampling.Importance.UnitBits = 16; },
         "their counts are not in the same unit (importance sampling, counts in units of 2^-20 candidate, "
         "grid 128, pilot 1000 batches in 5 rounds, halo 4, uniform share 2^-3 and importance sampling, "
         "counts in "
         "units of 2^-16 candidate"},
        {[](TCountsHeader& H) { H.Sampling.Importance.PilotBatches = 16; },
         "the samplings differ (importance sampling, counts in units of 2^-20 candidate, grid 128, pilot "
         "1000 "
         "batches"},
        {[](TCountsHeader& H) { H.Sampling.Importance.PilotRounds = 1; },
         "the samplings differ (importance sampling, counts in units of 2^-20 candidate, grid 128, pilot "
         "1000 batches in 5 rounds, halo 4, uniform share 2^-3 and importance sampling, counts in units of "
         "2^-20 candidate, grid 128, pilot 1000 batches, halo 4, uniform share 2^-3)"},
        {[](TCountsHeader& H) { H.Sampling.Importance.PilotHalo = 0; },
         "the samplings differ (importance sampling, counts in units of 2^-20 candidate, grid 128, pilot "
         "1000 batches in 5 rounds, halo 4, uniform share 2^-3 and importance sampling, counts in units of "
         "2^-20 candidate, grid 128, pilot 1000 batches in 5 rounds, uniform share 2^-3)"},
    };
    for (const auto& [Change, Message] : Cases) {
        TCountsHeader B = A;
        Change(B);
        const std::string Found = MergeMismatch(A, B);
        if (std::string(Message).empty())
            EXPECT_EQ(Found, "");
        else
            EXPECT_EQ(Found.rfind(Message, 0), 0u) << Found;
    }
}

// A merged file of several importance-sampled runs keeps their settings but no fingerprint: each run had its
// own proposal, and such a file is not resumed.
TEST_F(CountsFileTest, MergedWeightedFileHasNoFingerprint) {
    TCountsHeader Header = MakeHeader(5, 4, TOrientation::Portrait);
    Header.Sampling = SomeImportanceSampling();
    Header.Runs = {{1, 0, 3}, {2, 0, 4}};
    const std::string Path = PathOf("merged.fits");
    WriteCountsFile(Path, Header, MakeTotals(Header));
    const TCountsHeader Read = ReadCountsHeader(Path);
    EXPECT_EQ(Read.Sampling.Importance, Header.Sampling.Importance);
    EXPECT_TRUE(Read.Sampling.Weighted());
    EXPECT_EQ(Read.Sampling.Fingerprint, 0u);
}

// ---------------------------------------------------------------------------------------------------------
// Bad files.
// ---------------------------------------------------------------------------------------------------------

// Changes a keyword of a counts file with cfitsio and, unless told not to, writes fresh checksums, so that
// only the changed value can be what the reader refuses.
void EditKeywords(const std::string& Path, const std::function<void(fitsfile*, int&)>& Edit,
                  bool Rechecksum = true) {
    fitsfile* File = nullptr;
    int Status = 0;
    fits_open_diskfile(&File, Path.c_str(), READWRITE, &Status);
    Edit(File, Status);
    if (Rechecksum) fits_write_chksum(File, &Status);
    fits_close_file(File, &Status);
    ASSERT_EQ(Status, 0);
}

void SetText(const std::string& Path, const char* Keyword, const char* Value) {
    EditKeywords(Path, [&](fitsfile* File, int& Status) {
        fits_update_key_str(File, Keyword, Value, nullptr, &Status);
    });
}

void SetLook(const std::string& Path, const char* Curve, const char* Clip, const char* Black, int Depth) {
    EditKeywords(Path, [&](fitsfile* File, int& Status) {
        fits_update_key_str(File, "CURVE", Curve, nullptr, &Status);
        fits_update_key_str(File, "CLIP", Clip, nullptr, &Status);
        fits_update_key_str(File, "BLACK", Black, nullptr, &Status);
        fits_update_key_lng(File, "DEPTH", Depth, nullptr, &Status);
    });
}

// The picture's settings come back exactly as written; a file without them (as every file written before
// they were kept) reads as having none.
TEST_F(CountsFileTest, PictureSettingsReadBackAndOlderFilesHaveNone) {
    TCountsHeader Header = MakeHeader(6, 3, TOrientation::Portrait);
    const std::string Path = PathOf("run.fits");
    WriteCountsFile(Path, Header, MakeTotals(Header));
    TCountsHeader Read;
    ReadCountsFile(Path, Read);
    EXPECT_FALSE(Read.Look.has_value());
    Header.Look = TPictureLook{{TToneCurveKind::Gamma, 2.5}, 99.95, 0.001, 16};
    WriteCountsFile(PathOf("look.fits"), Header, MakeTotals(Header));
    ReadCountsFile(PathOf("look.fits"), Read);
    EXPECT_EQ(Read, Header);
}

// A file of format version 1, which records one run by SEED and BATCHES, is read as that run from batch 0:
// it can still be continued, merged and toned.
TEST_F(CountsFileTest, VersionOneFileIsOneRunFromBatchZero) {
    TCountsHeader Header = MakeHeader(6, 3, TOrientation::Landscape);
    Header.Runs = {{0xFEDCBA9876543210ull, 0, 12}};
    const std::string Path = PathOf("old.fits");
    WriteCountsFile(Path, Header, MakeTotals(Header));
    EditKeywords(Path, [](fitsfile* File, int& Status) {
        fits_update_key_lng(File, "SOLVVER", 1, nullptr, &Status);
        fits_delete_key(File, "RUNS", &Status);
        fits_delete_key(File, "RUN1", &Status);
    });
    TCountsHeader Read;
    ExpectSameTotals(ReadCountsFile(Path, Read), MakeTotals(Header));
    EXPECT_EQ(Read, Header);
    EXPECT_NO_THROW(RequireContinuable(Path, Read, Header.BatchSize, 10));
}

struct BadFileCase {
    const char* Name;
    // Turns the good counts file at Path into a bad one (or removes or replaces it).
    std::function<void(const std::string& Path)> Spoil;
    const char* Message; // part of the message that must come out
};

const BadFileCase BadFileCases[] = {
    {"Missing", [](const std::string& Path) { fs::remove(Path); }, "does not exist"},
    {"Folder",
     [](const std::string& Path) {
         fs::remove(Path);
         fs::create_directory(Path);
     },
     "is a folder"},
    {"Empty", [](const std::string& Path) { Overwrite(Path, {}); }, "is empty"},
    {"Fifo",
     [](const std::string& Path) {
         fs::remove(Path);
         ASSERT_EQ(::mkfifo(Path.c_str(), 0600), 0);
     },
     "is not a regular file (a FIFO)"},
    {"Text", [](const std::string& Path) { std::ofstream(Path) << "width,height\n7680,4320\n"; },
     "is not a FITS file"},
    {"ForeignFits",
     [](const std::string& Path) {
         fs::remove(Path);
         fitsfile* File = nullptr;
         int Status = 0;
         long Sizes[2] = {4, 4};
         fits_create_diskfile(&File, Path.c_str(), &Status);
         fits_create_img(File, FLOAT_IMG, 2, Sizes, &Status);
         fits_close_file(File, &Status);
     },
     "is a FITS file but not a Solvane counts file"},
    {"OtherFormatName", [](const std::string& Path) { SetText(Path, "SOLVFMT", "solvane-orbits"); },
     "not a Solvane counts file (SOLVFMT is 'solvane-orbits')"},
    {"Version5",
     [](const std::string& Path) {
         EditKeywords(Path, [](fitsfile* File, int& Status) {
             fits_update_key_lng(File, "SOLVVER", 5, nullptr, &Status);
         });
     },
     "has counts format version 5; this program reads versions 1 to 4"},
    {"HeaderCut", [](const std::string& Path) { fs::resize_file(Path, 1000); }, "is truncated or damaged"},
    {"DataCut", [](const std::string& Path) { fs::resize_file(Path, fs::file_size(Path) - 2880); },
     "is truncated: it has"},
    {"DataByteFlipped",
     [](const std::string& Path) {
         std::vector<char> Data = Bytes(Path);
         Data[Data.size() - 3000] ^= 0x10;
         Overwrite(Path, Data);
     },
     "is corrupted: its counts do not match their checksum"},
    {"HeaderValueChanged",
     [](const std::string& Path) {
         std::vector<char> Data = Bytes(Path);
         const std::string Text(Data.begin(), Data.begin() + 2880 * 2);
         const std::size_t At = Text.find("MAXITER =");
         ASSERT_NE(At, std::string::npos);
         const std::size_t Digit = Text.find("5000", At);
         Data[Digit + 3] = '1'; // 5000 -> 5001
         Overwrite(Path, Data);
     },
     "is corrupted: its header does not match its checksum"},
    {"NoChecksums",
     [](const std::string& Path) {
         EditKeywords(
             Path,
             [](fitsfile* File, int& Status) {
                 fits_delete_key(File, "CHECKSUM", &Status);
                 fits_delete_key(File, "DATASUM", &Status);
             },
             false);
     },
     "has no checksums"},
    {"NoSeed",
     [](const std::string& Path) {
         EditKeywords(Path, [](fitsfile* File, int& Status) { fits_delete_key(File, "SEED", &Status); });
     },
     "has no SEED keyword"},
    {"NegativeSeed", [](const std::string& Path) { SetText(Path, "SEED", "-1"); }, "has SEED = '-1'"},
    {"SidewaysOrientation", [](const std::string& Path) { SetText(Path, "ORIENT", "sideways"); },
     "has ORIENT = 'sideways'"},
    {"DecimalRegion", [](const std::string& Path) { SetText(Path, "REGWIDTH", "3.5"); },
     "has REGWIDTH = '3.5', not a finite hexadecimal number"},
    // Whole-number keywords written otherwise: the library would read 1.5 as 1 and 3E4 as 30000.
    {"FractionalMinEscape",
     [](const std::string& Path) {
         EditKeywords(Path, [](fitsfile* File, int& Status) {
             fits_update_key_fixdbl(File, "MINESC", 1.5, 1, nullptr, &Status);
         });
     },
     "has MINESC = 1.5, not a whole number"},
    {"FractionalLimit",
     [](const std::string& Path) {
         EditKeywords(Path, [](fitsfile* File, int& Status) {
             fits_update_key_fixdbl(File, "MAXITER", 5000.0, 1, nullptr, &Status);
         });
     },
     "has MAXITER = 5000.0, not a whole number"},
    {"ExponentBatchSize",
     [](const std::string& Path) {
         EditKeywords(Path, [](fitsfile* File, int& Status) {
             fits_update_key_dbl(File, "BATCHSZ", 3e4, 1, nullptr, &Status);
         });
     },
     "has BATCHSZ = 3.0E+04, not a whole number"},
    {"WidthPast64Bits",
     [](const std::string& Path) {
         EditKeywords(Path, [](fitsfile* File, int& Status) {
             char Card[] = "WIDTH   =                99999999999999999999 / picture width in pixels";
             fits_update_card(File, "WIDTH", Card, &Status);
         });
     },
     "has WIDTH = 99999999999999999999, outside 1 .. 2147483647"},
    // The picture's settings: all four or none, each as the options read it.
    {"LookWithoutDepth",
     [](const std::string& Path) {
         EditKeywords(Path, [](fitsfile* File, int& Status) {
             fits_update_key_str(File, "CURVE", "sqrt", nullptr, &Status);
             fits_update_key_str(File, "CLIP", "99.9", nullptr, &Status);
             fits_update_key_str(File, "BLACK", "25", nullptr, &Status);
         });
     },
     "has no DEPTH keyword"},
    {"LookWithUnknownCurve", [](const std::string& Path) { SetLook(Path, "cubic", "99.9", "25", 8); },
     "has CURVE = 'cubic'"},
    {"LookWithBlackAtTheClip", [](const std::string& Path) { SetLook(Path, "sqrt", "50", "50", 8); },
     "has BLACK = '50', not below CLIP = '50'"},
    {"LookWithDepth12", [](const std::string& Path) { SetLook(Path, "sqrt", "99.9", "25", 12); },
     "has DEPTH = 12; it must be 8 or 16"},
    {"ZeroLimit",
     [](const std::string& Path) {
         EditKeywords(Path, [](fitsfile* File, int& Status) {
             fits_update_key_lng(File, "MAXITER", 0, nullptr, &Status);
         });
     },
     "has MAXITER = 0, outside 1 .. 2147483647"},
    {"UnknownPrecision", [](const std::string& Path) { SetText(Path, "PRECISN", "quad"); },
     "has PRECISN = 'quad'"},
    {"EmptyChannelRange", [](const std::string& Path) { SetText(Path, "CHRED", "200:20"); },
     "has CHRED = '200:20', not a range of escape steps (LO:HI, from 0, LO <= HI)"},
    {"ChannelRangeNotNumbers", [](const std::string& Path) { SetText(Path, "CHBLUE", "many"); },
     "has CHBLUE = 'many', not a range of escape steps"},
    {"NegativeMinEscape",
     [](const std::string& Path) {
         EditKeywords(Path, [](fitsfile* File, int& Status) {
             fits_update_key_lng(File, "MINESC", -1, nullptr, &Status);
         });
     },
     "has MINESC = -1, outside 0 .. 2147483647"},
    {"RunOfTwoNumbers", [](const std::string& Path) { SetText(Path, "RUN1", "18364758544493064720 0"); },
     "has RUN1 = '18364758544493064720 0', not a seed, a first batch and a batch count"},
    {"NoRuns",
     [](const std::string& Path) {
         EditKeywords(Path, [](fitsfile* File, int& Status) { fits_delete_key(File, "RUNS", &Status); });
     },
     "has no RUNS keyword"},
    {"BatchesNotTheRunsSum",
     [](const std::string& Path) {
         EditKeywords(Path, [](fitsfile* File, int& Status) {
             fits_update_key_lng(File, "BATCHES", 13, nullptr, &Status);
         });
     },
     "is inconsistent: BATCHES is 13, its runs hold 12"},
    {"SeedNotTheFirstRuns", [](const std::string& Path) { SetText(Path, "SEED", "8"); },
     "is inconsistent: SEED is 8, the seed of RUN1 18364758544493064720"},
    {"OverlappingRuns",
     [](const std::string& Path) {
         EditKeywords(Path, [](fitsfile* File, int& Status) {
             fits_update_key_lng(File, "RUNS", 2, nullptr, &Status);
             fits_update_key_lng(File, "BATCHES", 22, nullptr, &Status);
             fits_update_key_str(File, "RUN2", "18364758544493064720 11 10", nullptr, &Status);
         });
     },
     "is inconsistent: the runs of seed 18364758544493064720, batches 0 to 11 and of seed "
     "18364758544493064720, batches 11 to 20 overlap"},
    {"SamplingInVersion2", [](const std::string& Path) { SetText(Path, "SAMPLING", "importance"); },
     "has a SAMPLING keyword, which only format version 3 has"},
    {"WeightedWithoutSampling",
     [](const std::string& Path) {
         EditKeywords(Path, [](fitsfile* File, int& Status) { fits_delete_key(File, "SAMPLING", &Status); });
     },
     "has no SAMPLING keyword"},
    {"WeightedOtherSampling", [](const std::string& Path) { SetText(Path, "SAMPLING", "stratified"); },
     "has SAMPLING = 'stratified'; it must be 'uniform' or 'importance'"},
    {"WeightedUnitOutOfRange",
     [](const std::string& Path) {
         EditKeywords(Path, [](fitsfile* File, int& Status) {
             fits_update_key_lng(File, "WTUNIT", 30, nullptr, &Status);
         });
     },
     "has WTUNIT = 30, outside 0 .. 24"},
    {"WeightedGridNotAPowerOfTwo",
     [](const std::string& Path) {
         EditKeywords(Path, [](fitsfile* File, int& Status) {
             fits_update_key_lng(File, "PILOTGRD", 100, nullptr, &Status);
         });
     },
     "has PILOTGRD = 100, not a power of two"},
    {"WeightedGridTooFine",
     [](const std::string& Path) {
         EditKeywords(Path, [](fitsfile* File, int& Status) {
             fits_update_key_lng(File, "PILOTGRD", 4096, nullptr, &Status);
         });
     },
     "has PILOTGRD = 4096, outside 2 .. 2048"},
    {"OrbitsInVersion2", [](const std::string& Path) { SetText(Path, "ORBITS", "trapped"); },
     "has an ORBITS keyword, which only format version 4 has"},
    {"TrappedWithoutOrbits",
     [](const std::string& Path) {
         EditKeywords(Path, [](fitsfile* File, int& Status) { fits_delete_key(File, "ORBITS", &Status); });
     },
     "has no ORBITS keyword"},
    {"TrappedOtherOrbits", [](const std::string& Path) { SetText(Path, "ORBITS", "escaping"); },
     "has ORBITS = 'escaping'; it must be 'trapped'"},
    {"TrappedWithAFilter",
     [](const std::string& Path) {
         EditKeywords(Path, [](fitsfile* File, int& Status) {
             fits_update_key_lng(File, "MINESC", 20, nullptr, &Status);
         });
     },
     "has an orbit filter with ORBITS = 'trapped'"},
    {"TrappedWithSampling", [](const std::string& Path) { SetText(Path, "SAMPLING", "importance"); },
     "has a SAMPLING keyword, which only format version 3 has"},
    {"WeightedPilotRoundsOutOfRange",
     [](const std::string& Path) {
         EditKeywords(Path, [](fitsfile* File, int& Status) {
             fits_update_key_lng(File, "PILOTRND", 9, nullptr, &Status);
         });
     },
     "has PILOTRND = 9, outside 1 .. 8"},
    {"WeightedPilotHaloOutOfRange",
     [](const std::string& Path) {
         EditKeywords(Path, [](fitsfile* File, int& Status) {
             fits_update_key_lng(File, "PILOTHAL", 11, nullptr, &Status);
         });
     },
     "has PILOTHAL = 11, outside 0 .. 10"},
    {"WeightedFingerprintNotHex", [](const std::string& Path) { SetText(Path, "PROPSUM", "12345"); },
     "has PROPSUM = '12345', not 16 hexadecimal digits"},
    // Version 3 is written for weighted counts only: read as uniform, its counts would be taken for raw ones
    // (and a resumed run would add raw counts to them).
    {"WeightedSaysUniform", [](const std::string& Path) { SetText(Path, "SAMPLING", "uniform"); },
     "has format version 3, which holds weighted counts, but SAMPLING = 'uniform'"},
};

class BadCountsFile : public CountsFileTest, public ::testing::WithParamInterface<BadFileCase> {};

// Cases whose name starts with "Weighted" spoil a file of weighted counts, those with "Trapped" one of the
// counts of trapped orbits.
TEST_P(BadCountsFile, IsRefusedWithAClearMessage) {
    TCountsHeader Header = MakeHeader(30, 20, TOrientation::Portrait);
    if (std::string(GetParam().Name).rfind("Weighted", 0) == 0) Header.Sampling = SomeImportanceSampling();
    if (std::string(GetParam().Name).rfind("Trapped", 0) == 0) Header.Orbits = TOrbitSet::Trapped;
    const std::string Path = PathOf("run.fits");
    WriteCountsFile(Path, Header, MakeTotals(Header));
    GetParam().Spoil(Path);
    try {
        TCountsHeader Read;
        ReadCountsFile(Path, Read);
        FAIL() << "the spoilt file was read";
    } catch (const ECountsFile& Error) {
        const std::string Message = Error.what();
        EXPECT_EQ(Message.rfind("\"" + Path + "\" ", 0), 0u) << Message;
        EXPECT_NE(Message.find(GetParam().Message), std::string::npos) << Message;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, BadCountsFile, ::testing::ValuesIn(BadFileCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// A file written before pilots had rounds has no PILOTRND: its proposal came from a pilot of one round, and
// a resumed run rebuilds that one. Likewise one from before halos has no PILOTHAL: its pilot counted the
// points on the map alone.
TEST_F(CountsFileTest, AWeightedFileWithoutPilotRoundsOrHaloHadOneRoundAndNoHalo) {
    TCountsHeader Header = MakeHeader(9, 5, TOrientation::Landscape);
    Header.Sampling = SomeImportanceSampling();
    const std::string Path = PathOf("run.fits");
    WriteCountsFile(Path, Header, MakeTotals(Header));
    EditKeywords(Path, [](fitsfile* File, int& Status) {
        fits_delete_key(File, "PILOTRND", &Status);
        fits_delete_key(File, "PILOTHAL", &Status);
    });
    TCountsHeader Read;
    ReadCountsFile(Path, Read);
    EXPECT_EQ(Read.Sampling.Importance.PilotRounds, 1);
    EXPECT_EQ(Read.Sampling.Importance.PilotHalo, 0);
    Read.Sampling.Importance.PilotRounds = Header.Sampling.Importance.PilotRounds;
    Read.Sampling.Importance.PilotHalo = Header.Sampling.Importance.PilotHalo;
    EXPECT_EQ(Read.Sampling.Importance, Header.Sampling.Importance);
}

} // namespace
} // namespace solvane
