#pragma once

// The keyframes of an animation and what each frame between them shows: the text file that lists them (its
// format is described in docs/animation-format.md), and the interpolation between two keys.

#include "cli/run/region.h"
#include "render/core/orbit_filter.h"
#include "render/tone/tone_curve.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace solvane {

// How a segment between two keys runs: Smooth starts and ends at rest (3t^2 - 2t^3, so the motion slows into
// every key), Linear at one pace throughout (in the log of the width and limit, see FrameBetween).
enum class TEase { Smooth, Linear };

// What one frame shows. Curve, clip and black point left unset are the animation's own.
struct TFrameView {
    TRegion Region;
    std::int32_t Limit = 5000;
    TOrbitFilter Filter;
    std::optional<TToneCurve> Curve;
    std::optional<double> Clip;
    std::optional<double> Black;

    friend bool operator==(const TFrameView&, const TFrameView&) = default;
};

// One key: the frame it falls on and what that frame shows. A key gives only what changes; the rest is the
// previous key's.
struct TKeyframe {
    std::int64_t Frame = 0;
    TFrameView Shows;
    TEase Ease = TEase::Smooth; // of the segment from this key to the next
};

// The keys of Text, a keyframe file, with times in seconds turned into frames at FramesPerSecond. Throws
// EValueError naming the line for anything wrong: an unknown word, a malformed value, keys out of order or
// on the same frame, a first key without a region, fewer than one key.
std::vector<TKeyframe> ReadKeyframes(std::string_view Text, double FramesPerSecond);

// The eased position of T (0 .. 1) along a segment.
long double Eased(TEase Ease, long double T) noexcept;

// The region at S (0 .. 1, eased) between A and B: the width goes geometrically (its log linearly), Wa
// (Wb / Wa)^S, and the centre so that the point of the plane that lies at the same place on the screen in A
// and in B stays there all along (the zoom's fixed point: the screen position of z is (z - centre) / width).
// That point is p = (Ca Wb - Cb Wa) / (Wb - Wa), and keeping (p - C(S)) / W(S) fixed gives
//     C(S) = Ca + (Cb - Ca) (W(S) - Wa) / (Wb - Wa) = Ca + (Cb - Ca) expm1(S L) / expm1(L), L = ln(Wb / Wa),
// which for equal widths (a pan: no fixed point) is the straight line Ca + (Cb - Ca) S.
TRegion RegionBetween(const TRegion& A, const TRegion& B, long double S) noexcept;

// The iteration limit at S between A and B: geometric, as the width, rounded to the nearest whole number.
std::int32_t LimitBetween(std::int32_t A, std::int32_t B, long double S) noexcept;

// What Frame shows (0 <= Frame <= the last key's frame). A frame on a key shows the key exactly; between
// keys, each segment is eased by its first key's ease, the region and limit are interpolated as above, the
// clip and black point linearly, and the curve and the orbit filter are the first key's.
TFrameView FrameBetween(const std::vector<TKeyframe>& Keys, std::int64_t Frame);

// The seed of frame Frame of a sequence with seed Seed: SplitMix64's output for the state Seed + (Frame + 1)
// * 0x9E3779B97F4A7C15, so that neighbouring frames and neighbouring sequence seeds give unrelated seeds.
std::uint64_t FrameSeed(std::uint64_t Seed, std::int64_t Frame) noexcept;

} // namespace solvane
