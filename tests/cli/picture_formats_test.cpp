// solvane-render's picture formats and what they record, read back by readers that are not ours: pngcheck
// and Pillow for the PNG's colour and resolution chunks, tifffile and Pillow for TIFF, tinyexr and OpenEXR's
// exrheader for EXR; and --version, whose first line every file names as its writer.
#include "cli/formats/counts_file.h"
#include "cli/formats/exr_file.h"
#include "cli/formats/picture_output.h"
#include "cli/formats/tiff_file.h"
#include "render/core/picture_orientation.h"
#include "render/counts/count_totals.h"

#include "png_decode.h"
#include "program_run.h"

#include <gtest/gtest.h>

#include <tinyexr.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace solvane {
namespace {

using test::ReadFile;
using test::TResult;

// Debian's own Python, whose packages (python3-pil, python3-tifffile) the tests read with.
constexpr const char* Python = "/usr/bin/python3";

// The standard output of a shell command, and its exit status.
struct TOutput {
    int Status = -1;
    std::string Out;
};
TOutput Shell(const std::string& Command) {
    TOutput Result;
    FILE* Pipe = popen((Command + " 2>&1").c_str(), "r");
    if (Pipe == nullptr) return Result;
    char Buffer[4096];
    std::size_t Read = 0;
    while ((Read = std::fread(Buffer, 1, sizeof Buffer, Pipe)) > 0)
        Result.Out.append(Buffer, Read);
    const int Raw = pclose(Pipe);
    Result.Status = WIFEXITED(Raw) ? WEXITSTATUS(Raw) : -1;
    return Result;
}

// The line of Text that starts with Key, without the key; "" when there is none.
std::string LineAfter(const std::string& Text, const std::string& Key) {
    const std::size_t At = Text.find(Key);
    if (At == std::string::npos) return "";
    const std::size_t Start = At + Key.size();
    return Text.substr(Start, Text.find('\n', Start) - Start);
}

class PictureFormats : public test::TProgramRuns {
protected:
    TResult Program(const std::vector<std::string>& Args) { return Run(test::Alone(Args)); }
    // A small run's counts, in landscape or portrait.
    void Counts(const std::string& Name, bool Landscape) {
        std::vector<std::string> Args{"--size",    "64x40", "--limit", "300",      "--seed", "11",
                                      "--samples", "1M",    "-q",      "--counts", In(Name)};
        if (Landscape) Args.push_back("--landscape");
        const TResult Result = Program(Args);
        ASSERT_EQ(Result.Status, 0) << Result.Err;
    }
    void Tone(const std::string& Counts, const std::string& Picture, std::vector<std::string> Extra = {}) {
        std::vector<std::string> Args{"tone", In(Counts), "-o", In(Picture)};
        Args.insert(Args.end(), Extra.begin(), Extra.end());
        const TResult Result = Program(Args);
        ASSERT_EQ(Result.Status, 0) << Result.Err;
    }
    std::string FirstVersionLine() {
        const TResult Version = Program({"--version"});
        EXPECT_EQ(Version.Status, 0) << Version.Err;
        return Version.Out.substr(0, Version.Out.find('\n'));
    }
};

test::TDecoded DecodePng(const std::string& Path) {
    const std::string Bytes = ReadFile(Path);
    return test::Decode(std::vector<std::uint8_t>(Bytes.begin(), Bytes.end()));
}

// ---------------------------------------------------------------------------------------------------------
// PNG: sRGB with its gAMA and cHRM fallback, and the resolution in pHYs.
// ---------------------------------------------------------------------------------------------------------
struct TDpiCase {
    const char* Name;
    std::vector<std::string> Options;
    int Dpi;
    const char* PerMetre; // as pHYs stores it: round(dpi / 0.0254)
};

class PngChunks : public PictureFormats, public ::testing::WithParamInterface<TDpiCase> {};

TEST_P(PngChunks, DeclareSrgbAndTheResolution) {
    const TDpiCase& Case = GetParam();
    Counts("run.fits", false);
    Tone("run.fits", "picture.png", Case.Options);
    const TOutput Check = Shell(std::string("pngcheck -v ") + In("picture.png"));
    EXPECT_EQ(Check.Status, 0) << Check.Out;
    EXPECT_NE(Check.Out.find("No errors detected"), std::string::npos) << Check.Out;
    EXPECT_NE(Check.Out.find("rendering intent = perceptual"), std::string::npos) << Check.Out;
    EXPECT_NE(LineAfter(Check.Out, "chunk gAMA").find("length 4: 0.45455"), std::string::npos) << Check.Out;
    EXPECT_NE(Check.Out.find("White x = 0.3127 y = 0.329,  Red x = 0.64 y = 0.33"), std::string::npos)
        << Check.Out;
    EXPECT_NE(Check.Out.find("Green x = 0.3 y = 0.6,  Blue x = 0.15 y = 0.06"), std::string::npos)
        << Check.Out;
    EXPECT_NE(Check.Out.find(std::string(Case.PerMetre) + "x" + Case.PerMetre + " pixels/meter"),
              std::string::npos)
        << Check.Out;
    // Pillow turns pHYs back into dots per inch, and reads the sRGB intent (0: perceptual).
    const TOutput Pil =
        Shell(std::string(Python) +
              " -c 'import sys; from PIL import Image; i = Image.open(sys.argv[1]); "
              "print(round(i.info[\"dpi\"][0]), round(i.info[\"dpi\"][1]), i.info[\"srgb\"])' " +
              In("picture.png"));
    EXPECT_EQ(Pil.Out, std::to_string(Case.Dpi) + " " + std::to_string(Case.Dpi) + " 0\n");
    // The text says it in words as well.
    const std::string Comment = DecodePng(In("picture.png")).Text.at("Comment");
    EXPECT_EQ(Comment.substr(Comment.rfind("; ")), "; " + std::to_string(Case.Dpi) + " dpi") << Comment;
}

INSTANTIATE_TEST_SUITE_P(Dpi, PngChunks,
                         ::testing::Values(TDpiCase{"Default300", {}, 300, "11811"},
                                           TDpiCase{"Print600", {"--dpi", "600"}, 600, "23622"},
                                           TDpiCase{"Screen72", {"--dpi", "72"}, 72, "2835"}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// ---------------------------------------------------------------------------------------------------------
// TIFF: the PNG's picture, sample for sample, with the same text and the resolution.
// ---------------------------------------------------------------------------------------------------------
struct TTiffCase {
    const char* Name;
    int Depth;
    bool Landscape;
    const char* File;
};

class TiffPicture : public PictureFormats, public ::testing::WithParamInterface<TTiffCase> {};

TEST_P(TiffPicture, IsThePngsPictureWithItsTextAndResolution) {
    const TTiffCase& Case = GetParam();
    Counts("run.fits", Case.Landscape);
    const std::string Depth = std::to_string(Case.Depth);
    Tone("run.fits", "picture.png", {"--depth", Depth, "--dpi", "150"});
    Tone("run.fits", Case.File, {"--depth", Depth, "--dpi", "150"});
    const test::TDecoded Png = DecodePng(In("picture.png"));
    ASSERT_TRUE(Png.Ok);

    // tifffile writes the samples out big-endian, as the PNG stores them, and prints the tags.
    const TOutput Read = Shell(
        std::string(Python) +
        " -c 'import sys, tifffile\n"
        "with tifffile.TiffFile(sys.argv[1]) as t:\n"
        "    p = t.pages[0]; a = p.asarray()\n"
        "    open(sys.argv[2], \"wb\").write(a.astype(a.dtype.newbyteorder(\">\")).tobytes())\n"
        "    g = lambda n: p.tags[n].value\n"
        "    print(a.shape, a.dtype, int(g(\"Compression\")), int(g(\"Predictor\")), g(\"XResolution\"),\n"
        "          g(\"YResolution\"), int(g(\"ResolutionUnit\")), int(g(\"PhotometricInterpretation\")), "
        "sep=\"|\")\n"
        "    print(g(\"Software\")); print(g(\"ImageDescription\"))' " +
        In(Case.File) + " " + In("samples.raw"));
    ASSERT_EQ(Read.Status, 0) << Read.Out;
    const std::string Shape =
        "(" + std::to_string(Png.Height) + ", " + std::to_string(Png.Width) + ", 3)|uint" + Depth;
    // Deflate (8) after horizontal differencing (2); 150 pixels an inch (unit 2); RGB (2).
    EXPECT_EQ(Read.Out.substr(0, Read.Out.find('\n')), Shape + "|8|2|(150, 1)|(150, 1)|2|2");
    EXPECT_EQ(Read.Out.substr(Read.Out.find('\n') + 1),
              Png.Text.at("Software") + "\n" + Png.Text.at("Comment") + "\n");
    const std::string Samples = ReadFile(In("samples.raw"));
    EXPECT_TRUE(std::vector<std::uint8_t>(Samples.begin(), Samples.end()) == Png.Samples)
        << "the TIFF's samples are not the PNG's";

    // Pillow reads it as well (8 bits only: it has no 16-bit RGB mode).
    if (Case.Depth == 8) {
        const TOutput Pil = Shell(std::string(Python) +
                                  " -c 'import sys; from PIL import Image; "
                                  "open(sys.argv[2], \"wb\").write(Image.open(sys.argv[1]).tobytes())' " +
                                  In(Case.File) + " " + In("pillow.raw"));
        ASSERT_EQ(Pil.Status, 0) << Pil.Out;
        const std::string Pillow = ReadFile(In("pillow.raw"));
        EXPECT_TRUE(std::vector<std::uint8_t>(Pillow.begin(), Pillow.end()) == Png.Samples);
    }
}

INSTANTIATE_TEST_SUITE_P(Tiff, TiffPicture,
                         ::testing::Values(TTiffCase{"Portrait8", 8, false, "picture.tif"},
                                           TTiffCase{"Portrait16", 16, false, "picture.tiff"},
                                           TTiffCase{"Landscape16", 16, true, "PICTURE.TIF"},
                                           TTiffCase{"Landscape8", 8, true, "picture.Tiff"}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// ---------------------------------------------------------------------------------------------------------
// EXR: the counts themselves, exactly, as 32-bit unsigned channels.
// ---------------------------------------------------------------------------------------------------------
// An EXR file's R, G and B channels as tinyexr reads them, rows from the top; empty when it cannot.
struct TExr {
    int Width = 0, Height = 0;
    std::vector<int> Types;                      // the pixel type of R, G, B (TINYEXR_PIXELTYPE_...)
    std::vector<std::vector<std::uint32_t>> Rgb; // R, G, B planes, row after row
    std::string Error;
};

TExr ReadExr(const std::string& Path) {
    TExr Result;
    EXRVersion Version;
    EXRHeader Header;
    EXRImage Image;
    InitEXRHeader(&Header);
    InitEXRImage(&Image);
    const char* Error = nullptr;
    if (ParseEXRVersionFromFile(&Version, Path.c_str()) != TINYEXR_SUCCESS) {
        Result.Error = "not an EXR file";
        return Result;
    }
    if (ParseEXRHeaderFromFile(&Header, &Version, Path.c_str(), &Error) != TINYEXR_SUCCESS ||
        LoadEXRImageFromFile(&Image, &Header, Path.c_str(), &Error) != TINYEXR_SUCCESS) {
        Result.Error = Error != nullptr ? Error : "unreadable";
        FreeEXRErrorMessage(Error);
        FreeEXRHeader(&Header);
        return Result;
    }
    Result.Width = Image.width;
    Result.Height = Image.height;
    for (const char* Name : {"R", "G", "B"})
        for (int C = 0; C < Header.num_channels; ++C)
            if (std::string(Header.channels[C].name) == Name) {
                Result.Types.push_back(Header.pixel_types[C]);
                const auto* Values = reinterpret_cast<const std::uint32_t*>(Image.images[C]);
                Result.Rgb.emplace_back(Values,
                                        Values + std::size_t(Image.width) * std::size_t(Image.height));
            }
    FreeEXRImage(&Image);
    FreeEXRHeader(&Header);
    return Result;
}

class ExrPicture : public PictureFormats, public ::testing::WithParamInterface<bool> {};

TEST_P(ExrPicture, HoldsTheCountsExactly) {
    const bool Landscape = GetParam();
    Counts("run.fits", Landscape);
    Tone("run.fits", "counts.exr");
    TCountsHeader Header;
    const TCountTotals Totals = ReadCountsFile(In("run.fits"), Header);
    const TExr Exr = ReadExr(In("counts.exr"));
    ASSERT_EQ(Exr.Error, "");
    ASSERT_EQ(Exr.Width, Header.PictureWidth);
    ASSERT_EQ(Exr.Height, Header.PictureHeight);
    ASSERT_EQ(Exr.Types, std::vector<int>(3, TINYEXR_PIXELTYPE_UINT));
    std::uint64_t Sum = 0;
    for (int Row = 0; Row < Exr.Height; ++Row)
        for (int Column = 0; Column < Exr.Width; ++Column) {
            const TMapCell At = MapCellOf(Row, Column, Totals.Height(), Header.Orientation);
            const TRGBTotal& Cell = Totals.Cell(At.X, At.Y);
            const std::size_t I = std::size_t(Row) * std::size_t(Exr.Width) + std::size_t(Column);
            ASSERT_EQ(Exr.Rgb[0][I], Cell.R) << Row << "," << Column;
            ASSERT_EQ(Exr.Rgb[1][I], Cell.G) << Row << "," << Column;
            ASSERT_EQ(Exr.Rgb[2][I], Cell.B) << Row << "," << Column;
            Sum += Cell.B;
        }
    EXPECT_GT(Sum, 10000u) << "too few counts to show anything";

    // OpenEXR's own tool reads the header: the channels' type, the compression, the resolution and the text.
    const TOutput Info = Shell("exrheader " + In("counts.exr"));
    ASSERT_EQ(Info.Status, 0) << Info.Out;
    for (const char* Channel : {"R", "G", "B"})
        EXPECT_NE(Info.Out.find(std::string("    ") + Channel + ", 32-bit unsigned integer, sampling 1 1"),
                  std::string::npos)
            << Info.Out;
    EXPECT_EQ(LineAfter(Info.Out, "compression (type compression): "), "zip, multi-scanline blocks");
    EXPECT_EQ(LineAfter(Info.Out, "xDensity (type float): "), "300");
    EXPECT_EQ(LineAfter(Info.Out, "software (type string): "), "\"" + FirstVersionLine() + "\"");
    const std::string Comments = LineAfter(Info.Out, "comments (type string): ");
    EXPECT_NE(Comments.find(std::string("solvane-render: 64x40 ") + (Landscape ? "landscape" : "portrait")),
              std::string::npos)
        << Comments;
    EXPECT_NE(Comments.find("; not toned: the counts, 32-bit unsigned; 300 dpi\""), std::string::npos)
        << Comments;
}

INSTANTIATE_TEST_SUITE_P(Exr, ExrPicture, ::testing::Values(false, true),
                         [](const auto& Info) { return std::string(Info.param ? "Landscape" : "Portrait"); });

// A count above 2^32 - 1 cannot be held exactly: the picture is refused and no file is left; 2^32 - 1 itself
// is written exactly.
TEST(ExrCounts, AreExactUpTo32BitsAndRefusedPastThem) {
    test::TTestFolder Folder;
    TCountTotals Totals(2, 1);
    Totals.Cell(0, 0) = {0xFFFFFFFFu, 1, 0};
    Totals.Cell(1, 0) = {0, 7, 0xFFFFFFFEu};
    TToneSettings Settings;
    WritePicture(Folder.In("full.exr"), TPictureFormat::Exr, Totals, Settings, {"test", 300});
    const TExr Exr = ReadExr(Folder.In("full.exr"));
    ASSERT_EQ(Exr.Error, "");
    ASSERT_EQ(Exr.Width, 1); // a portrait picture is the map's transpose
    ASSERT_EQ(Exr.Height, 2);
    EXPECT_EQ(Exr.Rgb[0], (std::vector<std::uint32_t>{0xFFFFFFFFu, 0}));
    EXPECT_EQ(Exr.Rgb[1], (std::vector<std::uint32_t>{1, 7}));
    EXPECT_EQ(Exr.Rgb[2], (std::vector<std::uint32_t>{0, 0xFFFFFFFEu}));

    Totals.Cell(1, 0).G = std::uint64_t{1} << 32;
    try {
        WritePicture(Folder.In("past.exr"), TPictureFormat::Exr, Totals, Settings, {"test", 300});
        ADD_FAILURE() << "a count of 2^32 was written";
    } catch (const std::runtime_error& Error) {
        EXPECT_NE(std::string(Error.what()).find("has 4294967296"), std::string::npos) << Error.what();
    }
    EXPECT_FALSE(std::filesystem::exists(Folder.In("past.exr")));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Folder.In("")), {}), 1)
        << "a temporary file was left";
}

// The writers' failures: a file the library cannot create is its error with the library's message; a size
// or depth the writer does not take is refused before anything is written, and the rows are never asked.
TEST(PictureWriters, ReportTheLibrarysErrorsAndRefuseBadPictures) {
    test::TTestFolder Folder;
    bool Asked = false;
    const auto Rows = [&](std::int32_t, std::int32_t, void*) { Asked = true; };
    const auto Counts = [&](std::int32_t, std::int32_t, std::uint32_t*) { Asked = true; };
    const std::string Missing = Folder.In("missing/picture");
    try {
        WriteTiff(Missing + ".tif", {4, 4, 8, 300, "", ""}, Rows);
        ADD_FAILURE() << "a TIFF was written into a missing folder";
    } catch (const ETiffError& Error) {
        EXPECT_NE(std::string(Error.what()).find("TIFF encoding failed: "), std::string::npos)
            << Error.what();
        EXPECT_NE(std::string(Error.what()).find("missing/picture.tif"), std::string::npos) << Error.what();
    }
    try {
        WriteExr(Missing + ".exr", {4, 4, 300, "", ""}, Counts);
        ADD_FAILURE() << "an EXR was written into a missing folder";
    } catch (const EExrError& Error) {
        EXPECT_NE(std::string(Error.what()).find("EXR encoding failed: "), std::string::npos) << Error.what();
        EXPECT_NE(std::string(Error.what()).find("missing/picture.exr"), std::string::npos) << Error.what();
    }
    EXPECT_THROW(WriteTiff(Folder.In("a.tif"), {0, 4, 8, 300, "", ""}, Rows), std::invalid_argument);
    EXPECT_THROW(WriteTiff(Folder.In("a.tif"), {4, 4, 12, 300, "", ""}, Rows), std::invalid_argument);
    EXPECT_THROW(WriteExr(Folder.In("a.exr"), {4, -1, 300, "", ""}, Counts), std::invalid_argument);
    EXPECT_FALSE(Asked);
    EXPECT_FALSE(std::filesystem::exists(Folder.In("a.tif")));
    EXPECT_FALSE(std::filesystem::exists(Folder.In("a.exr")));
}

// ---------------------------------------------------------------------------------------------------------
// --version, and the files that name their writer.
// ---------------------------------------------------------------------------------------------------------
// The version, the build and the instruction sets; the first line names the writer in the counts file and
// in the picture, the same for every output.
TEST_F(PictureFormats, VersionNamesTheBuildWhichEveryFileRecords) {
    const TResult Version = Program({"--version"});
    ASSERT_EQ(Version.Status, 0) << Version.Err;
    const std::string First = Version.Out.substr(0, Version.Out.find('\n'));
    EXPECT_EQ(First.rfind("solvane-render 0.", 0), 0u) << Version.Out;
    EXPECT_EQ(First.back(), ')') << First;
    const std::string Compiled = LineAfter(Version.Out, "instruction sets compiled: ");
    const std::string Used = LineAfter(Version.Out, "instruction set used here: ");
    EXPECT_FALSE(Compiled.empty()) << Version.Out;
    EXPECT_NE((" " + Compiled + " ").find(" " + Used + " "), std::string::npos)
        << "the set used is not among those compiled: " << Version.Out;

    Counts("run.fits", false);
    const std::string Fits = ReadFile(In("run.fits"));
    EXPECT_NE(Fits.find("SOLVPROG= '" + First + "'"), std::string::npos)
        << "the counts file lacks its writer";
    Tone("run.fits", "picture.png");
    EXPECT_EQ(DecodePng(In("picture.png")).Text.at("Software"), First);
}

#ifdef SOLVANE_WINDOW_PROGRAM
// The window's program answers --version and --help on the terminal without opening a window (no display).
TEST_F(PictureFormats, WindowProgramHasVersionAndHelpWithoutADisplay) {
    const TResult Version = Run({SOLVANE_WINDOW_PROGRAM, "--version"});
    EXPECT_EQ(Version.Status, 0) << Version.Err;
    EXPECT_EQ(Version.Out.rfind("solvane 0.", 0), 0u) << Version.Out;
    EXPECT_NE(Version.Out.find("instruction sets compiled: "), std::string::npos) << Version.Out;
    const TResult Help = Run({SOLVANE_WINDOW_PROGRAM, "--help"});
    EXPECT_EQ(Help.Status, 0) << Help.Err;
    EXPECT_NE(Help.Out.find("--version"), std::string::npos) << Help.Out;
}
#endif

} // namespace
} // namespace solvane
