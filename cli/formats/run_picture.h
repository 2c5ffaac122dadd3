#pragma once

#include "cli/formats/counts_file.h"
#include "cli/formats/picture_output.h"
#include "render/counts/count_totals.h"
#include "render/tone/tone_curve.h"

#include <string>

namespace solvane {

// The picture of a run's counts, as every command writes it.

// The tone settings of a plan for the counts of Header: its orientation, and the unit of its counts.
// The picture's settings are the header's when it has them (the commands put in those they use).
TToneSettings ToneFor(TToneSettings Tone, const TCountsHeader& Header);

// "solvane-render: 1920x1080 portrait, region -0.5,0,3.3333333333333333333, limit 5000, seed 7, 1000 batches
// of 100000 candidates, extended precision": what made a picture, with the region as --region reads it back
// exactly. A merged file names every run: "2 runs (seed 1, batches 0 to 9; seed 2, batches 0 to 2), 13
// batches of ...". A filtered run ends with its filter: "..., extended precision, min escape 20, red :200".
std::string RunDescription(const TCountsHeader& Header);

// The tone Plan's picture of Header's counts is made with. A depth kept with the counts that the picture's
// format lacks (16 bits, for a BMP) gives way to 8 bits; a depth given on the command line was checked
// against the format already.
template <class TPlanOf> TToneSettings PictureToneOf(const TPlanOf& Plan, const TCountsHeader& Header) {
    TToneSettings Tone = ToneFor(Plan.Tone, Header);
    if (!PictureDepthConflict(Plan.Format, Tone.Depth).empty()) Tone.Depth = 8;
    return Tone;
}

// Writes the picture of Header and Totals as Plan asks.
template <class TPlanOf>
void WritePictureOf(const TPlanOf& Plan, const TCountsHeader& Header, const TCountTotals& Totals) {
    WritePicture(Plan.Picture, Plan.Format, Totals, PictureToneOf(Plan, Header),
                 {RunDescription(Header), Plan.Dpi});
}

} // namespace solvane
