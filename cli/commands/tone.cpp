#include "cli/commands/tone.h"

#include "cli/commands/command_files.h"
#include "cli/formats/counts_file.h"
#include "cli/formats/run_picture.h"

#include <cstdio>

namespace solvane {

int ToneCommand(const TTonePlan& Plan) {
    TCountsHeader Header = ReadCountsHeader(Plan.Input);
    const TPictureLook Look = LookFor(Plan.Tone, Plan.ToneGiven, Header.Look);
    RequireWritable(Plan.Picture, "picture");
    SayLookTaken(Plan.Input, Look, Plan.ToneGiven, Header.Look);
    const TCountTotals Totals = ReadCountsFile(Plan.Input, Header);
    Header.Look = Look;
    WritePictureOf(Plan, Header, Totals);
    if (!Plan.Quiet)
        std::fprintf(stderr, "solvane-render: wrote %s (%s) from %s\n", Plan.Picture.c_str(),
                     ToneSettingsText(PictureToneOf(Plan, Header)).c_str(), Plan.Input.c_str());
    return 0;
}

} // namespace solvane
