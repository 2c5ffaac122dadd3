#include "render/tone/tone_map_fast.h"

#include "render/tone/tone_map.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

namespace solvane {

namespace {

// ---------------------------------------------------------------------------------------------------------
// The stretch in double precision.
//
// The reference rounds (Count - Min) * Scale to the nearest integer, ties to even, with the difference (a
// 32-bit integer) and the float scale (a 24-bit significand) multiplied in extended precision, where the
// product is exact. When the difference is below 2^29, its product with the scale has at most 53 significant
// bits and is exact in double precision as well; rounding the same exact value to nearest-even (the default
// rounding mode, which cvtsd2si and cvtpd2dq use) gives the same integer. All differences of a channel are at
// most its range, so a map whose three ranges are below 2^29 takes the double route throughout; any other map
// takes the reference's own StretchCount. The results never exceed 255: the largest difference is the range
// R and R * float(255 / R) <= 255 * (1 + 2^-24) rounds to 255, so no masking is needed either.
// ---------------------------------------------------------------------------------------------------------
constexpr int ExactDifferenceBits = 29;
constexpr std::int64_t ExactInDouble = std::int64_t{1} << ExactDifferenceBits;
static_assert(ExactDifferenceBits + std::numeric_limits<float>::digits <= std::numeric_limits<double>::digits,
              "a difference below the bound times a float scale must be exact in double precision");
static_assert(ExactDifferenceBits < 31, "the double route takes differences below the bound as int32");

struct TStretches {
    TChannelStretch R, G, B;
    bool DoubleIsExact;
};

struct TCountRange {
    TRGBCardinal Min, Max;
};

TStretches MakeStretches(const TCountRange& Range) noexcept {
    const auto Below = [](std::uint32_t Min, std::uint32_t Max) {
        return std::int64_t{Max} - std::int64_t{Min} < ExactInDouble;
    };
    return {MakeChannelStretch(Range.Min.R, Range.Max.R), MakeChannelStretch(Range.Min.G, Range.Max.G),
            MakeChannelStretch(Range.Min.B, Range.Max.B),
            Below(Range.Min.R, Range.Max.R) && Below(Range.Min.G, Range.Max.G) &&
                Below(Range.Min.B, Range.Max.B)};
}

inline std::uint32_t StretchInDouble(std::uint32_t Count, const TChannelStretch& Stretch) noexcept {
    const auto Difference = static_cast<std::int32_t>(Count - Stretch.Min);
    return static_cast<std::uint32_t>(std::lrint(static_cast<double>(Difference) * Stretch.Scale));
}

inline TColor32 PixelInDouble(const TRGBCardinal& Cell, const TStretches& S) noexcept {
    return Color32(StretchInDouble(Cell.R, S.R), StretchInDouble(Cell.G, S.G), StretchInDouble(Cell.B, S.B));
}

inline TColor32 PixelAsReference(const TRGBCardinal& Cell, const TStretches& S) noexcept {
    return Color32(StretchCount(Cell.R, S.R), StretchCount(Cell.G, S.G), StretchCount(Cell.B, S.B));
}

// The map's geometry and the picture it goes to: cell (X, Y) becomes pixel X * PixelWidth + Y.
struct TPicture {
    const TRGBCardinal* Bits;
    std::size_t W, H;
    TColor32* Pixels;
    std::size_t PixelWidth;

