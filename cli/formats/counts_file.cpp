#include "cli/formats/counts_file.h"

#include "cli/formats/counts_numbers.h"

#include "cli/formats/file_saving.h"
#include "cli/options/units.h"
#include "files/atomic_file.h"
#include "render/system/build_info.h"

#include <fitsio.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace solvane {

namespace {

constexpr const char* FormatName = "solvane-counts";
const char* const ChannelNames[3] = {"red", "green", "blue"};
// The keywords of the channels' ranges of escape steps, by channel.
const char* const FilterKeywords[3] = {"CHRED", "CHGREEN", "CHBLUE"};

std::string Quoted(const std::string& Path) {
    return "\"" + Path + "\"";
}

std::string FitsText(int Status) {
    char Text[FLEN_STATUS] = {};
    fits_get_errstatus(Status, Text);
    return Text;
}

// An open cfitsio file, closed (errors ignored) unless Close was called.
struct TFitsFile {
    fitsfile* File = nullptr;

    TFitsFile() = default;
    TFitsFile(const TFitsFile&) = delete;
    TFitsFile& operator=(const TFitsFile&) = delete;
    ~TFitsFile() {
        int Status = 0;
        if (File != nullptr) fits_close_file(File, &Status);
    }
    int Close() {
        int Status = 0;
        fits_close_file(File, &Status);
        File = nullptr;
        return Status;
    }
};

// Picture rows are copied between the map-layout totals and a picture-orientation buffer a band at a time.
// Calls Visit(buffer index, cell index) for every pixel of rows First .. First + Count - 1. Portrait rows are
// map columns; the band's map cells are read along each map row, Count neighbours at a time.
template <class TVisit>
void ForBand(TOrientation Orientation, std::size_t MapWidth, std::size_t MapHeight, std::size_t PictureWidth,
             std::size_t First, std::size_t Count, TVisit Visit) {
    if (Orientation == TOrientation::Portrait) {
        for (std::size_t Column = 0; Column < PictureWidth; ++Column)
            for (std::size_t Row = 0; Row < Count; ++Row)
                Visit(Row * PictureWidth + Column, (First + Row) + Column * MapWidth);
    } else {
        for (std::size_t Row = 0; Row < Count; ++Row) {
            const std::size_t MapRow = (MapHeight - 1 - (First + Row)) * MapWidth;
            for (std::size_t Column = 0; Column < PictureWidth; ++Column)
                Visit(Row * PictureWidth + Column, MapRow + Column);
        }
    }
}

std::uint64_t& ChannelOf(TRGBTotal& Cell, int Channel) noexcept {
    return Channel == 0 ? Cell.R : Channel == 1 ? Cell.G : Cell.B;
}

// Rows per band: 64, so that a portrait band reads 64 neighbouring cells (1.5 KiB) of every map row.
constexpr std::size_t BandRows = 64;

// Writing failed: Reason says why (the system's error text where it gave one), without the file's name, so
// that an atomic save can name the user's file rather than its temporary one. Creating: nothing was written.
class EWriteFailure : public std::runtime_error {
public:
    EWriteFailure(bool Creating, const std::string& Reason)
        : std::runtime_error(Reason), FCreating(Creating) {}
    bool Creating() const noexcept { return FCreating; }

private:
    bool FCreating;
};

// Makes room for cfitsio, which creates a file only where none exists: an empty regular file is removed,
// anything else refused.
void ClearTarget(const std::string& Path) {
    struct stat Status = {};
    if (::lstat(Path.c_str(), &Status) != 0) {
        if (errno == ENOENT) return;
        throw EWriteFailure(true, std::strerror(errno));
    }
    if (!S_ISREG(Status.st_mode) || Status.st_size != 0)
        throw EWriteFailure(true, "it exists and is not an empty file, so it is not written over");
    if (::unlink(Path.c_str()) != 0)
        throw EWriteFailure(true, std::string("the empty file cannot be replaced: ") + std::strerror(errno));
}

// The FITS data checksum of unsigned 64-bit counts, summed as they are written: the 32-bit ones' complement
// sum of the stored big-endian words, where a count is stored as count - 2^63 (its top bit flipped).
class TDataSum {
public:
    void Add(std::uint64_t Count) noexcept {
        const std::uint64_t Stored = Count ^ (std::uint64_t{1} << 63);
        FSum += (Stored >> 32) + (Stored & 0xFFFFFFFFu);
        FSum = (FSum & 0xFFFFFFFFu) + (FSum >> 32); // end-around carry; stays below 2^33
    }
    std::uint64_t Value() const noexcept {
        std::uint64_t Sum = FSum;
        while (Sum >> 32)
            Sum = (Sum & 0xFFFFFFFFu) + (Sum >> 32);
        return Sum;
    }

private:
    std::uint64_t FSum = 0;
};

// DATASUM and CHECKSUM, as fits_write_chksum computes them but with fixed comments: fits_write_chksum writes
// the time into them, and the same counts must give the same file. The data sum, known from the writing,
// goes in first; then the HDU sum (header with CHECKSUM all zeros, plus data) is read once and its
// complement encoded into CHECKSUM, so that the whole HDU sums to -0.
void WriteChecksums(fitsfile* File, const TDataSum& DataSum, int& Status) {
    fits_modify_key_str(File, "DATASUM", std::to_string(DataSum.Value()).c_str(), "&", &Status);
    unsigned long DataFound = 0, HduSum = 0;
    fits_get_chksum(File, &DataFound, &HduSum, &Status);
    if (Status == 0 && DataFound != DataSum.Value())
        throw EWriteFailure(false, "the counts read back differ from those written");
    char Encoded[FLEN_VALUE] = {};
    fits_encode_chksum(HduSum, 1, Encoded);
    fits_modify_key_str(File, "CHECKSUM", Encoded, "&", &Status);
}

void SyncToDisk(const std::string& Path) {
    const int Descriptor = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (Descriptor < 0 || ::fsync(Descriptor) != 0) {
        const int Error = errno;
        if (Descriptor >= 0) ::close(Descriptor);
        throw EWriteFailure(false, std::string(std::strerror(Error)) + " (flushing it to disk)");
    }
    ::close(Descriptor);
}

// ---------------------------------------------------------------------------------------------------------
// Reading and checking.
// ---------------------------------------------------------------------------------------------------------

// Reads header keywords of an open counts file, each with a message that names the file and the keyword.
class THeaderReader {
public:
    THeaderReader(fitsfile* File, const std::string& Path) : FFile(File), FPath(Path) {}

