#include "cli/formats/picture_framing.h"

#include "cli/options/names.h"
#include "cli/options/units.h"

#include <algorithm>
#include <charconv>
#include <optional>

namespace solvane {

namespace {

// The whole number at the start of Text, from 0 to 2^31 - 1; Text then starts after it.
std::optional<std::int32_t> TakeWholeNumber(std::string_view& Text) {
    std::int32_t Value = 0;
    const auto Parsed = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
    if (Parsed.ec != std::errc() || Value < 0 || Parsed.ptr == Text.data()) return std::nullopt;
    Text.remove_prefix(std::size_t(Parsed.ptr - Text.data()));
    return Value;
}

bool TakePrefix(std::string_view& Text, std::string_view Prefix) {
    if (Text.substr(0, Prefix.size()) != Prefix) return false;
    Text.remove_prefix(Prefix.size());
    return true;
}

// One axis of the box: the centre of the new picture along it, from the picture's Centre, in the picture's
// pixels from the edge of pixel 0 (Start and Length the box's, Pixels the picture's, NewPixels the new
// picture's, Scale new pixels per picture pixel). Along an axis whose plane coordinate falls as the pixel
// index grows (Falling: the rows of a landscape picture), the offset is measured from the other end.
// Pixel i's centre lies at Centre + (i - Pixels / 2) / CellsPerUnit along a rising axis and at
// Centre + (Pixels / 2 - 1 - i) / CellsPerUnit along a falling one.
long double BoxCentre(long double Centre, long double CellsPerUnit, std::int32_t Start, std::int32_t Length,
                      std::int32_t Pixels, std::int32_t NewPixels, long double Scale, bool Falling) {
    const long double Half = Pixels * 0.5L;
    const long double NewHalf = NewPixels * 0.5L;
    // The new picture's first edge, in picture pixels: the box's, moved by half of what the new picture's
    // rounded extent lacks or has beyond it (nothing when the new extent is the box's).
    const long double First = Start + (Length - NewPixels / Scale) * 0.5L;
    const long double Offset = Falling ? Half - 0.5L - First - (NewHalf - 0.5L) / Scale
                                       : First - 0.5L - Half + (NewHalf + 0.5L) / Scale;
    return Centre + Offset / CellsPerUnit;
}

// A region as a picture's text gives it: "RE,IM,WIDTH" as --region reads it, or as pictures of earlier
// versions gave it, "centre RE+IMi width WIDTH" (RE-IMi for a negative imaginary part), with 17 digits.
std::optional<TRegion> RegionOfText(std::string_view Text) {
    if (!TakePrefix(Text, "centre ")) return ParseRegion(Text);
    TRegion Region;
    const char* End = Text.data() + Text.size();
    auto Parsed = std::from_chars(Text.data(), End, Region.CentreRe);
    if (Parsed.ec != std::errc() || Parsed.ptr == End || (*Parsed.ptr != '+' && *Parsed.ptr != '-'))
        return std::nullopt;
    const char* Im = Parsed.ptr + (*Parsed.ptr == '+' ? 1 : 0);
    Parsed = std::from_chars(Im, End, Region.CentreIm);
    std::string_view Rest(Parsed.ptr, std::size_t(End - Parsed.ptr));
    if (Parsed.ec != std::errc() || !TakePrefix(Rest, "i width ")) return std::nullopt;
    Parsed = std::from_chars(Rest.data(), Rest.data() + Rest.size(), Region.Width);
    if (Parsed.ec != std::errc() || Parsed.ptr != Rest.data() + Rest.size() || !(Region.Width > 0))
        return std::nullopt;
    return Region;
}

} // namespace

std::string FramingText(const TPictureSize& Size, TOrientation Orientation, const TRegion& Region) {
    return std::to_string(Size.Width) + "x" + std::to_string(Size.Height) + " " +
           OrientationName(Orientation) + ", region " + FormatRegion(Region);
}

TPictureFraming FramingOfDescription(std::string_view Text) {
    const std::string_view Whole = Text;
    const auto NotAFraming = [&] {
        return EValueError("the picture's text does not describe a framing of solvane-render (\"" +
                           std::string(Whole.substr(0, 120)) + (Whole.size() > 120 ? "...\")" : "\")"));
    };
    TPictureFraming Framing;
    std::optional<std::int32_t> Width, Height;
    std::optional<TRegion> Region;
    if (!TakePrefix(Text, "solvane-render: ") || !(Width = TakeWholeNumber(Text)) || !TakePrefix(Text, "x") ||
        !(Height = TakeWholeNumber(Text)) || !TakePrefix(Text, " ") || *Width < 1 || *Height < 1)
        throw NotAFraming();
    Framing.Size = {*Width, *Height};
    const std::size_t Comma = Text.find(", region ");
    const std::optional<TOrientation> Orientation = ValueNamed(OrientationNames, Text.substr(0, Comma));
    if (Comma == std::string_view::npos || !Orientation) throw NotAFraming();
    Framing.Orientation = *Orientation;
    Text.remove_prefix(Comma + 9);
    const std::size_t End = Text.find(", limit ");
    if (End == std::string_view::npos) throw NotAFraming();
    if (!(Region = RegionOfText(Text.substr(0, End)))) throw NotAFraming();
    Framing.Region = *Region;
    // The precision is named after the runs ("..., 1000 batches of 100000 candidates, double precision").
    const std::size_t Named = Text.find(" precision");
    const std::size_t Before = Named == std::string_view::npos ? Named : Text.rfind(", ", Named);
    const std::optional<TPrecision> Precision =
        Before == std::string_view::npos
            ? std::nullopt
            : ValueNamed(PrecisionNames, Text.substr(Before + 2, Named - Before - 2));
    if (!Precision) throw NotAFraming();
    Framing.Precision = *Precision;
    return Framing;
}

TPixelBox ParsePixelBox(std::string_view Text) {
    const std::string_view Whole = Text;
    std::optional<std::int32_t> Numbers[4];
    for (int I = 0; I < 4; ++I) {
        if ((I > 0 && !TakePrefix(Text, ",")) || !(Numbers[I] = TakeWholeNumber(Text)))
            throw EValueError("\"" + std::string(Whole) +
                              "\" is not a box of pixels; write its corners X0,Y0,X1,Y1 (the top left pixel, "
                              "then the column and row just past the box), e.g. 100,50,420,230");
    }
    if (!Text.empty())
        throw EValueError("\"" + std::string(Whole) + "\" is not a box of pixels; write X0,Y0,X1,Y1");
    const TPixelBox Box{*Numbers[0], *Numbers[1], *Numbers[2], *Numbers[3]};
    if (Box.X0 >= Box.X1 || Box.Y0 >= Box.Y1)
        throw EValueError("\"" + std::string(Whole) +
                          "\": a box of pixels needs X0 < X1 and Y0 < Y1 (its top left corner, then its "
                          "bottom right one)");
    return Box;
}

TPictureFraming FramingOfBox(const TPictureFraming& Picture, const TPixelBox& Box, std::int32_t Width) {
    const TPictureSize Size = Picture.Size;
    if (Box.X1 > Size.Width || Box.Y1 > Size.Height)
        throw EValueError("the box " + std::to_string(Box.X0) + "," + std::to_string(Box.Y0) + "," +
                          std::to_string(Box.X1) + "," + std::to_string(Box.Y1) + " goes beyond the " +
                          std::to_string(Size.Width) + "x" + std::to_string(Size.Height) +
                          " picture (the whole picture is 0,0," + std::to_string(Size.Width) + "," +
                          std::to_string(Size.Height) + ")");
    const std::int64_t BoxWidth = Box.X1 - Box.X0;
    const std::int64_t BoxHeight = Box.Y1 - Box.Y0;
    const std::int64_t NewWidth = Width > 0 ? Width : BoxWidth;
    // The height that keeps the box's proportions, to the nearest pixel (halves up).
    const std::int64_t NewHeight =
        std::max<std::int64_t>(1, (2 * BoxHeight * NewWidth + BoxWidth) / (2 * BoxWidth));
    if (NewHeight > 0x7FFFFFFF)
        throw EValueError("a picture " + std::to_string(NewWidth) + " pixels wide of that box would be " +
                          std::to_string(NewHeight) + " pixels high, more than 2147483647");

    TPictureFraming Framing = Picture;
    Framing.Size = {std::int32_t(NewWidth), std::int32_t(NewHeight)};
    // The width across the shorter side: the picture's, times the new shorter side in picture pixels over
    // the picture's shorter side, a ratio of whole numbers rounded once (exactly 1 for the whole picture).
    const std::int64_t Shorter = std::min(Size.Width, Size.Height);
    const std::int64_t NewShorter = std::min(NewWidth, NewHeight);
    Framing.Region.Width =
        Picture.Region.Width * ((long double)(NewShorter * BoxWidth) / (long double)(NewWidth * Shorter));

    // The cells per unit of the picture, as the renderer computes them, and the new pixels per picture pixel.
    const long double CellsPerUnit = (long double)Shorter / Picture.Region.Width;
    const long double Scale = (long double)NewWidth / (long double)BoxWidth;
    const std::int32_t NewW = Framing.Size.Width, NewH = Framing.Size.Height;
    if (Picture.Orientation == TOrientation::Portrait) {
        // The real axis runs down the rows, the imaginary axis across the columns, both rising.
        Framing.Region.CentreRe = BoxCentre(Picture.Region.CentreRe, CellsPerUnit, Box.Y0, Box.Y1 - Box.Y0,
                                            Size.Height, NewH, Scale, false);
        Framing.Region.CentreIm = BoxCentre(Picture.Region.CentreIm, CellsPerUnit, Box.X0, Box.X1 - Box.X0,
                                            Size.Width, NewW, Scale, false);
    } else {
        // The real axis runs across, rising; the imaginary axis up, so it falls down the rows.
        Framing.Region.CentreRe = BoxCentre(Picture.Region.CentreRe, CellsPerUnit, Box.X0, Box.X1 - Box.X0,
                                            Size.Width, NewW, Scale, false);
        Framing.Region.CentreIm = BoxCentre(Picture.Region.CentreIm, CellsPerUnit, Box.Y0, Box.Y1 - Box.Y0,
                                            Size.Height, NewH, Scale, true);
    }
    return Framing;
}

std::string FramingOptions(const TPictureFraming& Framing) {
    return "--size " + std::to_string(Framing.Size.Width) + "x" + std::to_string(Framing.Size.Height) +
           (Framing.Orientation == TOrientation::Landscape ? " --landscape" : "") +
           " --region=" + FormatRegion(Framing.Region);
}

} // namespace solvane