    const TRGBCardinal& Cell(std::size_t X, std::size_t Y) const noexcept { return Bits[X + Y * W]; }
    TColor32& Pixel(std::size_t X, std::size_t Y) const noexcept { return Pixels[X * PixelWidth + Y]; }
};

// The picture is written in tiles of 64 x 64 cells. A tile reads 64 map rows and writes 64 picture rows, few
// enough pages and cache lines to stay in the address translation buffers and the cache while the tile is
// written across, and each picture row gets whole 64-byte lines. (A strip of whole map rows would write to
// every picture row, one page each, and miss the translation buffers at every write of a large picture.)
constexpr std::size_t Tile = 64;

// Calls Block(X, Y) for each whole Size x Size block of cells at (X, Y) and Cell(X, Y) for every cell outside
// the whole blocks (at the map's right and bottom edges), tile by tile. Tile is a multiple of Size. Within a
// tile, blocks go along the map rows, so that Size map rows are read straight through.
template <class TBlock, class TCell>
void ForEachBlock(const TPicture& P, std::size_t Size, TBlock Block, TCell Cell) {
    for (std::size_t Y0 = 0; Y0 < P.H; Y0 += Tile) {
        const std::size_t Y1 = std::min(P.H, Y0 + Tile);
        for (std::size_t X0 = 0; X0 < P.W; X0 += Tile) {
            const std::size_t X1 = std::min(P.W, X0 + Tile);
            for (std::size_t Y = Y0; Y < Y1; Y += Size)
                for (std::size_t X = X0; X < X1; X += Size) {
                    if (X + Size <= X1 && Y + Size <= Y1) {
                        Block(X, Y);
                        continue;
                    }
                    for (std::size_t XX = X; XX < std::min(X1, X + Size); ++XX)
                        for (std::size_t YY = Y; YY < std::min(Y1, Y + Size); ++YY)
                            Cell(XX, YY);
                }
        }
    }
}

// Writes every pixel one by one, tile by tile.
template <class TPixelOf> void WriteCells(const TPicture& P, TPixelOf PixelOf) {
    for (std::size_t Y0 = 0; Y0 < P.H; Y0 += Tile) {
        const std::size_t Y1 = std::min(P.H, Y0 + Tile);
        for (std::size_t X0 = 0; X0 < P.W; X0 += Tile) {
            const std::size_t X1 = std::min(P.W, X0 + Tile);
            for (std::size_t Y = Y0; Y < Y1; ++Y)
                for (std::size_t X = X0; X < X1; ++X)
                    P.Pixel(X, Y) = PixelOf(P.Cell(X, Y));
        }
    }
}

// ---------------------------------------------------------------------------------------------------------
// The portable path: SSE2, which every x86-64 processor has; four cells (twelve counters, three vectors) at a
// time.
// ---------------------------------------------------------------------------------------------------------
TCountRange FindRangeScalar(const TRGBCardinal* Bits, std::size_t Cells, TCountRange Range) noexcept {
    for (std::size_t I = 0; I < Cells; ++I) {
        Range.Min = {std::min(Range.Min.R, Bits[I].R), std::min(Range.Min.G, Bits[I].G),
                     std::min(Range.Min.B, Bits[I].B)};
        Range.Max = {std::max(Range.Max.R, Bits[I].R), std::max(Range.Max.G, Bits[I].G),
                     std::max(Range.Max.B, Bits[I].B)};
    }
    return Range;
}

// The counters of four cells, R0 G0 B0 R1 | G1 B1 R2 G2 | B2 R3 G3 B3; word K belongs to channel K mod 3.
struct TFourCells {
    __m128i V0, V1, V2;
};

inline TFourCells LoadFourCells(const TRGBCardinal* Cells) noexcept {
    const auto* Words = reinterpret_cast<const __m128i*>(Cells);
    return {_mm_loadu_si128(Words), _mm_loadu_si128(Words + 1), _mm_loadu_si128(Words + 2)};
}

// SSE2 compares signed words only: with the top bit flipped, signed order is the counters' unsigned order.
inline __m128i Biased(__m128i V) noexcept {
    return _mm_xor_si128(V, _mm_set1_epi32(static_cast<int>(0x80000000u)));
}
inline __m128i Select(__m128i Mask, __m128i IfSet, __m128i IfClear) noexcept {
    return _mm_or_si128(_mm_and_si128(Mask, IfSet), _mm_andnot_si128(Mask, IfClear));
}

// The smallest and largest counters: running minima and maxima per lane over the whole blocks of four cells
// (kept biased), folded into the three channels together with the cells past the last block.
TCountRange FindRangeSse2(const TRGBCardinal* Bits, std::size_t Cells) noexcept {
    const std::size_t Blocks = Cells / 4;
    if (Blocks == 0) return FindRangeScalar(Bits, Cells, {Bits[0], Bits[0]});
    TFourCells First = LoadFourCells(Bits);
    __m128i Min[3] = {Biased(First.V0), Biased(First.V1), Biased(First.V2)};
    __m128i Max[3] = {Min[0], Min[1], Min[2]};
    for (std::size_t K = 1; K < Blocks; ++K) {
        const TFourCells V = LoadFourCells(Bits + 4 * K);
        const __m128i Words[3] = {Biased(V.V0), Biased(V.V1), Biased(V.V2)};
        for (int J = 0; J < 3; ++J) {
            Min[J] = Select(_mm_cmpgt_epi32(Min[J], Words[J]), Words[J], Min[J]);
            Max[J] = Select(_mm_cmpgt_epi32(Words[J], Max[J]), Words[J], Max[J]);
        }
    }
    TRGBCardinal MinCells[4], MaxCells[4];
    for (int J = 0; J < 3; ++J) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(MinCells) + J, Biased(Min[J]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(MaxCells) + J, Biased(Max[J]));
    }
    TCountRange Range = FindRangeScalar(MinCells, 4, {MinCells[0], MaxCells[0]});
    Range = FindRangeScalar(MaxCells, 4, Range);
    return FindRangeScalar(Bits + 4 * Blocks, Cells - 4 * Blocks, Range);
}

// One channel of four cells stretched in double precision (cvtpd2dq rounds to nearest-even).
inline __m128i Stretch4(__m128i Counts, const TChannelStretch& Stretch) noexcept {
    const __m128i Difference = _mm_sub_epi32(Counts, _mm_set1_epi32(static_cast<int>(Stretch.Min)));
    const __m128d Scale = _mm_set1_pd(Stretch.Scale);
    const __m128d Low = _mm_mul_pd(_mm_cvtepi32_pd(Difference), Scale);
    const __m128d High = _mm_mul_pd(_mm_cvtepi32_pd(_mm_shuffle_epi32(Difference, 0x4E)), Scale);
    return _mm_unpacklo_epi64(_mm_cvtpd_epi32(Low), _mm_cvtpd_epi32(High));
}

// The four opaque pixels of four consecutive cells of one map row.
inline __m128i FourPixels(const TRGBCardinal* Cells, const TStretches& S) noexcept {
    const TFourCells V = LoadFourCells(Cells);
    const __m128 V0 = _mm_castsi128_ps(V.V0), V1 = _mm_castsi128_ps(V.V1), V2 = _mm_castsi128_ps(V.V2);
    // Each channel's four counters in cell order, gathered by two or three shuffles.
    const __m128 R =
        _mm_shuffle_ps(V0, _mm_shuffle_ps(V1, V2, _MM_SHUFFLE(1, 1, 2, 2)), _MM_SHUFFLE(2, 0, 3, 0));
    const __m128 G = _mm_shuffle_ps(_mm_shuffle_ps(V0, V1, _MM_SHUFFLE(0, 0, 1, 1)),
                                    _mm_shuffle_ps(V1, V2, _MM_SHUFFLE(2, 2, 3, 3)), _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 B =
        _mm_shuffle_ps(_mm_shuffle_ps(V0, V1, _MM_SHUFFLE(1, 1, 2, 2)), V2, _MM_SHUFFLE(3, 0, 2, 0));
    const __m128i Alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    return _mm_or_si128(_mm_or_si128(Alpha, _mm_slli_epi32(Stretch4(_mm_castps_si128(R), S.R), 16)),
                        _mm_or_si128(_mm_slli_epi32(Stretch4(_mm_castps_si128(G), S.G), 8),
                                     Stretch4(_mm_castps_si128(B), S.B)));
}

// Blocks of 4 x 4 cells: four map rows give four pixel vectors, transposed into four picture rows.
void WriteSse2(const TPicture& P, const TStretches& S) {
    const auto Block = [&](std::size_t X, std::size_t Y) {
        __m128i Rows[4];
        for (std::size_t K = 0; K < 4; ++K)
            Rows[K] = FourPixels(&P.Cell(X, Y + K), S);
        const __m128i T0 = _mm_unpacklo_epi32(Rows[0], Rows[1]), T1 = _mm_unpacklo_epi32(Rows[2], Rows[3]);
        const __m128i T2 = _mm_unpackhi_epi32(Rows[0], Rows[1]), T3 = _mm_unpackhi_epi32(Rows[2], Rows[3]);
        const __m128i Columns[4] = {_mm_unpacklo_epi64(T0, T1), _mm_unpackhi_epi64(T0, T1),
                                    _mm_unpacklo_epi64(T2, T3), _mm_unpackhi_epi64(T2, T3)};
        for (std::size_t K = 0; K < 4; ++K)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(&P.Pixel(X + K, Y)), Columns[K]);
    };
    const auto Cell = [&](std::size_t X, std::size_t Y) { P.Pixel(X, Y) = PixelInDouble(P.Cell(X, Y), S); };
    ForEachBlock(P, 4, Block, Cell);
}

// ---------------------------------------------------------------------------------------------------------
// The AVX2 path: eight cells (24 counters, three vectors) at a time.
// ---------------------------------------------------------------------------------------------------------

// The counters of eight cells as read from memory, R0 G0 B0 R1 ... B7, in three vectors; word K of the block
// belongs to channel K mod 3.
struct TEightCells {
    __m256i V0, V1, V2;
};

__attribute__((target("avx2"))) inline TEightCells LoadEightCells(const TRGBCardinal* Cells) noexcept {
    const auto* Words = reinterpret_cast<const __m256i*>(Cells);
    return {_mm256_loadu_si256(Words), _mm256_loadu_si256(Words + 1), _mm256_loadu_si256(Words + 2)};
}

__attribute__((target("avx2"))) TCountRange FindRangeAvx2(const TRGBCardinal* Bits,
                                                          std::size_t Cells) noexcept {
    const std::size_t Blocks = Cells / 8;
    if (Blocks == 0) return FindRangeScalar(Bits, Cells, {Bits[0], Bits[0]});
    TEightCells Min = LoadEightCells(Bits), Max = Min;
    for (std::size_t K = 1; K < Blocks; ++K) {
        const TEightCells V = LoadEightCells(Bits + 8 * K);
        Min = {_mm256_min_epu32(Min.V0, V.V0), _mm256_min_epu32(Min.V1, V.V1),
               _mm256_min_epu32(Min.V2, V.V2)};
        Max = {_mm256_max_epu32(Max.V0, V.V0), _mm256_max_epu32(Max.V1, V.V1),
               _mm256_max_epu32(Max.V2, V.V2)};
    }
    // Fold the 24 lanes into cells, then into one range together with the cells past the last block.
    alignas(32) TRGBCardinal MinCells[8], MaxCells[8];
    auto* MinWords = reinterpret_cast<__m256i*>(MinCells);
    auto* MaxWords = reinterpret_cast<__m256i*>(MaxCells);
    _mm256_store_si256(MinWords, Min.V0);
    _mm256_store_si256(MinWords + 1, Min.V1);
    _mm256_store_si256(MinWords + 2, Min.V2);
    _mm256_store_si256(MaxWords, Max.V0);
    _mm256_store_si256(MaxWords + 1, Max.V1);
    _mm256_store_si256(MaxWords + 2, Max.V2);
    TCountRange Range = FindRangeScalar(MinCells, 8, {MinCells[0], MaxCells[0]});
    Range = FindRangeScalar(MaxCells, 8, Range);
    return FindRangeScalar(Bits + 8 * Blocks, Cells - 8 * Blocks, Range);
}

// One channel of eight cells stretched: the differences to the channel's minimum, multiplied by the scale in
// double precision and rounded to nearest-even (cvtpd2dq under the default rounding mode).
__attribute__((target("avx2"))) inline __m256i Stretch8(__m256i Counts,
                                                        const TChannelStretch& Stretch) noexcept {
    const __m256i Difference = _mm256_sub_epi32(Counts, _mm256_set1_epi32(static_cast<int>(Stretch.Min)));
    const __m256d Scale = _mm256_set1_pd(Stretch.Scale);
    const __m256d Low = _mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(Difference)), Scale);
    const __m256d High = _mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(Difference, 1)), Scale);
    return _mm256_set_m128i(_mm256_cvtpd_epi32(High), _mm256_cvtpd_epi32(Low));
}