    [[noreturn]] void Fail(const std::string& What) const { throw ECountsFile(Quoted(FPath) + " " + What); }

    bool Has(const char* Keyword) const {
        char Card[FLEN_CARD];
        int Status = 0;
        fits_read_card(FFile, Keyword, Card, &Status);
        return Status == 0;
    }

    std::string String(const char* Keyword) const {
        char Value[FLEN_VALUE] = {};
        int Status = 0;
        fits_read_key_str(FFile, Keyword, Value, nullptr, &Status);
        if (Status == KEY_NO_EXIST) Fail(std::string("has no ") + Keyword + " keyword");
        if (Status != 0) Fail(std::string("has a ") + Keyword + " keyword that is not text");
        return Value;
    }

    std::int64_t Integer(const char* Keyword, std::int64_t Min, std::int64_t Max) const {
        // The value as written: the library would read 1.5 as 1 and a number past 64 bits as the largest.
        char Text[FLEN_VALUE] = {};
        int Status = 0;
        fits_read_keyword(FFile, Keyword, Text, nullptr, &Status);
        if (Status == KEY_NO_EXIST) Fail(std::string("has no ") + Keyword + " keyword");
        std::string_view Digits(Text);
        while (!Digits.empty() && Digits.back() == ' ')
            Digits.remove_suffix(1);
        while (!Digits.empty() && Digits.front() == ' ')
            Digits.remove_prefix(1);
        const std::string Written(Digits);
        if (!Digits.empty() && Digits.front() == '+') Digits.remove_prefix(1);
        LONGLONG Value = 0;
        const auto [End, Error] = std::from_chars(Digits.data(), Digits.data() + Digits.size(), Value);
        if (Status != 0 || Digits.empty() || Digits.front() == '+' || End != Digits.data() + Digits.size() ||
            (Error != std::errc() && Error != std::errc::result_out_of_range))
            Fail(std::string("has ") + Keyword + " = " + Written + ", not a whole number");
        if (Error == std::errc::result_out_of_range || Value < Min || Value > Max)
            Fail(std::string("has ") + Keyword + " = " + Written + ", outside " + std::to_string(Min) +
                 " .. " + std::to_string(Max));
        return Value;
    }

