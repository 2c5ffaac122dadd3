#include "cli/formats/picture_output.h"

#include "cli/formats/exr_file.h"
#include "cli/formats/png_file.h"
#include "cli/formats/tiff_file.h"
#include "files/atomic_file.h"
#include "files/bitmap_header.h"
#include "render/core/picture_orientation.h"
#include "render/system/build_info.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace solvane {

namespace {

// Picture rows per band when the whole picture is not held at once: about 8 MB of pixels.
std::int32_t BandRows(std::size_t RowBytes) noexcept {
    return std::int32_t(
        std::max<std::size_t>(1, (std::size_t{8} << 20) / std::max<std::size_t>(RowBytes, 1)));
}

// What a writer gets: the counts, the tone settings (the run's orientation among them) and what the picture
// records besides its pixels.
struct TPictureJob {
    const TCountTotals& Totals;
    const TToneSettings& Settings;
    const TPictureInfo& Info;
    // The picture's text: the description, the tone settings (or, not toned, what the values are) and the
    // resolution.
    std::string Text;
};

// The program and its build, for the picture's Software field.
std::string SoftwareText() {
    return BuildText("solvane-render");
}

void WriteBmp(TAtomicFile& File, const TPictureJob& Job) {
    const TToneMapper Mapper(Job.Totals, Job.Settings);
    const std::int32_t Width = Mapper.PictureWidth();
    const std::int32_t Height = Mapper.PictureHeight();
    if (std::uint64_t(Width) * std::uint64_t(Height) * 4 + BitmapHeaderSize > 0xFFFFFFFFu)
        throw std::invalid_argument(
            "the picture is too large for a BMP file (its sizes are 32-bit); use .png");
    const auto Header = BitmapFileHeader(Width, Height);
    File.Write(Header.data(), Header.size());
    const std::int32_t Rows = BandRows(std::size_t(Width) * 4);
    std::vector<TColor32> Band(std::size_t(Width) * std::size_t(std::min(Rows, std::max(Height, 1))));
    for (std::int32_t First = 0; First < Height; First += Rows) {
        const std::int32_t Count = std::min(Rows, Height - First);
        Mapper.WriteBgraRows(First, Count, Band.data());
        File.Write(Band.data(), std::size_t(Width) * std::size_t(Count) * 4);
    }
}

void WritePngPicture(TAtomicFile& File, const TPictureJob& Job) {
    const TToneMapper Mapper(Job.Totals, Job.Settings);
    TPngPicture Picture;
    Picture.Width = Mapper.PictureWidth();
    Picture.Height = Mapper.PictureHeight();
    Picture.Depth = Job.Settings.Depth;
    Picture.Dpi = Job.Info.Dpi;
    Picture.Text = {{"Software", SoftwareText()}, {"Comment", Job.Text}};
    WritePng(
        Picture,
        [&Mapper](std::int32_t FirstRow, std::int32_t RowCount, void* Out) {
            Mapper.WriteRgbRows(FirstRow, RowCount, Out);
        },
        [&File](const void* Data, std::size_t Size) { File.Write(Data, Size); });
}

void WriteTiffPicture(TAtomicFile& File, const TPictureJob& Job) {
    const TToneMapper Mapper(Job.Totals, Job.Settings);
    TTiffPicture Picture;
    Picture.Width = Mapper.PictureWidth();
    Picture.Height = Mapper.PictureHeight();
    Picture.Depth = Job.Settings.Depth;
    Picture.Dpi = Job.Info.Dpi;
    Picture.Description = Job.Text;
    Picture.Software = SoftwareText();
    WriteTiff(File.TemporaryPath(), Picture,
              [&Mapper](std::int32_t FirstRow, std::int32_t RowCount, void* Out) {
                  Mapper.WriteRgbRows(FirstRow, RowCount, Out);
              });
}

void WriteExrPicture(TAtomicFile& File, const TPictureJob& Job) {
    const TCountTotals& Totals = Job.Totals;
    const TOrientation Orientation = Job.Settings.Orientation;
    const TPictureSize Size = PictureSizeOf(Totals.Width(), Totals.Height(), Orientation);
    TExrPicture Picture;
    Picture.Width = Size.Width;
    Picture.Height = Size.Height;
    Picture.Dpi = Job.Info.Dpi;
    Picture.Description = Job.Text;
    Picture.Software = SoftwareText();
    WriteExr(
        File.TemporaryPath(), Picture, [&](std::int32_t FirstRow, std::int32_t RowCount, std::uint32_t* Out) {
            for (std::int32_t Row = FirstRow; Row < FirstRow + RowCount; ++Row)
                for (std::int32_t Column = 0; Column < Size.Width; ++Column) {
                    const TMapCell At = MapCellOf(Row, Column, Totals.Height(), Orientation);
                    const TRGBTotal& Cell = Totals.Cell(At.X, At.Y);
                    for (const std::uint64_t Count : {Cell.R, Cell.G, Cell.B}) {
                        if (Count > 0xFFFFFFFFu)
                            throw std::runtime_error(
                                "an EXR picture holds counts up to 4294967295 exactly, and a cell (row " +
                                std::to_string(Row) + ", column " + std::to_string(Column) + ") has " +
                                std::to_string(Count) + "; the counts file (--counts) keeps them whole");
                        *Out++ = std::uint32_t(Count);
                    }
                }
        });
}

// The picture writers, one a format: the one place that turns a picture format into code. Extensions are
// matched without regard to case.
struct TPictureWriter {
    TPictureFormat Format;
    const char* Extensions[2]; // the first one is the name --help shows
    const char* Help;          // what --help says of it
    bool Toned;                // from the tone settings (else from the counts themselves)
    bool Sixteen;              // takes --depth 16
    void (*Write)(TAtomicFile& File, const TPictureJob& Job);
    // Reads back the text Write recorded of what made the picture; none for a format without text.
    std::string (*ReadDescription)(const std::string& Path);
};

std::string ReadPngDescription(const std::string& Path) {
    for (const auto& [Keyword, Text] : ReadPngText(Path))
        if (Keyword == "Comment") return Text;
    return "";
}

constexpr TPictureWriter PictureWriters[] = {
    {TPictureFormat::Png,
     {".png", nullptr},
     "8 or 16 bits, sRGB",
     true,
     true,
     WritePngPicture,
     ReadPngDescription},
    {TPictureFormat::Tiff,
     {".tif", ".tiff"},
     "8 or 16 bits, Deflate-compressed",
     true,
     true,
     WriteTiffPicture,
     ReadTiffDescription},
    {TPictureFormat::Bmp, {".bmp", nullptr}, "the window's 32-bit layout", true, false, WriteBmp, nullptr},
    {TPictureFormat::Exr,
     {".exr", nullptr},
     "not toned: the counts as 32-bit unsigned channels, exact up to 4294967295 a cell",
     false,
     true,
     WriteExrPicture,
     ReadExrDescription},
};

// "PNG", "TIFF": the format's name in messages, its first extension in capitals.
std::string FormatName(const TPictureWriter& Writer) {
    std::string Name = Writer.Extensions[0] + 1;
    for (char& C : Name)
        C = char(std::toupper(static_cast<unsigned char>(C)));
    return Name;
}

const TPictureWriter& WriterOf(TPictureFormat Format) {
    for (const TPictureWriter& Writer : PictureWriters)
        if (Writer.Format == Format) return Writer;
    throw std::logic_error("a picture format without a writer");
}

} // namespace