// The eight opaque pixels of eight consecutive cells of one map row.
__attribute__((target("avx2"))) inline __m256i EightPixels(const TRGBCardinal* Cells,
                                                           const TStretches& S) noexcept {
    const TEightCells V = LoadEightCells(Cells);
    // Gather each channel's eight counters (blend the lanes that hold it, then put them in cell order).
    const __m256i R =
        _mm256_permutevar8x32_epi32(_mm256_blend_epi32(_mm256_blend_epi32(V.V0, V.V1, 0x92), V.V2, 0x24),
                                    _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5));
    const __m256i G =
        _mm256_permutevar8x32_epi32(_mm256_blend_epi32(_mm256_blend_epi32(V.V0, V.V1, 0x24), V.V2, 0x49),
                                    _mm256_setr_epi32(1, 4, 7, 2, 5, 0, 3, 6));
    const __m256i B =
        _mm256_permutevar8x32_epi32(_mm256_blend_epi32(_mm256_blend_epi32(V.V0, V.V1, 0x49), V.V2, 0x92),
                                    _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7));
    const __m256i Alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    return _mm256_or_si256(_mm256_or_si256(Alpha, _mm256_slli_epi32(Stretch8(R, S.R), 16)),
                           _mm256_or_si256(_mm256_slli_epi32(Stretch8(G, S.G), 8), Stretch8(B, S.B)));
}

