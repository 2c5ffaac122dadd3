#pragma once

#include "cli/run/region.h"
#include "render/core/picture_orientation.h"
#include "render/core/precision.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace solvane {

// What frames a poster: its size in pixels, its orientation and its region of the plane, and the precision
// its cells were placed in (which bounds how narrow a region can be).
struct TPictureFraming {
    TPictureSize Size{0, 0};
    TOrientation Orientation = TOrientation::Portrait;
    TRegion Region;
    TPrecision Precision = TPrecision::Extended;

    friend bool operator==(const TPictureFraming&, const TPictureFraming&) = default;
};

// "1920x1080 portrait, region -0.5,0,3.3333333333333333333": how a picture's text begins to describe its
// framing (after "solvane-render: "), the region in as many digits as give it back exactly. The precision
// follows later in the text, as "extended precision" or "double precision".
std::string FramingText(const TPictureSize& Size, TOrientation Orientation, const TRegion& Region);

// The framing in a picture's text as solvane-render writes it ("solvane-render: 1920x1080 portrait, region
// RE,IM,WIDTH, limit ..., extended precision..."). Throws EValueError when the text does not describe one.
TPictureFraming FramingOfDescription(std::string_view Text);

// A box of a picture's pixels by its corners, as an image viewer gives a selection: the columns X0 .. X1 - 1
// and the rows Y0 .. Y1 - 1, counted from the top left pixel (0, 0); the whole of a W x H picture is
// 0,0,W,H.
struct TPixelBox {
    std::int32_t X0 = 0, Y0 = 0, X1 = 0, Y1 = 0;
};

// "X0,Y0,X1,Y1": four whole numbers from 0 to 2^31 - 1 with X0 < X1 and Y0 < Y1. Throws EValueError.
TPixelBox ParsePixelBox(std::string_view Text);

// The framing of a picture Width pixels wide that shows Box of Picture, in its orientation and precision:
// its pixel edges fall on the box's (Width a multiple of the box's width: on whole fractions of its pixels),
// its height keeps the box's proportions (rounded to the nearest pixel, the extra or missing part shared
// evenly above and below); Width 0 keeps the picture's own scale, the box's width. A box of the whole picture
// at its own scale gives back the picture's framing exactly, and a part of it at that scale cells that are
// the picture's, cell for cell. Throws EValueError for a box beyond the picture or a size beyond 2^31 - 1.
TPictureFraming FramingOfBox(const TPictureFraming& Picture, const TPixelBox& Box, std::int32_t Width = 0);

// "--size 480x270 --landscape --region=-0.7,0.1,0.5": the options that give Framing to a new run (the
// portrait orientation is the default and needs none; the region's "=" keeps a leading minus sign its own).
std::string FramingOptions(const TPictureFraming& Framing);

} // namespace solvane