TPictureFormat PictureFormatOf(const std::string& Path) {
    const std::size_t Slash = Path.find_last_of('/');
    const std::size_t Dot = Path.find_last_of('.');
    std::string Extension =
        Dot == std::string::npos || (Slash != std::string::npos && Dot < Slash) ? "" : Path.substr(Dot);
    for (char& C : Extension)
        C = char(std::tolower(static_cast<unsigned char>(C)));
    std::string Names;
    for (const TPictureWriter& Writer : PictureWriters)
        for (const char* Name : Writer.Extensions) {
            if (Name == nullptr) continue;
            if (Extension == Name) return Writer.Format;
            Names += std::string(Names.empty() ? "" : ", ") + Name;
        }
    throw std::invalid_argument("unknown picture format \"" + Extension + "\" for \"" + Path +
                                "\": name the picture " + Names.substr(0, Names.rfind(", ")) + " or " +
                                Names.substr(Names.rfind(", ") + 2));
}

std::string PictureDepthConflict(TPictureFormat Format, int Depth) {
    const TPictureWriter& Writer = WriterOf(Format);
    if (Depth == 8 || Writer.Sixteen) return "";
    return "a " + FormatName(Writer) +
           " picture has 8 bits per channel; use a .png or .tif name for --depth 16";
}