// Transposes eight rows of eight pixels: row K of the result holds lane K of every input row.
__attribute__((target("avx2"))) inline void Transpose8(__m256i (&Rows)[8]) noexcept {
    __m256i T[8], U[8];
    for (int K = 0; K < 8; K += 2) {
        T[K] = _mm256_unpacklo_epi32(Rows[K], Rows[K + 1]);
        T[K + 1] = _mm256_unpackhi_epi32(Rows[K], Rows[K + 1]);
    }
    for (int K = 0; K < 8; K += 4) {
        U[K] = _mm256_unpacklo_epi64(T[K], T[K + 2]);
        U[K + 1] = _mm256_unpackhi_epi64(T[K], T[K + 2]);
        U[K + 2] = _mm256_unpacklo_epi64(T[K + 1], T[K + 3]);
        U[K + 3] = _mm256_unpackhi_epi64(T[K + 1], T[K + 3]);
    }
    for (int K = 0; K < 4; ++K) {
        Rows[K] = _mm256_permute2x128_si256(U[K], U[K + 4], 0x20);
        Rows[K + 4] = _mm256_permute2x128_si256(U[K], U[K + 4], 0x31);
    }
}

// Blocks of 8 x 8 cells: eight map rows give eight pixel vectors, transposed into eight picture rows of eight
// pixels each. Cells outside whole blocks go one by one.
__attribute__((target("avx2"))) void WriteAvx2(const TPicture& P, const TStretches& S) {
    const auto Block = [&](std::size_t X, std::size_t Y) __attribute__((target("avx2"))) {
        __m256i Rows[8];
        for (std::size_t K = 0; K < 8; ++K)
            Rows[K] = EightPixels(&P.Cell(X, Y + K), S);
        Transpose8(Rows);
        for (std::size_t K = 0; K < 8; ++K)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(&P.Pixel(X + K, Y)), Rows[K]);
    };
    const auto Cell = [&](std::size_t X, std::size_t Y) { P.Pixel(X, Y) = PixelInDouble(P.Cell(X, Y), S); };
    ForEachBlock(P, 8, Block, Cell);
}

} // namespace

