#pragma once

#include "cli/run/region.h"
#include "render/core/orbit_filter.h"
#include "render/core/picture_orientation.h"
#include "render/tone/tone_curve.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace solvane {

// An option value that cannot be used. The message quotes the text and says what was expected, e.g.
// "7680y4320" is not a picture size; write WIDTHxHEIGHT, e.g. 7680x4320.
class EValueError : public std::runtime_error {
public:
    explicit EValueError(const std::string& Message) : std::runtime_error(Message) {}
};

// "7680x4320" or "7680X4320": width and height, each 1 .. 2^31 - 1.
TPictureSize ParsePictureSize(std::string_view Text);

// A number of candidates: a whole number, written plainly ("100000"), with an exponent ("2e9", "2.5E6") or a
// suffix k/K (10^3), M (10^6), G (10^9), T (10^12) ("500M", "1.5G", "250k"). Read exactly in decimal, so
// "1.1G" is 1100000000. Refused: 0, negative numbers, fractions of a candidate ("1.5"), anything beyond
// 2^64 - 1, and anything else that is not such a number.
std::uint64_t ParseSampleCount(std::string_view Text);

// Whole batches of BatchSize candidates for Samples candidates, rounded up; correct up to Samples = 2^64 - 1.
std::uint64_t BatchesForSamples(std::uint64_t Samples, std::uint64_t BatchSize) noexcept;

// A seed: a whole number from 0 to 2^64 - 1 in decimal digits ("18446744073709551615"). Refused: a sign,
// blanks, fractions, exponents and anything above 2^64 - 1 (no wrapping, no clamping).
std::uint64_t ParseSeed(std::string_view Text);

// A duration: whole seconds ("45"), or hours, minutes and seconds with units in that order, each at most
// once ("2h", "30m", "90s", "1h30m", "1h0m15s"). Must be longer than 0.
std::chrono::seconds ParseDuration(std::string_view Text);

// "RE,IM,WIDTH": the region's centre and its width in the plane (blanks around the numbers are allowed).
// Finite numbers, width above 0. Read in extended precision.
TRegion ParseRegion(std::string_view Text);

// "-0.5,0,3.3333333333333333333": Region as ParseRegion reads it, each number in the fewest digits that read
// back to exactly the same extended-precision value, so that the text gives the same region, bit for bit.
std::string FormatRegion(const TRegion& Region);

// "linear", "sqrt", "log" or "gamma=G" with G a finite number above 0.
TToneCurve ParseToneCurve(std::string_view Text);

// A clip percentile above 0 and at most 100, with or without a trailing "%".
double ParseClipPercentile(std::string_view Text);

// A black point percentile: at least 0 (none) and below 100, with or without a trailing "%".
double ParseBlackPercentile(std::string_view Text);

// "LO:HI": a range of escape steps, each end a whole number from 0 to 2^31 - 1, LO <= HI; either end may be
// left out for an open end (":200", "1000:", ":").
TEscapeRange ParseEscapeRange(std::string_view Text);

// "20:200", ":200", "1000:": Range as ParseEscapeRange reads it (an end at 0 or at 2^31 - 1 left out).
std::string EscapeRangeText(const TEscapeRange& Range);

// "NAME=LO:HI" with NAME red, green or blue: sets that channel's range in Filter. A channel already given a
// range is refused.
void ParseChannelRange(std::string_view Text, TOrbitFilter& Filter);

// "min escape 10, red 20:200, blue 1000:": what Filter filters, "" for the default filter.
std::string OrbitFilterText(const TOrbitFilter& Filter);

// ---------------------------------------------------------------------------------------------------------
// The progress line.
// ---------------------------------------------------------------------------------------------------------
struct TProgress {
    double Fraction = 0;            // of the work done, 0 .. 1
    double CandidatesPerSecond = 0; // the current rate
    std::chrono::seconds Elapsed{0};
    std::optional<std::chrono::seconds> Remaining; // none while unknown
};

// " 42% [########............] 12.3M cand/s  0:12:34  ETA 0:17:02", exactly Width characters when the bar
// fits (at least 4 columns of it); otherwise without the bar, then without the ETA, then without the elapsed
// time, and cut to Width if it still does not fit. The percentage and bar are rounded down, so 100% shows
// only when the work is done.
std::string FormatProgressLine(const TProgress& Progress, std::size_t Width);

// "950", "12.3k", "4.6M", "1.2G", "3.0T": a rate or count in at most 6 characters below 10^15.
std::string FormatQuantity(double Value);

// "0:05", "12:34", "1:02:03", "27:00:00": minutes and seconds, with hours in front from one hour on.
std::string FormatDuration(std::chrono::seconds Duration);

} // namespace solvane