    long double HexNumber(const char* Keyword) const {
        const std::string Text = String(Keyword);
        long double Value = 0;
        if (!ParseHexFloat(Text, Value))
            Fail(std::string("has ") + Keyword + " = '" + Text + "', not a finite hexadecimal number");
        return Value;
    }

private:
    fitsfile* FFile;
    const std::string& FPath;
};

// An open counts file with its checked header.
struct TOpenCounts {
    TFitsFile Fits;
    TCountsHeader Header;
};

void OpenAndCheck(const std::string& Path, TOpenCounts& Open) {
    const auto Fail = [&Path](const std::string& What) -> void {
        throw ECountsFile(Quoted(Path) + " " + What);
    };

    struct stat Status = {};
    if (::stat(Path.c_str(), &Status) != 0) {
        if (errno == ENOENT) Fail("does not exist");
        Fail(std::string("cannot be read: ") + std::strerror(errno));
    }
    if (S_ISDIR(Status.st_mode)) Fail("is a folder, not a counts file");
    if (!S_ISREG(Status.st_mode))
        Fail(std::string("is not a regular file (") +
             (S_ISFIFO(Status.st_mode)                             ? "a FIFO"
              : S_ISCHR(Status.st_mode) || S_ISBLK(Status.st_mode) ? "a device"
                                                                   : "a socket") +
             "), so not a counts file");
    if (Status.st_size == 0) Fail("is empty, not a counts file");

    // Every FITS file begins with the card SIMPLE = T.
    char Card[80] = {};
    std::FILE* Stream = std::fopen(Path.c_str(), "rb");
    if (Stream == nullptr) Fail(std::string("cannot be read: ") + std::strerror(errno));
    const std::size_t Got = std::fread(Card, 1, sizeof Card, Stream);
    std::fclose(Stream);
    if (Got < 10 || std::memcmp(Card, "SIMPLE  = ", 10) != 0)
        Fail("is not a FITS file, so not a counts file");

    int FitsStatus = 0;
    fits_open_diskfile(&Open.Fits.File, Path.c_str(), READONLY, &FitsStatus);
    if (FitsStatus != 0) {
        Open.Fits.File = nullptr;
        Fail("is truncated or damaged: its FITS header cannot be read (" + FitsText(FitsStatus) + ")");
    }
    const THeaderReader Read(Open.Fits.File, Path);

    if (!Read.Has("SOLVFMT"))
        Fail("is a FITS file but not a Solvane counts file (it has no SOLVFMT keyword)");
    if (const std::string Format = Read.String("SOLVFMT"); Format != FormatName)
        Fail("is a FITS file but not a Solvane counts file (SOLVFMT is '" + Format + "')");
    const std::int64_t Version = Read.Integer("SOLVVER", 0, std::numeric_limits<std::int64_t>::max());
    if (Version < OldestCountsFormatVersion || Version > CountsFormatVersion)
        Fail("has counts format version " + std::to_string(Version) + "; this program reads versions " +
             std::to_string(OldestCountsFormatVersion) + " to " + std::to_string(CountsFormatVersion));

    // Unsigned 64-bit counts are stored the FITS way: signed 64-bit values with BZERO = 2^63, BSCALE = 1.
    int Bits = 0, Axes = 0;
    long Sizes[3] = {0, 0, 0};
    char Zero[FLEN_VALUE] = {}, Scale[FLEN_VALUE] = "1";
    FitsStatus = 0;
    fits_get_img_type(Open.Fits.File, &Bits, &FitsStatus);
    fits_get_img_dim(Open.Fits.File, &Axes, &FitsStatus);
    if (FitsStatus == 0 && Axes == 3) fits_get_img_size(Open.Fits.File, 3, Sizes, &FitsStatus);
    fits_read_keyword(Open.Fits.File, "BZERO", Zero, nullptr, &FitsStatus);
    if (FitsStatus == 0 && Read.Has("BSCALE"))
        fits_read_keyword(Open.Fits.File, "BSCALE", Scale, nullptr, &FitsStatus);
    if (FitsStatus != 0 || Bits != LONGLONG_IMG || std::string(Zero) != "9223372036854775808" ||
        std::strtod(Scale, nullptr) != 1 || Axes != 3 || Sizes[2] != 3)
        Fail("does not hold three planes of unsigned 64-bit counts (BITPIX, BZERO, BSCALE or NAXIS are "
             "wrong)");

    TCountsHeader& H = Open.Header;
    constexpr std::int64_t Int32Max = std::numeric_limits<std::int32_t>::max();
    H.PictureWidth = std::int32_t(Read.Integer("WIDTH", 1, Int32Max));
    H.PictureHeight = std::int32_t(Read.Integer("HEIGHT", 1, Int32Max));
    if (H.PictureWidth != Sizes[0] || H.PictureHeight != Sizes[1])
        Fail("has a picture size (WIDTH, HEIGHT) that is not the size of its planes (NAXIS1, NAXIS2)");
    const std::string Orientation = Read.String("ORIENT");
    if (const std::optional<TOrientation> Named = ValueNamed(OrientationNames, Orientation))
        H.Orientation = *Named;
    else
        Fail("has ORIENT = '" + Orientation + "'; it must be " + NameList(OrientationNames, "'"));
    H.Region.CentreRe = Read.HexNumber("CENTRERE");
    H.Region.CentreIm = Read.HexNumber("CENTREIM");
    H.Region.Width = Read.HexNumber("REGWIDTH");
    if (!(H.Region.Width > 0)) Fail("has a region width (REGWIDTH) that is not above 0");
    H.MaxIterations = std::int32_t(Read.Integer("MAXITER", 1, Int32Max));
    const std::string SeedText = Read.String("SEED");
    std::uint64_t Seed = 0;
    const auto Parsed = std::from_chars(SeedText.data(), SeedText.data() + SeedText.size(), Seed);
    if (SeedText.empty() || Parsed.ec != std::errc() || Parsed.ptr != SeedText.data() + SeedText.size())
        Fail("has SEED = '" + SeedText + "', not a whole number from 0 to 2^64 - 1");
    const auto Batches = std::uint64_t(Read.Integer("BATCHES", 0, std::int64_t(MostBatches)));
    if (Version == 1) {
        // One run from batch 0.
        H.Runs = {{Seed, 0, Batches}};
    } else {
        const auto Runs = std::size_t(Read.Integer("RUNS", 1, std::int64_t(MostRuns)));
        for (std::size_t I = 1; I <= Runs; ++I) {
            const std::string Keyword = "RUN" + std::to_string(I);
            const std::string Text = Read.String(Keyword.c_str());
            const std::optional<TRunRange> Run = ParseRunKeyword(Text);
            if (!Run)
                Fail("has " + Keyword + " = '" + Text +
                     "', not a seed, a first batch and a batch count (three whole numbers)");
            H.Runs.push_back(*Run);
        }
        if (const std::string Problem = RunsProblem(H.Runs); !Problem.empty())
            Fail("is inconsistent: " + Problem);
        if (H.Runs[0].Seed != Seed)
            Fail("is inconsistent: SEED is " + std::to_string(Seed) + ", the seed of RUN1 " +
                 std::to_string(H.Runs[0].Seed));
        if (BatchesIn(H) != Batches)
            Fail("is inconsistent: BATCHES is " + std::to_string(Batches) + ", its runs hold " +
                 (BatchesIn(H) == UINT64_MAX ? "more" : std::to_string(BatchesIn(H))));
    }
    H.BatchSize = std::int32_t(Read.Integer("BATCHSZ", 1, Int32Max));
    const std::string Precision = Read.String("PRECISN");
    if (const std::optional<TPrecision> Named = ValueNamed(PrecisionNames, Precision))
        H.Precision = *Named;
    else
        Fail("has PRECISN = '" + Precision + "'; it must be " + NameList(PrecisionNames, "'"));
    // The picture's settings: all four or none (none: the options or the defaults tone the counts).
    const bool HasLook = Read.Has("CURVE") || Read.Has("CLIP") || Read.Has("BLACK") || Read.Has("DEPTH");
    if (HasLook) {
        TPictureLook Look;
        const auto Parsed = [&](const char* Keyword, auto Parse) {
            const std::string Text = Read.String(Keyword);
            try {
                return Parse(Text);
            } catch (const std::exception& Error) {
                Read.Fail("has " + std::string(Keyword) + " = '" + Text + "': " + Error.what());
            }
        };
        Look.Curve = Parsed("CURVE", [](const std::string& T) { return ParseToneCurve(T); });
        Look.ClipPercentile = Parsed("CLIP", [](const std::string& T) { return ParseClipPercentile(T); });
        Look.BlackPercentile = Parsed("BLACK", [](const std::string& T) { return ParseBlackPercentile(T); });
        Look.Depth = int(Read.Integer("DEPTH", 8, 16));
        if (Look.Depth != 8 && Look.Depth != 16)
            Read.Fail("has DEPTH = " + std::to_string(Look.Depth) + "; it must be 8 or 16");
        if (!(Look.BlackPercentile < Look.ClipPercentile))
            Read.Fail("has BLACK = '" + PercentileText(Look.BlackPercentile) + "', not below CLIP = '" +
                      PercentileText(Look.ClipPercentile) + "'");
        H.Look = Look;
    }
    // No filter keywords: the default filter, which counts every orbit.
    if (Read.Has("MINESC")) H.Filter.MinEscape = std::int32_t(Read.Integer("MINESC", 0, Int32Max));
    for (int C = 0; C < 3; ++C) {
        if (!Read.Has(FilterKeywords[C])) continue;
        const std::string Text = Read.String(FilterKeywords[C]);
        try {
            H.Filter.Ranges[C] = ParseEscapeRange(Text);
        } catch (const EValueError&) {
            Fail(std::string("has ") + FilterKeywords[C] + " = '" + Text +
                 "', not a range of escape steps (LO:HI, from 0, LO <= HI)");
        }
    }

    // The trapped orbits: version 4 only, and then always named.
    if (Version >= 4 || Read.Has("ORBITS")) {
        if (Version < 4) Fail("has an ORBITS keyword, which only format version 4 has");
        const std::string Orbits = Read.String("ORBITS");
        if (const std::optional<TOrbitSet> Named = ValueNamed(OrbitSetNames, Orbits);
            Named == TOrbitSet::Trapped)
            H.Orbits = *Named;
        else
            Fail("has ORBITS = '" + Orbits + "'; it must be 'trapped'");
        if (H.Filter.Filters()) Fail("has an orbit filter with ORBITS = 'trapped', which counts without one");
    }
    // Importance sampling: version 3 only, and then always named.
    if (Version == 3 || Read.Has("SAMPLING")) {
        if (Version != 3) Fail("has a SAMPLING keyword, which only format version 3 has");
        const std::string Mode = Read.String("SAMPLING");
        if (const std::optional<TSamplingMode> Named = ValueNamed(SamplingNames, Mode))
            H.Sampling.Mode = *Named;
        else
            Fail("has SAMPLING = '" + Mode + "'; it must be " + NameList(SamplingNames, "'"));
        if (Version >= 3 && !H.Sampling.Weighted())
            Fail("has format version 3, which holds weighted counts, but SAMPLING = '" + Mode +
                 "'; uniform counts are written as version 2");
        if (H.Sampling.Weighted()) {
            TImportanceSettings& I = H.Sampling.Importance;
            const std::int64_t Across = Read.Integer("PILOTGRD", 2, std::int64_t{1} << MostGridBits);
            if ((Across & (Across - 1)) != 0)
                Fail("has PILOTGRD = " + std::to_string(Across) + ", not a power of two");
            I.GridBits = std::countr_zero(std::uint64_t(Across));
            I.PilotBatches = std::int32_t(Read.Integer("PILOTBAT", 1, 1 << 20));
            I.ShareBits = std::int32_t(Read.Integer("UNIFSHR", 0, 8));
            I.UnitBits = std::int32_t(Read.Integer("WTUNIT", 0, 24));
            // Files from before pilots had rounds ran one.
            I.PilotRounds =
                Read.Has("PILOTRND") ? std::int32_t(Read.Integer("PILOTRND", 1, MostPilotRounds)) : 1;
            // Files from before pilots had halos counted the points on the map alone.
            I.PilotHalo = Read.Has("PILOTHAL") ? std::int32_t(Read.Integer("PILOTHAL", 0, MostPilotHalo)) : 0;
            if (Read.Has("PROPSUM")) {
                const std::string Text = Read.String("PROPSUM");
                const auto Parsed =
                    std::from_chars(Text.data(), Text.data() + Text.size(), H.Sampling.Fingerprint, 16);
                if (Text.size() != 16 || Parsed.ec != std::errc() || Parsed.ptr != Text.data() + Text.size())
                    Fail("has PROPSUM = '" + Text + "', not 16 hexadecimal digits");
            }
        }
    }

    // The data unit, padded to whole 2880-byte blocks, must be there in full.
    LONGLONG HeaderStart = 0, DataStart = 0, DataEnd = 0;
    FitsStatus = 0;
    fits_get_hduaddrll(Open.Fits.File, &HeaderStart, &DataStart, &DataEnd, &FitsStatus);
    if (FitsStatus != 0) Fail("cannot be read (" + FitsText(FitsStatus) + ")");
    if (Status.st_size < DataEnd)
        Fail("is truncated: it has " + std::to_string(Status.st_size) + " bytes, and a counts file of " +
             std::to_string(H.PictureWidth) + " x " + std::to_string(H.PictureHeight) + " has " +
             std::to_string(DataEnd));
}

void VerifyChecksums(const std::string& Path, TOpenCounts& Open) {
    int DataOk = 0, HeaderOk = 0, Status = 0;
    fits_verify_chksum(Open.Fits.File, &DataOk, &HeaderOk, &Status);
    if (Status != 0) throw ECountsFile(Quoted(Path) + " cannot be read (" + FitsText(Status) + ")");
    if (DataOk == 0 || HeaderOk == 0)
        throw ECountsFile(Quoted(Path) + " has no checksums (DATASUM, CHECKSUM) to check it against");
    if (DataOk < 0)
        throw ECountsFile(Quoted(Path) + " is corrupted: its counts do not match their checksum (DATASUM)");
    if (HeaderOk < 0)
        throw ECountsFile(Quoted(Path) + " is corrupted: its header does not match its checksum (CHECKSUM)");
}

// Reads the three planes a band at a time and hands each count to Take(cell, channel, count).
template <class TTake> void ReadPlanes(const std::string& Path, TOpenCounts& Open, TTake Take) {
    const TCountsHeader& H = Open.Header;
    const TPictureSize Map = MapSizeOf(H.PictureWidth, H.PictureHeight, H.Orientation);
    const std::size_t Width = std::size_t(H.PictureWidth), Height = std::size_t(H.PictureHeight);
    std::vector<ULONGLONG> Band(std::min(BandRows, Height) * Width);
    for (int C = 0; C < 3; ++C)
        for (std::size_t First = 0; First < Height; First += BandRows) {
            const std::size_t Count = std::min(BandRows, Height - First);
            int Status = 0, AnyNull = 0;
            const LONGLONG Element = LONGLONG(1 + std::size_t(C) * Width * Height + First * Width);
            fits_read_img_ulnglng(Open.Fits.File, 0, Element, LONGLONG(Count * Width), 0, Band.data(),
                                  &AnyNull, &Status);
            if (Status != 0) throw ECountsFile(Quoted(Path) + " cannot be read (" + FitsText(Status) + ")");
            ForBand(H.Orientation, std::size_t(Map.Width), std::size_t(Map.Height), Width, First, Count,
                    [&](std::size_t At, std::size_t Cell) { Take(Cell, C, Band[At]); });
        }
}

} // namespace