std::string PictureFormatsText() {
    std::string Text;
    for (std::size_t I = 0; I < std::size(PictureWriters); ++I) {
        const TPictureWriter& Writer = PictureWriters[I];
        if (I > 0) Text += I + 1 == std::size(PictureWriters) ? " or " : ", ";
        Text += std::string("FILE") + Writer.Extensions[0] + " (" + Writer.Help + ")";
    }
    return Text;
}

std::string ReadPictureDescription(const std::string& Path) {
    const TPictureWriter& Writer = WriterOf(PictureFormatOf(Path));
    if (Writer.ReadDescription == nullptr)
        throw std::runtime_error("\"" + Path + "\" is a " + FormatName(Writer) +
                                 " picture, which records nothing but its pixels; give the PNG, TIFF or EXR "
                                 "picture of the run, whose text records its framing");
    const std::string Description = Writer.ReadDescription(Path);
    if (Description.empty())
        throw std::runtime_error("\"" + Path +
                                 "\" records no text of what made it (not a picture of "
                                 "solvane-render?)");
    return Description;
}

namespace {

void WritePictureFile(const std::string& Path, const TPictureWriter& Writer, const TPictureJob& Job) {
    TAtomicFile File(Path);
    TPendingTemporaryFile Pending(File.TemporaryPath());
    SweepLeftoverFilesOnce(File);
    Writer.Write(File, Job);
    File.Commit();
}

} // namespace

void WritePicture(const std::string& Path, TPictureFormat Format, const TCountTotals& Totals,
                  const TToneSettings& Settings, const TPictureInfo& Info) {
    const TPictureWriter& Writer = WriterOf(Format);
    if (const std::string Conflict = PictureDepthConflict(Format, Settings.Depth); !Conflict.empty())
        throw std::invalid_argument(Conflict);
    if (Info.Dpi < 1 || Info.Dpi > MostDpi)
        throw std::invalid_argument("a picture's resolution is 1 to " + std::to_string(MostDpi) + " dpi");
    // The resolution in words too, for readers that show the text but not the resolution fields.
    const TPictureJob Job{Totals, Settings, Info,
                          Info.Description +
                              (Writer.Toned ? "; tone: " + ToneSettingsText(Settings)
                                            : "; not toned: the counts, 32-bit unsigned") +
                              "; " + std::to_string(Info.Dpi) + " dpi"};
    try {
        WritePictureFile(Path, Writer, Job);
    } catch (const std::bad_alloc&) {
        // The tone mapping's tables and the rows being encoded: say what ran short, not a bare bad_alloc.
        throw std::runtime_error("not enough memory to make the picture \"" + Path + "\" from its " +
                                 std::to_string(Totals.Width()) + " x " + std::to_string(Totals.Height()) +
                                 " cells");
    }
}

} // namespace solvane
