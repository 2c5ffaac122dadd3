#include "cli/formats/exr_file.h"

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfInputFile.h>
#include <OpenEXR/ImfOutputFile.h>
#include <OpenEXR/ImfStandardAttributes.h>
#include <OpenEXR/ImfStringAttribute.h>

#include <OpenEXR/IexBaseExc.h>

#include <algorithm>
#include <vector>

namespace solvane {

namespace {

// Bands of about this many bytes are asked from the row source at a time.
constexpr std::size_t BandBytes = std::size_t{4} << 20;

void Write(const std::string& Path, const TExrPicture& Picture, const TUintRowSource& Rows) {
    Imf::Header Header(Picture.Width, Picture.Height);
    Header.compression() = Imf::ZIP_COMPRESSION;
    for (const char* Name : {"R", "G", "B"})
        Header.channels().insert(Name, Imf::Channel(Imf::UINT));
    if (Picture.Dpi > 0) Imf::addXDensity(Header, float(Picture.Dpi));
    if (!Picture.Description.empty()) Imf::addComments(Header, Picture.Description);
    if (!Picture.Software.empty()) Header.insert("software", Imf::StringAttribute(Picture.Software));
    Imf::OutputFile File(Path.c_str(), Header);

    const std::size_t RowValues = std::size_t(Picture.Width) * 3;
    const auto BandRows =
        std::int32_t(std::clamp<std::size_t>(BandBytes / (RowValues * 4), 1, std::size_t(Picture.Height)));
    std::vector<std::uint32_t> Band(RowValues * std::size_t(BandRows));
    const std::size_t XStride = 3 * sizeof(std::uint32_t);
    const std::size_t YStride = RowValues * sizeof(std::uint32_t);
    for (std::int32_t First = 0; First < Picture.Height; First += BandRows) {
        const std::int32_t Count = std::min(BandRows, Picture.Height - First);
        Rows(First, Count, Band.data());
        Imf::FrameBuffer Frame;
        const char* Names[3] = {"R", "G", "B"};
        for (int C = 0; C < 3; ++C)
            Frame.insert(Names[C],
                         Imf::Slice::Make(Imf::UINT, Band.data() + C, IMATH_NAMESPACE::V2i(0, First),
                                          Picture.Width, Count, XStride, YStride));
        File.setFrameBuffer(Frame);
        File.writePixels(Count);
    }
}

} // namespace

void WriteExr(const std::string& Path, const TExrPicture& Picture, const TUintRowSource& Rows) {
    if (Picture.Width <= 0 || Picture.Height <= 0)
        throw std::invalid_argument("an EXR picture needs a width and height of at least 1");
    try {
        Write(Path, Picture, Rows);
    } catch (const Iex::BaseExc& Error) {
        throw EExrError(std::string("EXR encoding failed: ") + Error.what());
    }
}

std::string ReadExrDescription(const std::string& Path) {
    try {
        const Imf::InputFile File(Path.c_str());
        return Imf::hasComments(File.header()) ? Imf::comments(File.header()) : std::string();
    } catch (const Iex::BaseExc& Error) {
        throw EExrError("cannot read \"" + Path + "\" as an EXR file: " + Error.what());
    }
}

} // namespace solvane
