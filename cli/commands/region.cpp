#include "cli/commands/region.h"

#include "cli/formats/picture_framing.h"
#include "cli/formats/picture_output.h"
#include "cli/run/poster_renderer.h"

#include <cstdio>

namespace solvane {

int RegionCommand(const TRegionPlan& Plan) {
    const TPictureFraming Picture = FramingOfDescription(ReadPictureDescription(Plan.Picture));
    const TPictureFraming Framing = FramingOfBox(Picture, Plan.Box, Plan.Width);
    RequireResolvableRegion(Framing.Region, Framing.Size.Width, Framing.Size.Height, Framing.Precision);
    std::printf("%s\n", FramingOptions(Framing).c_str());
    return 0;
}

} // namespace solvane