bool ToneMapPathAvailable(TToneMapPath Path) noexcept {
    switch (Path) {
    case TToneMapPath::Portable:
        return true;
    case TToneMapPath::Avx2:
        return __builtin_cpu_supports("avx2");
    }
    return false;
}

namespace {

TCountRange FindRange(TToneMapPath Path, const TRGBCardinal* Bits, std::size_t Cells) noexcept {
    return Path == TToneMapPath::Avx2 ? FindRangeAvx2(Bits, Cells) : FindRangeSse2(Bits, Cells);
}

void WritePicture(TToneMapPath Path, const TPicture& Picture, const TStretches& S) {
    if (!S.DoubleIsExact)
        WriteCells(Picture, [&S](const TRGBCardinal& Cell) { return PixelAsReference(Cell, S); });
    else if (Path == TToneMapPath::Avx2)
        WriteAvx2(Picture, S);
    else
        WriteSse2(Picture, S);
}

// The part of the picture that the map rows Y0 .. Y1 - 1 make: picture columns Y0 .. Y1 - 1.
TPicture Band(const TPicture& Whole, std::size_t Y0, std::size_t Y1) noexcept {
    return {Whole.Bits + Y0 * Whole.W, Whole.W, Y1 - Y0, Whole.Pixels + Y0, Whole.PixelWidth};
}

TToneMapPath FastestPath() noexcept {
    static const TToneMapPath Fastest =
        ToneMapPathAvailable(TToneMapPath::Avx2) ? TToneMapPath::Avx2 : TToneMapPath::Portable;
    return Fastest;
}

} // namespace

