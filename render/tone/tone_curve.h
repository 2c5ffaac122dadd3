#pragma once

#include "render/core/picture_orientation.h"
#include "render/counts/count_totals.h"
#include "render/tone/color32.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace solvane {

// How counts become brightness. Each channel is toned on its own: its black level (Black: the smallest count,
// or the black point below) and everything below give level 0, its top count (Top: the largest count, or the
// clip percentile below) and everything above give full scale FS (255 for 8 bits, 65535 for 16). With
// D = clamp(Count, Black, Top) - Black and R = Top - Black:
//   Linear: round(D * Scale), Scale = FS / R rounded to float (R of 0 or 1 taken as 1), the product in
//           extended precision, ties to even. For 8 bits this is the window's stretch exactly.
//   Sqrt:   FS * sqrt(D / R)
//   Log:    FS * log(1 + D / U) / log(1 + R / U), U the count unit below (1 for plain counts)
//   Gamma:  FS * (D / R)^(1 / G), G > 0. Gamma 2 is Sqrt; larger G lifts the faint cells further.
//   Eq:     histogram equalisation: FS * F(D), F(D) the share of the channel's N cells with D >= 1 whose D is
//           at most this one (the cumulative distribution of the counts above the black point, those
//           clipped at Top among them); D = 0 is level 0. Each level then holds about as many cells as any
//           other, whatever the counts' spread.
// The last four round to the nearest level, ties to even: level v begins at the first count whose exact
// curve value reaches v - 1/2 (for Sqrt and Eq computed exactly in integers, for Log and Gamma in extended
// precision; Eq's level v begins at the K-th smallest D >= 1, K the least number of cells with 2 FS K >
// (2v - 1) N, or = with v even). A channel whose counts are all equal is black.
enum class TToneCurveKind { Linear, Sqrt, Log, Gamma, Eq };

struct TToneCurve {
    TToneCurveKind Kind = TToneCurveKind::Linear;
    double Gamma = 1.0; // the parameter of the curve that takes one (Gamma)

    friend bool operator==(const TToneCurve&, const TToneCurve&) = default;
};

// The one table of the tone curves, in the order of TToneCurveKind: each curve's name (on the command line,
// in a counts file and in a picture's text) and whether it takes a parameter (written name=P; the parameter
// is TToneCurve::Gamma). How each curve places its level starts and estimates a level is written in
// tone_curve.cpp in switches over the kind with no default case, so that a curve added to the kind and this
// table without them does not compile: no curve falls through to another's formula.
struct TToneCurveEntry {
    TToneCurveKind Value;
    const char* Text;
    bool TakesParameter;
};
inline constexpr TToneCurveEntry ToneCurves[] = {{TToneCurveKind::Linear, "linear", false},
                                                 {TToneCurveKind::Sqrt, "sqrt", false},
                                                 {TToneCurveKind::Log, "log", false},
                                                 {TToneCurveKind::Gamma, "gamma", true},
                                                 {TToneCurveKind::Eq, "eq", false}};
static_assert(
    [] {
        for (std::size_t I = 0; I < std::size(ToneCurves); ++I)
            if (static_cast<std::size_t>(ToneCurves[I].Value) != I) return false;
        return true;
    }(),
    "ToneCurves lists every curve once, in the order of TToneCurveKind");

// The curve's entry in ToneCurves.
constexpr const TToneCurveEntry& ToneCurveEntry(TToneCurveKind Kind) noexcept {
    return ToneCurves[static_cast<std::size_t>(Kind)];
}

// The curve's name, with "=P" for the parameter, P in the shortest form that reads back as the same double:
// "linear", "sqrt", "log" or "gamma=2.2".
std::string ToneCurveName(const TToneCurve& Curve);

// Black and top levels fixed by the caller instead of found from the percentiles: for each channel (R, G, B)
// a count per uniformly drawn candidate, so that the same levels fit a run of any length. The counts they
// stand for are Level x Candidates x CountUnit, rounded to the nearest whole count, ties to even; the rest
// of the mapping is as with levels found from percentiles (the black level at least the smallest count, the
// top at least the black level). A sequence of pictures toned with levels that change slowly does not
// flicker where each picture's own percentiles would.
struct TToneLevels {
    bool Given = false;
    std::array<double, 3> Black = {0, 0, 0};
    std::array<double, 3> Top = {0, 0, 0};