namespace {

// WriteCountsFile after its checks of the arguments; failures are EWriteFailure.
void WriteCounts(const std::string& Path, const TCountsHeader& Header, const TCountTotals& Totals) {
    const TPictureSize Map = MapSizeOf(Header.PictureWidth, Header.PictureHeight, Header.Orientation);
    ClearTarget(Path);

    TFitsFile Fits;
    int Status = 0;
    errno = 0;
    fits_create_diskfile(&Fits.File, Path.c_str(), &Status);
    if (Status != 0) {
        Fits.File = nullptr;
        throw EWriteFailure(true, (errno != 0 ? std::string(std::strerror(errno)) + " " : std::string()) +
                                      "(" + FitsText(Status) + ")");
    }
    // cfitsio keeps no system error code, but the failing write or close left it in errno: the reason a
    // person can act on (no space left, file too large). errno is cleared before each step that can set it.
    const auto Check = [&](const char* Doing) {
        if (Status == 0) return;
        const int Error = errno;
        throw EWriteFailure(false, Error != 0 ? std::string(std::strerror(Error)) + " (" + Doing + ")"
                                              : std::string(Doing) + " failed (" + FitsText(Status) + ")");
    };

    long Sizes[3] = {Header.PictureWidth, Header.PictureHeight, 3};
    errno = 0;
    fits_create_img(Fits.File, ULONGLONG_IMG, 3, Sizes, &Status);
    Check("creating the image");

    const auto Text = [&](const char* Keyword, const std::string& Value, const std::string& Comment) {
        fits_write_key_str(Fits.File, Keyword, Value.c_str(), Comment.c_str(), &Status);
    };
    const auto Integer = [&](const char* Keyword, LONGLONG Value, const char* Comment) {
        fits_write_key_lng(Fits.File, Keyword, Value, Comment, &Status);
    };
    fits_write_comment(Fits.File, "Solvane density counts: planes 1-3 are the red, green and blue totals",
                       &Status);
    fits_write_comment(Fits.File, "per pixel; row 1 is the picture's top row. See counts-format.md.",
                       &Status);
    Text("SOLVFMT", FormatName, "file format");
    Integer("SOLVVER",
            Header.Orbits == TOrbitSet::Trapped ? CountsFormatVersion
            : Header.Sampling.Weighted()        ? WeightedCountsFormatVersion
                                                : UniformCountsFormatVersion,
            "format version");
    // The program that wrote the file (readers ignore it; files without it are read as ever). A FITS text
    // value holds at most 68 characters.
    Text("SOLVPROG", BuildText("solvane-render").substr(0, 68), "written by");
    Integer("WIDTH", Header.PictureWidth, "picture width in pixels");
    Integer("HEIGHT", Header.PictureHeight, "picture height in pixels");
    Text("ORIENT", OrientationName(Header.Orientation), "real axis down (portrait) or across");
    Text("CENTRERE", HexFloat(Header.Region.CentreRe),
         "centre, real part: " + Decimal(Header.Region.CentreRe));
    Text("CENTREIM", HexFloat(Header.Region.CentreIm),
         "centre, imag. part: " + Decimal(Header.Region.CentreIm));
    Text("REGWIDTH", HexFloat(Header.Region.Width),
         "width on the short side: " + Decimal(Header.Region.Width));
    Integer("MAXITER", Header.MaxIterations, "iteration limit");
    Text("SEED", std::to_string(Header.Runs[0].Seed), "random seed (unsigned 64-bit) of RUN1");
    Integer("BATCHES", LONGLONG(BatchesIn(Header)), "batches done, all runs together");
    Integer("BATCHSZ", Header.BatchSize, "candidates per batch");
    Text("PRECISN", PrecisionName(Header.Precision), "orbit arithmetic");
    // The orbit filter: only what it filters.
    if (Header.Filter.MinEscape > 0)
        Integer("MINESC", Header.Filter.MinEscape, "counts orbits escaping after at least this many steps");
    for (int C = 0; C < 3; ++C)
        if (const std::optional<TEscapeRange>& Range = Header.Filter.Ranges[C])
            Text(FilterKeywords[C], EscapeRangeText(*Range),
                 std::string(ChannelNames[C]) + ": all points of orbits escaping in LO:HI steps");
    // The orbits counted: only for the trapped ones.
    if (Header.Orbits == TOrbitSet::Trapped)
        Text("ORBITS", OrbitSetName(Header.Orbits), "the points of orbits that never escape");
    // The picture's settings, where they are known.
    if (const std::optional<TPictureLook>& Look = Header.Look) {
        Text("CURVE", ToneCurveName(Look->Curve), "picture: tone curve");
        Text("CLIP", PercentileText(Look->ClipPercentile), "picture: clip percentile of non-zero counts");
        Text("BLACK", PercentileText(Look->BlackPercentile), "picture: black point percentile");
        Integer("DEPTH", Look->Depth, "picture: bits per channel of a PNG");
    }
    // Importance sampling: only for weighted counts.
    if (Header.Sampling.Weighted()) {
        const TImportanceSettings& I = Header.Sampling.Importance;
        Text("SAMPLING", SamplingName(Header.Sampling.Mode), "candidates drawn from a pilot's proposal");
        Integer("PILOTGRD", LONGLONG{1} << I.GridBits, "proposal grid cells across the candidate square");
        Integer("PILOTBAT", I.PilotBatches, "pilot batches, from the seed's pilot streams");
        Integer("UNIFSHR", I.ShareBits, "least uniform share of the proposal: 2^-UNIFSHR");
        Integer("WTUNIT", I.UnitBits, "counts are in units of 2^-WTUNIT candidate");
        // A pilot of one round writes no PILOTRND, as files did before pilots had rounds.
        if (I.PilotRounds > 1)
            Integer("PILOTRND", I.PilotRounds, "pilot rounds, each drawn from the rounds before");
        // Nor does a pilot without a halo write PILOTHAL.
        if (I.PilotHalo > 0) Integer("PILOTHAL", I.PilotHalo, "boxes around the map the pilot counts in");
        if (Header.Sampling.Fingerprint != 0 && Header.Runs.size() == 1) {
            char Hex[17];
            std::snprintf(Hex, sizeof Hex, "%016llx",
                          static_cast<unsigned long long>(Header.Sampling.Fingerprint));
            Text("PROPSUM", Hex, "fingerprint of the proposal of RUN1");
        }
    }
    Integer("RUNS", LONGLONG(Header.Runs.size()), "runs whose batches the counts hold");
    for (std::size_t I = 0; I < Header.Runs.size(); ++I)
        Text(("RUN" + std::to_string(I + 1)).c_str(), RunKeywordText(Header.Runs[I]),
             "seed, first batch, batches");
    // Placeholders, so that the header has its final length before the data; see WriteChecksums.
    Text("CHECKSUM", "0000000000000000", "HDU checksum");
    Text("DATASUM", "0", "data unit checksum");
    Check("writing the header");
    TDataSum DataSum;

    // The planes, a band of picture rows at a time.
    const std::size_t Width = std::size_t(Header.PictureWidth), Height = std::size_t(Header.PictureHeight);
    std::vector<ULONGLONG> Band(std::min(BandRows, Height) * Width);
    const TRGBTotal* Bits = Totals.Bits();
    for (int C = 0; C < 3; ++C)
        for (std::size_t First = 0; First < Height; First += BandRows) {
            const std::size_t Count = std::min(BandRows, Height - First);
            ForBand(Header.Orientation, std::size_t(Map.Width), std::size_t(Map.Height), Width, First, Count,
                    [&](std::size_t At, std::size_t Cell) {
                        const TRGBTotal& T = Bits[Cell];
                        Band[At] = C == 0 ? T.R : C == 1 ? T.G : T.B;
                    });
            const LONGLONG Element = LONGLONG(1 + std::size_t(C) * Width * Height + First * Width);
            for (std::size_t I = 0; I < Count * Width; ++I)
                DataSum.Add(Band[I]);
            errno = 0;
            fits_write_img_ulnglng(Fits.File, 0, Element, LONGLONG(Count * Width), Band.data(), &Status);
            if (Status != 0) Check((std::string("writing the ") + ChannelNames[C] + " counts").c_str());
        }
    errno = 0;
    WriteChecksums(Fits.File, DataSum, Status);
    Check("writing the checksums");
    errno = 0;
    Status = Fits.Close();
    Check("closing the file");
    SyncToDisk(Path);
}

} // namespace

