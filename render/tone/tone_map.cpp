#include "render/tone/tone_map.h"

#include <cmath>
#include <stdexcept>

namespace solvane {

TChannelStretch MakeChannelStretch(std::uint32_t Min, std::uint32_t Max) noexcept {
    std::int64_t Range = std::int64_t{Max} - std::int64_t{Min};
    if (Range == 0 || Range == 1) Range = 1;
    return {Min, static_cast<float>(255.0L / static_cast<long double>(Range))};
}

std::uint32_t StretchCount(std::uint32_t Count, const TChannelStretch& Stretch) noexcept {
    const std::uint32_t Difference = Count - Stretch.Min;
    return static_cast<std::uint32_t>(
        std::lrint(static_cast<long double>(Difference) * static_cast<long double>(Stretch.Scale)));
}

void RequireTransposedPicture(const TRGBCardinalMap& CountMap, std::int32_t PixelWidth,
                              std::int32_t PixelHeight) {
    if (PixelWidth != CountMap.Height() || PixelHeight != CountMap.Width())
        throw std::invalid_argument("the picture must be the transpose of the count map");
}

void ToneMapReference(const TRGBCardinalMap& CountMap, TColor32* Pixels, std::int32_t PixelWidth,
                      std::int32_t PixelHeight) {
    RequireTransposedPicture(CountMap, PixelWidth, PixelHeight);
    if (CountMap.Empty()) return;
    const std::int32_t W = CountMap.Width();
    const std::int32_t H = CountMap.Height();

    const TRGBCardinal* Bits = CountMap.Bits();
    const std::size_t Cells = std::size_t(W) * std::size_t(H);
    TRGBCardinal Min = Bits[0];
    TRGBCardinal Max = Bits[0];
    for (std::size_t I = 1; I < Cells; ++I) {
        const TRGBCardinal& Cell = Bits[I];
        if (Cell.R < Min.R)
            Min.R = Cell.R;
        else if (Cell.R > Max.R)
            Max.R = Cell.R;
        if (Cell.G < Min.G)
            Min.G = Cell.G;
        else if (Cell.G > Max.G)
            Max.G = Cell.G;
        if (Cell.B < Min.B)
            Min.B = Cell.B;
        else if (Cell.B > Max.B)
            Max.B = Cell.B;
    }

    const TChannelStretch R = MakeChannelStretch(Min.R, Max.R);
    const TChannelStretch G = MakeChannelStretch(Min.G, Max.G);
    const TChannelStretch B = MakeChannelStretch(Min.B, Max.B);

    for (std::int32_t Y = 0; Y < H; ++Y) {
        for (std::int32_t X = 0; X < W; ++X) {
            const TRGBCardinal& Cell = Bits[std::size_t(X) + std::size_t(Y) * std::size_t(W)];
            Pixels[std::size_t(X) * std::size_t(PixelWidth) + std::size_t(Y)] =
                Color32(StretchCount(Cell.R, R), StretchCount(Cell.G, G), StretchCount(Cell.B, B));
        }
    }
}

} // namespace solvane