void ToneMapWith(TToneMapPath Path, const TRGBCardinalMap& CountMap, TColor32* Pixels,
                 std::int32_t PixelWidth, std::int32_t PixelHeight) {
    RequireTransposedPicture(CountMap, PixelWidth, PixelHeight);
    if (CountMap.Empty()) return;
    const TPicture Picture{CountMap.Bits(), std::size_t(CountMap.Width()), std::size_t(CountMap.Height()),
                           Pixels, std::size_t(PixelWidth)};
    WritePicture(Path, Picture, MakeStretches(FindRange(Path, Picture.Bits, Picture.W * Picture.H)));
}

void ToneMapWith(TToneMapPath Path, TWorkerPool& Pool, const TRGBCardinalMap& CountMap, TColor32* Pixels,
                 std::int32_t PixelWidth, std::int32_t PixelHeight) {
    RequireTransposedPicture(CountMap, PixelWidth, PixelHeight);
    if (CountMap.Empty()) return;
    const TPicture Picture{CountMap.Bits(), std::size_t(CountMap.Width()), std::size_t(CountMap.Height()),
                           Pixels, std::size_t(PixelWidth)};
    // Bands of whole tiles (the last one may be short), a few per worker so that they even out.
    const std::size_t Tiles = (Picture.H + Tile - 1) / Tile;
    const std::size_t Bands = std::min(Tiles, std::size_t(Pool.Workers()) * 4);
    const std::size_t TilesPerBand = (Tiles + Bands - 1) / Bands;
    const auto BandOf = [&](std::size_t K) {
        return Band(Picture, std::min(Picture.H, K * TilesPerBand * Tile),
                    std::min(Picture.H, (K + 1) * TilesPerBand * Tile));
    };
    std::vector<TCountRange> Ranges(Bands);
    std::atomic<std::size_t> Next{0};
    Pool.Run([&](int) {
        for (std::size_t K; (K = Next.fetch_add(1, std::memory_order_relaxed)) < Bands;) {
            const TPicture Part = BandOf(K);
            if (Part.H == 0) continue;
            Ranges[K] = FindRange(Path, Part.Bits, Part.W * Part.H);
        }
    });
    TCountRange Range = Ranges[0];
    for (std::size_t K = 1; K < Bands; ++K)
        if (BandOf(K).H > 0) {
            Range = FindRangeScalar(&Ranges[K].Min, 1, Range);
            Range = FindRangeScalar(&Ranges[K].Max, 1, Range);
        }
    const TStretches S = MakeStretches(Range);
    Next = 0;
    Pool.Run([&](int) {
        for (std::size_t K; (K = Next.fetch_add(1, std::memory_order_relaxed)) < Bands;) {
            const TPicture Part = BandOf(K);
            if (Part.H > 0) WritePicture(Path, Part, S);
        }
    });
}

void ToneMap(const TRGBCardinalMap& CountMap, TColor32* Pixels, std::int32_t PixelWidth,
             std::int32_t PixelHeight) {
    ToneMapWith(FastestPath(), CountMap, Pixels, PixelWidth, PixelHeight);
}

void ToneMap(TWorkerPool& Pool, const TRGBCardinalMap& CountMap, TColor32* Pixels, std::int32_t PixelWidth,
             std::int32_t PixelHeight) {
    ToneMapWith(FastestPath(), Pool, CountMap, Pixels, PixelWidth, PixelHeight);
}

} // namespace solvane