void WriteCountsFile(const std::string& Path, const TCountsHeader& Header, const TCountTotals& Totals) {
    RequireWritableHeader(Header);
    const TPictureSize Map = MapSizeOf(Header.PictureWidth, Header.PictureHeight, Header.Orientation);
    if (Map.Width != Totals.Width() || Map.Height != Totals.Height())
        throw std::invalid_argument("counts file: the totals do not have the size of the picture");
    try {
        WriteCounts(Path, Header, Totals);
    } catch (const EWriteFailure& Failure) {
        throw ECountsFile((Failure.Creating() ? "cannot create " : "cannot write ") + Quoted(Path) + ": " +
                          Failure.what());
    }
}

void SaveCountsFile(const std::string& Path, const TCountsHeader& Header, const TCountTotals& Totals) {
    RequireWritableHeader(Header);
    const TPictureSize Map = MapSizeOf(Header.PictureWidth, Header.PictureHeight, Header.Orientation);
    if (Map.Width != Totals.Width() || Map.Height != Totals.Height())
        throw std::invalid_argument("counts file: the totals do not have the size of the picture");
    const auto Failed = [&Path](const std::string& Reason) {
        return ECountsFile("cannot write the counts file " + Quoted(Path) + ": " + Reason);
    };
    try {
        TAtomicFile File(Path);
        TPendingTemporaryFile Pending(File.TemporaryPath());
        SweepLeftoverFilesOnce(File);
        WriteCounts(File.TemporaryPath(), Header, Totals);
        File.Commit();
    } catch (const EWriteFailure& Failure) {
        throw Failed(Failure.what());
    } catch (const EFileError& Error) {
        throw Failed(FileErrorText(Error.Errno()));
    }
}

