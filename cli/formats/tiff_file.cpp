#include "cli/formats/tiff_file.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <vector>

namespace solvane {

namespace {

// Bands of about this many bytes are asked from the row source at a time.
constexpr std::size_t BandBytes = std::size_t{4} << 20;
// Strips of about this many bytes of samples.
constexpr std::size_t StripBytes = std::size_t{256} << 10;

// libtiff reports errors through a handler, process-wide; the message of the last one on this thread is
// kept for the exception. Warnings are not reported.
thread_local char LastError[512];

void OnError(const char* Module, const char* Format, va_list Arguments) {
    char Message[400];
    std::vsnprintf(Message, sizeof Message, Format, Arguments);
    std::snprintf(LastError, sizeof LastError, "%s%s%s", Module != nullptr ? Module : "",
                  Module != nullptr ? ": " : "", Message);
}

void OnWarning(const char*, const char*, va_list) {}

struct TClose {
    void operator()(TIFF* Tiff) const noexcept { TIFFClose(Tiff); }
};

[[noreturn]] void Fail() {
    throw ETiffError(std::string("TIFF encoding failed: ") +
                     (LastError[0] != '\0' ? LastError : "libtiff failed"));
}

} // namespace

void WriteTiff(const std::string& Path, const TTiffPicture& Picture, const TRowSource& Rows) {
    if (Picture.Width <= 0 || Picture.Height <= 0)
        throw std::invalid_argument("a TIFF picture needs a width and height of at least 1");
    if (Picture.Depth != 8 && Picture.Depth != 16)
        throw std::invalid_argument("a TIFF picture has 8 or 16 bits per channel here");
    TIFFSetErrorHandler(OnError);
    TIFFSetWarningHandler(OnWarning);
    LastError[0] = '\0';

    const std::size_t RowBytes = std::size_t(Picture.Width) * 3 * std::size_t(Picture.Depth / 8);
    const bool Big = RowBytes * std::size_t(Picture.Height) > (std::size_t{1} << 32) - (std::size_t{1} << 26);
    const std::unique_ptr<TIFF, TClose> Tiff(TIFFOpen(Path.c_str(), Big ? "w8" : "w"));
    if (!Tiff) Fail();
    TIFF* T = Tiff.get();
    const auto RowsPerStrip =
        std::uint32_t(std::clamp<std::size_t>(StripBytes / RowBytes, 1, std::size_t(Picture.Height)));
    bool Set = TIFFSetField(T, TIFFTAG_IMAGEWIDTH, std::uint32_t(Picture.Width)) &&
               TIFFSetField(T, TIFFTAG_IMAGELENGTH, std::uint32_t(Picture.Height)) &&
               TIFFSetField(T, TIFFTAG_SAMPLESPERPIXEL, 3) &&
               TIFFSetField(T, TIFFTAG_BITSPERSAMPLE, Picture.Depth) &&
               TIFFSetField(T, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT) &&
               TIFFSetField(T, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) &&
               TIFFSetField(T, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
               TIFFSetField(T, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) &&
               TIFFSetField(T, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE) &&
               TIFFSetField(T, TIFFTAG_ZIPQUALITY, 1) &&
               TIFFSetField(T, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL) &&
               TIFFSetField(T, TIFFTAG_ROWSPERSTRIP, RowsPerStrip);
    if (Set && Picture.Dpi > 0)
        Set = TIFFSetField(T, TIFFTAG_XRESOLUTION, double(Picture.Dpi)) &&
              TIFFSetField(T, TIFFTAG_YRESOLUTION, double(Picture.Dpi)) &&
              TIFFSetField(T, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    if (Set && !Picture.Description.empty())
        Set = TIFFSetField(T, TIFFTAG_IMAGEDESCRIPTION, Picture.Description.c_str());
    if (Set && !Picture.Software.empty()) Set = TIFFSetField(T, TIFFTAG_SOFTWARE, Picture.Software.c_str());
    if (!Set) Fail();

    const auto BandRows =
        std::int32_t(std::clamp<std::size_t>(BandBytes / RowBytes, 1, std::size_t(Picture.Height)));
    std::vector<std::uint8_t> Band(RowBytes * std::size_t(BandRows));
    for (std::int32_t First = 0; First < Picture.Height; First += BandRows) {
        const std::int32_t Count = std::min(BandRows, Picture.Height - First);
        Rows(First, Count, Band.data());
        for (std::int32_t Row = 0; Row < Count; ++Row)
            if (TIFFWriteScanline(T, Band.data() + std::size_t(Row) * RowBytes, std::uint32_t(First + Row),
                                  0) < 0)
                Fail();
    }
    if (!TIFFWriteDirectory(T)) Fail();
}

std::string ReadTiffDescription(const std::string& Path) {
    TIFFSetErrorHandler(OnError);
    TIFFSetWarningHandler(OnWarning);
    LastError[0] = '\0';
    const std::unique_ptr<TIFF, TClose> Tiff(TIFFOpen(Path.c_str(), "r"));
    if (!Tiff)
        throw ETiffError("cannot read \"" + Path +
                         "\" as a TIFF file: " + (LastError[0] != '\0' ? LastError : "libtiff failed"));
    const char* Description = nullptr;
    if (TIFFGetField(Tiff.get(), TIFFTAG_IMAGEDESCRIPTION, &Description) != 1 || Description == nullptr)
        return "";
    return Description;
}

} // namespace solvane