    friend bool operator==(const TToneLevels&, const TToneLevels&) = default;
};

struct TToneSettings {
    TToneCurve Curve;
    int Depth = 8; // bits per channel: 8 or 16
    // The clip: counts above the ClipPercentile-th percentile of a channel's non-zero counts (nearest rank:
    // the smallest count that at least that share of the non-zero cells do not exceed) saturate. 100 clips
    // nothing. Zero cells are left out so that the empty margins of a picture do not decide the clip.
    double ClipPercentile = 100.0;
    TOrientation Orientation = TOrientation::Portrait;
    // The black point: counts up to the BlackPercentile-th percentile of a channel's non-zero counts (nearest
    // rank, as the clip) give level 0, and the curve starts there, so that a faint even floor of counts
    // under the figure turns black while everything above it keeps the curve's whole range. 0 sets no black
    // point (the smallest count is black). 0 <= BlackPercentile < ClipPercentile. When the black point and
    // the clip fall on the same count, the counts above it give full scale.
    double BlackPercentile = 0.0;
    // The counts one uniformly drawn candidate's point adds: 1, or for weighted counts the number of their
    // units it makes (2^UnitBits). Only the log curve needs it: the others, the clip and the black point
    // depend on ratios of counts alone, so scaling every count leaves them unchanged; the log curve's
    // 1 + D is taken in candidates, 1 + D / U, so weighted counts tone as the uniform counts they estimate.
    double CountUnit = 1.0;
    // Fixed levels in place of the clip and black percentiles, and the candidates the counts come from,
    // which turn them into counts.
    TToneLevels Levels{};
    double Candidates = 0;
};

// The settings in words, for the text of a picture: "curve sqrt, clip 99.9, black 25, 8 bits"; with fixed
// levels "curve sqrt, black level 1e-05,2e-05,3e-05, top level 0.01,0.02,0.03 per candidate, 8 bits".
std::string ToneSettingsText(const TToneSettings& Settings);

// Levels of the three channels as "R,G,B", each in the shortest form that reads back as the same double.
std::string LevelsText(const std::array<double, 3>& Levels);

// The count a fixed level (per candidate) stands for: Level x Candidates x CountUnit rounded to the nearest
// whole count, ties to even, at most 2^64 - 1.
std::uint64_t LevelCount(double Level, double Candidates, double CountUnit) noexcept;

// A percentile in the shortest form that reads back as the same double: "99.9", "20", "0.001".
std::string PercentileText(double Percentile);

// The look of a poster when no tone option is given: the sqrt curve, clipped at the 99.9th percentile, black
// up to the 25th. The plain min-max stretch (the defaults of TToneSettings, the window's stretch) leaves
// most pictures nearly black, because a few hot cells on the real axis set the top; the clip gives the
// rest of the counts the range, the sqrt curve lifts the faint filaments, and the black point turns the
// faint even floor that the first points of the orbits lay under the whole figure black. Measured on
// whole-figure and zoomed framings at limits 300 and 5000 (see the README).
TToneSettings PosterToneSettings();

// What the tone mapping found in one channel of the totals.
struct TChannelRange {
    std::uint64_t Min = 0;   // the smallest count
    std::uint64_t Max = 0;   // the largest count
    std::uint64_t Black = 0; // counts from here down give level 0: Min, or the black point
    std::uint64_t Top = 0;   // counts from here up give full scale: Max, or the clip percentile
};

// The clip percentile of each channel (R, G, B) of Totals: the nearest-rank Percentile-th percentile of the
// channel's non-zero counts, i.e. the smallest count C such that at least Percentile % of the non-zero cells
// have counts <= C; 0 for a channel whose counts are all 0. 0 < Percentile <= 100, taken to 7 decimals. Found
// with a few passes of 2^16-bucket histograms that narrow down the range the answer lies in (two passes for
// counts below 2^32), so the totals are only read, never copied or sorted.
std::array<std::uint64_t, 3> NonZeroPercentiles(const TCountTotals& Totals, double Percentile);