TCountsHeader ReadCountsHeader(const std::string& Path) {
    TOpenCounts Open;
    OpenAndCheck(Path, Open);
    return Open.Header;
}

TCountTotals ReadCountsFile(const std::string& Path, TCountsHeader& Header) {
    TOpenCounts Open;
    OpenAndCheck(Path, Open);
    VerifyChecksums(Path, Open);
    const TPictureSize Map =
        MapSizeOf(Open.Header.PictureWidth, Open.Header.PictureHeight, Open.Header.Orientation);
    TCountTotals Totals(Map.Width, Map.Height);
    TRGBTotal* Bits = Totals.Bits();
    ReadPlanes(Path, Open,
               [Bits](std::size_t Cell, int C, std::uint64_t Count) { ChannelOf(Bits[Cell], C) = Count; });
    Header = Open.Header;
    return Totals;
}

TCountsHeader AddCountsFile(const std::string& Path, const TCountsHeader& Expected, TCountTotals& Totals) {
    const TPictureSize Map = MapSizeOf(Expected.PictureWidth, Expected.PictureHeight, Expected.Orientation);
    if (Map.Width != Totals.Width() || Map.Height != Totals.Height())
        throw std::invalid_argument("counts file: the totals do not have the size of the expected picture");
    TOpenCounts Open;
    OpenAndCheck(Path, Open);
    if (const std::string Mismatch = MergeMismatch(Expected, Open.Header); !Mismatch.empty())
        throw ECountsFile("cannot merge " + Quoted(Path) + ": " + Mismatch);
    VerifyChecksums(Path, Open);
    TRGBTotal* Bits = Totals.Bits();
    ReadPlanes(Path, Open, [&Path, Bits](std::size_t Cell, int C, std::uint64_t Count) {
        std::uint64_t& Sum = ChannelOf(Bits[Cell], C);
        if (Count > UINT64_MAX - Sum)
            throw ECountsFile("cannot merge " + Quoted(Path) + ": its " + ChannelNames[C] +
                              " counts would pass 2^64 - 1 added to those before it");
        Sum += Count;
    });
    return Open.Header;
}

} // namespace solvane
