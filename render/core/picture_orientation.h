#pragma once

#include <cstdint>

namespace solvane {

// How a count map (cell (X, Y): X along the real axis, Y along the imaginary axis) lies in a picture.
//   Portrait:  the window's way. Picture row R = map X (the real axis runs down), picture column C = map Y
//              (the imaginary axis runs across); the picture is the map's transpose, width = map height.
//   Landscape: the real axis runs across, increasing to the right, the imaginary axis up. Picture row R =
//              map Y = MapHeight - 1 - R, picture column C = map X; width = map width.
enum class TOrientation { Portrait, Landscape };

struct TPictureSize {
    std::int32_t Width;
    std::int32_t Height;

    friend bool operator==(const TPictureSize&, const TPictureSize&) = default;
};

// The picture a MapWidth x MapHeight map gives in that orientation.
constexpr TPictureSize PictureSizeOf(std::int32_t MapWidth, std::int32_t MapHeight,
                                     TOrientation Orientation) noexcept {
    return Orientation == TOrientation::Portrait ? TPictureSize{MapHeight, MapWidth}
                                                 : TPictureSize{MapWidth, MapHeight};
}

// The map that gives a PictureWidth x PictureHeight picture in that orientation (map width, then height).
constexpr TPictureSize MapSizeOf(std::int32_t PictureWidth, std::int32_t PictureHeight,
                                 TOrientation Orientation) noexcept {
    return PictureSizeOf(PictureWidth, PictureHeight, Orientation); // the mapping is its own inverse
}

// The map cell shown at picture row Row, column Column (both in range) of a map MapHeight cells high.
struct TMapCell {
    std::int32_t X;
    std::int32_t Y;
};
constexpr TMapCell MapCellOf(std::int32_t Row, std::int32_t Column, std::int32_t MapHeight,
                             TOrientation Orientation) noexcept {
    return Orientation == TOrientation::Portrait ? TMapCell{Row, Column}
                                                 : TMapCell{Column, MapHeight - 1 - Row};
}

} // namespace solvane