// The tone mapping of one set of totals with one set of settings. Construction reads the totals once or a
// few times (ranges, percentiles) and builds small tables; the Write functions then tone any band of picture
// rows, so a picture can be produced and written band by band without ever holding it whole. The Write
// functions only read, and can run on several threads at once for different bands. The totals must outlive
// the mapper and stay unchanged while it is used.
class TToneMapper {
public:
    // Throws std::invalid_argument for a depth other than 8 or 16, a gamma that is not finite and > 0, a
    // clip percentile outside (0, 100], or a black point outside [0, clip percentile).
    TToneMapper(const TCountTotals& Totals, const TToneSettings& Settings);

    std::int32_t PictureWidth() const noexcept { return FPicture.Width; }
    std::int32_t PictureHeight() const noexcept { return FPicture.Height; }
    int Depth() const noexcept { return FSettings.Depth; }
    const TToneSettings& Settings() const noexcept { return FSettings; }
    // Bytes of one picture row of WriteRgbRows: width * 3 * depth / 8.
    std::size_t RowBytes() const noexcept;
    const TChannelRange& Range(int Channel) const noexcept { return FChannels[Channel].Range; }

    // Picture rows FirstRow .. FirstRow + RowCount - 1 (in range) as interleaved R, G, B samples, RowBytes()
    // from one row to the next: bytes for 8 bits, std::uint16_t in the machine's byte order for 16.
    void WriteRgbRows(std::int32_t FirstRow, std::int32_t RowCount, void* Out) const;
    // The same rows, written straightforwardly cell by cell through Level.
    void WriteRgbRowsReference(std::int32_t FirstRow, std::int32_t RowCount, void* Out) const;
    // The same rows as the window's opaque 32-bit pixels (bytes B, G, R, 255 in memory), PictureWidth() words
    // a row. Needs 8 bits (std::logic_error otherwise).
    void WriteBgraRows(std::int32_t FirstRow, std::int32_t RowCount, TColor32* Out) const;

    // The level of Count in channel Channel, computed straightforwardly (the definition above).
    std::uint32_t Level(int Channel, std::uint64_t Count) const noexcept;
    // The same level by the route WriteRgbRows takes.
    std::uint32_t FastLevel(int Channel, std::uint64_t Count) const noexcept;

    // Where level V (1 <= V <= full scale) of a Sqrt, Log or Gamma channel begins: the smallest D = count -
    // Black that reaches it (more than Top - Min when the level is never reached). For tests.
    std::uint64_t LevelStart(int Channel, std::uint32_t V) const noexcept;

private:
    // One channel's curve, ready to evaluate.
    struct TChannel {
        TChannelRange Range;
        std::uint64_t Span = 0; // R = Top - Black
        float Scale = 0;        // Linear
        // Sqrt, Log, Gamma: Starts[V] is where level V begins (Starts[0] = 0); Small[D] the level of each D
        // below Small.size(); Guess the factor of the estimate the fast route starts from.
        std::vector<std::uint64_t> Starts;
        std::vector<std::uint16_t> Small;
        double Guess = 0;
    };

    // The curve's shape at X in double, before its scale: sqrt(X), log(1 + X / U), X^(1 / G) (and X for the
    // linear curve, which is scaled by Scale instead): the estimate of a level is Guess * CurveShape(D).
    double CurveShape(double X) const noexcept;
    // The difference at which the exact curve reaches Y (0 <= Y <= 1) on a span of Span, in extended
    // precision (LogSpan = log(1 + Span / Unit)): where the log and gamma curves' levels begin (the sqrt
    // curve's starts are computed exactly in integers, the linear curve has none).
    long double CurveInverse(long double Y, long double Span, long double Unit,
                             long double LogSpan) const noexcept;
    void BuildChannel(TChannel& C, int Channel) const;
    // Eq's level starts of channel Channel, from the ranks of its counts.
    void EqualisedStarts(TChannel& C, int Channel) const;
    std::uint32_t LevelOfDifference(const TChannel& C, std::uint64_t D) const noexcept;
    std::uint32_t FastLevelOfDifference(const TChannel& C, std::uint64_t D) const noexcept;
    template <class TStore> void WriteRows(std::int32_t FirstRow, std::int32_t RowCount, TStore Store) const;

    const TCountTotals& FTotals;
    TToneSettings FSettings;
    TPictureSize FPicture;
    std::uint32_t FFullScale;
    TChannel FChannels[3];
};

} // namespace solvane
