#include "render/tone/tone_curve.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>

namespace solvane {

namespace {

// 128-bit products for exact rank and level arithmetic (a compiler extension, hence the marker).
__extension__ typedef unsigned __int128 TUint128;

// Each channel's smallest and largest count and how many cells are not 0, in one pass.
struct TScan {
    TChannelRange Ranges[3];
    std::uint64_t NonZero[3] = {0, 0, 0};
};

TScan ScanTotals(const TCountTotals& Totals) {
    TScan Scan;
    const std::size_t Cells = Totals.Cells();
    if (Cells == 0) return Scan;
    const TRGBTotal* Bits = Totals.Bits();
    std::uint64_t Min[3] = {Bits[0].R, Bits[0].G, Bits[0].B};
    std::uint64_t Max[3] = {Min[0], Min[1], Min[2]};
    std::uint64_t NonZero[3] = {0, 0, 0};
    for (std::size_t I = 0; I < Cells; ++I) {
        const std::uint64_t V[3] = {Bits[I].R, Bits[I].G, Bits[I].B};
        for (int C = 0; C < 3; ++C) {
            Min[C] = std::min(Min[C], V[C]);
            Max[C] = std::max(Max[C], V[C]);
            NonZero[C] += V[C] != 0;
        }
    }
    for (int C = 0; C < 3; ++C) {
        Scan.Ranges[C] = {Min[C], Max[C], Max[C]};
        Scan.NonZero[C] = NonZero[C];
    }
    return Scan;
}

std::uint64_t ChannelOf(const TRGBTotal& Cell, int Channel) noexcept {
    return Channel == 0 ? Cell.R : Channel == 1 ? Cell.G : Cell.B;
}

int BitLength(std::uint64_t V) noexcept {
    return V == 0 ? 0 : 64 - __builtin_clzll(V);
}

// The percentile as parts per 10^9 (7 decimals of a percentage), so that the rank is found in integers: 99.9
// is 999000000 exactly, where 99.9 * N / 100 in floating point could land just above a whole rank.
std::uint64_t PartsPerBillion(double Percentile) {
    if (!(Percentile > 0 && Percentile <= 100))
        throw std::invalid_argument("the clip percentile must be above 0 and at most 100");
    return std::uint64_t(std::llrint(Percentile * 1e7));
}

// The shortest text that reads back as the same double.
std::string ShortestText(double Value) {
    char Text[64];
    const auto Result = std::to_chars(Text, Text + sizeof Text, Value);
    return std::string(Text, Result.ptr);
}

// The Rank-th smallest non-zero count (1 <= Rank <= number of non-zero cells) of each channel whose Rank is
// not 0. Each pass sorts the counts within the interval [Lo, Hi] that holds the answer into at most 2^16
// buckets of 2^Shift counts and keeps the bucket where the rank falls, until the buckets are single counts.
std::array<std::uint64_t, 3> RankedCounts(const TCountTotals& Totals, const std::uint64_t (&Rank)[3],
                                          const std::uint64_t (&Max)[3]) {
    struct TSearch {
        bool Active;
        std::uint64_t Lo, Hi;
        std::uint64_t Below; // non-zero counts below Lo
        int Shift;
        std::vector<std::uint64_t> Buckets;
    };
    TSearch Search[3];
    std::array<std::uint64_t, 3> Result = {0, 0, 0};
    for (int C = 0; C < 3; ++C)
        Search[C] = {Rank[C] != 0, 1, Max[C], 0, 0, {}};

    const TRGBTotal* Bits = Totals.Bits();
    const std::size_t Cells = Totals.Cells();
    while (Search[0].Active || Search[1].Active || Search[2].Active) {
        for (TSearch& S : Search) {
            if (!S.Active) continue;
            S.Shift = std::max(0, BitLength(S.Hi - S.Lo) - 16);
            S.Buckets.assign(std::size_t((S.Hi - S.Lo) >> S.Shift) + 1, 0);
        }
        for (std::size_t I = 0; I < Cells; ++I)
            for (int C = 0; C < 3; ++C) {
                TSearch& S = Search[C];
                const std::uint64_t V = ChannelOf(Bits[I], C);
                if (S.Active && V >= S.Lo && V <= S.Hi) ++S.Buckets[std::size_t((V - S.Lo) >> S.Shift)];
            }
        for (int C = 0; C < 3; ++C) {
            TSearch& S = Search[C];
            if (!S.Active) continue;
            std::size_t B = 0;
            while (S.Below + S.Buckets[B] < Rank[C])
                S.Below += S.Buckets[B++];
            const std::uint64_t Lo = S.Lo + (std::uint64_t(B) << S.Shift);
            if (S.Shift == 0) {
                Result[C] = Lo;
                S.Active = false;
            } else {
                const std::uint64_t Width =
                    (std::uint64_t{1} << S.Shift) - 1; // the last bucket may end past Hi
                if (S.Hi - Lo > Width) S.Hi = Lo + Width;
                S.Lo = Lo;
            }
        }
    }
    return Result;
}

std::array<std::uint64_t, 3> Percentiles(const TCountTotals& Totals, double Percentile, const TScan& Scan) {
    const std::uint64_t Parts = PartsPerBillion(Percentile);
    std::uint64_t Rank[3], Max[3];
    for (int C = 0; C < 3; ++C) {
        // Nearest rank: ceil(N * P / 100), at least 1.
        const TUint128 Product = (TUint128)Scan.NonZero[C] * Parts;
        const std::uint64_t Billion = 1000000000;
        Rank[C] = std::uint64_t(Product / Billion) + (Product % Billion != 0);
        if (Scan.NonZero[C] > 0) Rank[C] = std::clamp<std::uint64_t>(Rank[C], 1, Scan.NonZero[C]);
        Max[C] = Scan.Ranges[C].Max;
    }
    return RankedCounts(Totals, Rank, Max);
}

// Round-to-nearest, ties to even, at the threshold X (>= 0) where the exact curve reaches V - 1/2: the first
// integer D that gets level V is ceil(X), or X + 1 when X is a whole number and V is odd (the tie at D = X
// then goes to the even V - 1).
std::uint64_t StartAt(long double X, std::uint32_t V, std::uint64_t Span) {
    if (!(X < 0x1p64L)) return Span;
    const long double Ceiling = std::ceil(X);
    std::uint64_t Start = std::uint64_t(Ceiling);
    if (Ceiling == X && V % 2 == 1) ++Start;
    return Start;
}

constexpr std::uint64_t SmallTableSize = 4096;

} // namespace

std::string ToneCurveName(const TToneCurve& Curve) {
    const TToneCurveEntry& Entry = ToneCurveEntry(Curve.Kind);
    return Entry.TakesParameter ? std::string(Entry.Text) + "=" + ShortestText(Curve.Gamma) : Entry.Text;
}

std::string LevelsText(const std::array<double, 3>& Levels) {
    return ShortestText(Levels[0]) + "," + ShortestText(Levels[1]) + "," + ShortestText(Levels[2]);
}

std::uint64_t LevelCount(double Level, double Candidates, double CountUnit) noexcept {
    const long double Count =
        std::rint(static_cast<long double>(Level) * static_cast<long double>(Candidates) *
                  static_cast<long double>(CountUnit));
    if (!(Count > 0)) return 0;
    if (!(Count < 0x1p64L)) return UINT64_MAX;
    return static_cast<std::uint64_t>(Count);
}

std::string ToneSettingsText(const TToneSettings& Settings) {
    if (Settings.Levels.Given)
        return "curve " + ToneCurveName(Settings.Curve) + ", black level " +
               LevelsText(Settings.Levels.Black) + ", top level " + LevelsText(Settings.Levels.Top) +
               " per candidate, " + std::to_string(Settings.Depth) + " bits";
    return "curve " + ToneCurveName(Settings.Curve) + ", clip " + ShortestText(Settings.ClipPercentile) +
           ", black " + ShortestText(Settings.BlackPercentile) + ", " + std::to_string(Settings.Depth) +
           " bits";
}

std::string PercentileText(double Percentile) {
    return ShortestText(Percentile);
}

TToneSettings PosterToneSettings() {
    TToneSettings Settings;
    Settings.Curve = {TToneCurveKind::Sqrt};
    Settings.ClipPercentile = 99.9;
    Settings.BlackPercentile = 25;
    return Settings;
}

std::array<std::uint64_t, 3> NonZeroPercentiles(const TCountTotals& Totals, double Percentile) {
    PartsPerBillion(Percentile);
    return Percentiles(Totals, Percentile, ScanTotals(Totals));
}

TToneMapper::TToneMapper(const TCountTotals& Totals, const TToneSettings& Settings)
    : FTotals(Totals), FSettings(Settings),
      FPicture(PictureSizeOf(Totals.Width(), Totals.Height(), Settings.Orientation)),
      FFullScale(Settings.Depth == 16 ? 65535u : 255u) {
    if (Settings.Depth != 8 && Settings.Depth != 16)
        throw std::invalid_argument("the depth must be 8 or 16 bits per channel");
    if (ToneCurveEntry(Settings.Curve.Kind).TakesParameter &&
        !(std::isfinite(Settings.Curve.Gamma) && Settings.Curve.Gamma > 0))
        throw std::invalid_argument("the gamma must be a finite number above 0");
    if (!(std::isfinite(Settings.CountUnit) && Settings.CountUnit >= 1))
        throw std::invalid_argument("the count unit must be a finite number of at least 1");
    PartsPerBillion(Settings.ClipPercentile);
    if (!(Settings.BlackPercentile >= 0 && Settings.BlackPercentile < Settings.ClipPercentile))
        throw std::invalid_argument("the black point must be at least 0 and below the clip percentile");
    for (int C = 0; C < 3 && Settings.Levels.Given; ++C)
        if (!(std::isfinite(Settings.Levels.Black[C]) && Settings.Levels.Black[C] >= 0 &&
              std::isfinite(Settings.Levels.Top[C]) && Settings.Levels.Top[C] >= 0))
            throw std::invalid_argument("the tone levels must be finite and at least 0");

    const TScan Scan = ScanTotals(Totals);
    std::array<std::uint64_t, 3> Tops = {Scan.Ranges[0].Max, Scan.Ranges[1].Max, Scan.Ranges[2].Max};
    if (!Settings.Levels.Given && Settings.ClipPercentile < 100)
        Tops = Percentiles(Totals, Settings.ClipPercentile, Scan);
    std::array<std::uint64_t, 3> Blacks = {0, 0, 0};
    if (!Settings.Levels.Given && Settings.BlackPercentile > 0)
        Blacks = Percentiles(Totals, Settings.BlackPercentile, Scan);
    if (Settings.Levels.Given)
        for (int C = 0; C < 3; ++C) {
            Blacks[C] = LevelCount(Settings.Levels.Black[C], Settings.Candidates, Settings.CountUnit);
            Tops[C] = LevelCount(Settings.Levels.Top[C], Settings.Candidates, Settings.CountUnit);
        }
    for (int C = 0; C < 3; ++C) {
        TChannelRange& Range = FChannels[C].Range;
        Range = Scan.Ranges[C];
        Range.Black = std::max(Blacks[C], Range.Min);
        Range.Top = std::max(Tops[C], Range.Black);
        // A black point on the clip's count (few distinct counts): what lies above it is full scale.
        if (Range.Top == Range.Black && Range.Max > Range.Black &&
            (Settings.BlackPercentile > 0 || Settings.Levels.Given))
            Range.Top = Range.Black + 1;
        BuildChannel(FChannels[C], C);
    }
}

std::size_t TToneMapper::RowBytes() const noexcept {
    return std::size_t(FPicture.Width) * 3 * std::size_t(FSettings.Depth / 8);
}

double TToneMapper::CurveShape(double X) const noexcept {
    switch (FSettings.Curve.Kind) {
    case TToneCurveKind::Linear:
        return X;
    case TToneCurveKind::Sqrt:
        return std::sqrt(X);
    case TToneCurveKind::Log:
        return std::log1p(X / FSettings.CountUnit);
    case TToneCurveKind::Gamma:
        return std::pow(X, 1 / FSettings.Curve.Gamma);
    case TToneCurveKind::Eq:
        return X; // not used: Eq's levels are found by its starts alone (FastLevelOfDifference)
    }
    return X; // not reached: every curve has its case
}

long double TToneMapper::CurveInverse(long double Y, long double Span, long double Unit,
                                      long double LogSpan) const noexcept {
    switch (FSettings.Curve.Kind) {
    case TToneCurveKind::Linear:
        return Span * Y;
    case TToneCurveKind::Sqrt:
        return Span * Y * Y;
    case TToneCurveKind::Log:
        return std::expm1(Y * LogSpan) * Unit;
    case TToneCurveKind::Gamma:
        return Span * std::pow(Y, static_cast<long double>(FSettings.Curve.Gamma));
    case TToneCurveKind::Eq:
        return Span * Y; // not used: Eq's starts come from the ranks of the counts (EqualisedStarts)
    }
    return Span * Y; // not reached: every curve has its case
}

void TToneMapper::EqualisedStarts(TChannel& C, int Channel) const {
    const std::uint32_t FS = FFullScale;
    C.Starts.assign(std::size_t(FS) + 1, 0);
    if (C.Span == 0) { // every D is 0: no level above 0 is reached
        std::fill(C.Starts.begin() + 1, C.Starts.end(), 1);
        return;
    }
    // Every D >= 1 of the channel, in order (as 32-bit numbers when the span allows: half the memory).
    const auto Fill = [&](auto Zero) {
        using T = decltype(Zero);
        std::vector<T> Ds;
        const TRGBTotal* Bits = FTotals.Bits();
        for (std::size_t I = 0; I < FTotals.Cells(); ++I) {
            const std::uint64_t Count = ChannelOf(Bits[I], Channel);
            if (Count > C.Range.Black) Ds.push_back(T(std::min(Count, C.Range.Top) - C.Range.Black));
        }
        std::sort(Ds.begin(), Ds.end());
        const std::uint64_t N = Ds.size();
        for (std::uint32_t V = 1; V <= FS; ++V) {
            if (N == 0) { // a black level fixed above every count: every D is 0
                C.Starts[V] = 1;
                continue;
            }
            // The least K with FS K / N >= V - 1/2, past a tie when V is odd (the tie goes to the even V -
            // 1).
            const TUint128 Numerator = (TUint128)(2 * std::uint64_t(V) - 1) * N;
            const TUint128 Denominator = (TUint128)2 * FS;
            std::uint64_t K = std::uint64_t(Numerator / Denominator);
            if (Numerator % Denominator != 0 || V % 2 == 1) ++K;
            C.Starts[V] = std::uint64_t(Ds[std::size_t(K - 1)]);
        }
    };
    if (C.Span <= 0xFFFFFFFFu)
        Fill(std::uint32_t{0});
    else
        Fill(std::uint64_t{0});
}

void TToneMapper::BuildChannel(TChannel& C, int Channel) const {
    C.Span = C.Range.Top - C.Range.Black;
    const std::uint32_t FS = FFullScale;
    if (FSettings.Curve.Kind == TToneCurveKind::Linear) {
        const std::uint64_t Range = C.Span <= 1 ? 1 : C.Span;
        C.Scale = static_cast<float>(static_cast<long double>(FS) / static_cast<long double>(Range));
        return;
    }
    if (FSettings.Curve.Kind == TToneCurveKind::Eq) {
        EqualisedStarts(C, Channel);
        C.Small.resize(std::size_t(std::min<std::uint64_t>(C.Span + 1, SmallTableSize)));
        for (std::size_t D = 0; D < C.Small.size(); ++D)
            C.Small[D] = static_cast<std::uint16_t>(LevelOfDifference(C, D));
        return;
    }

    // Where each level begins. A span of 0 reaches no level above 0: every start lies beyond it.
    C.Starts.assign(std::size_t(FS) + 1, 0);
    const long double Span = static_cast<long double>(C.Span);
    const long double Unit = FSettings.CountUnit;
    const long double LogSpan = std::log1p(Span / Unit);
    for (std::uint32_t V = 1; V <= FS; ++V) {
        std::uint64_t Start = 0;
        if (C.Span == 0) {
            Start = 1;
        } else if (FSettings.Curve.Kind == TToneCurveKind::Sqrt) {
            // sqrt(D / R) = (2V - 1) / (2 FS)  <=>  D = R (2V - 1)^2 / (4 FS^2), exactly in 128 bits.
            const TUint128 Numerator = (TUint128)C.Span * (std::uint64_t(2 * V - 1) * (2 * V - 1));
            const TUint128 Denominator = (TUint128)4 * FS * FS;
            Start = std::uint64_t(Numerator / Denominator);
            if (Numerator % Denominator != 0 || V % 2 == 1) ++Start;
        } else {
            const long double Y = (static_cast<long double>(V) - 0.5L) / static_cast<long double>(FS);
            Start = StartAt(CurveInverse(Y, Span, Unit, LogSpan), V, C.Span);
        }
        if (C.Span != 0) Start = std::clamp<std::uint64_t>(Start, 1, C.Span);
        C.Starts[V] = std::max(Start, C.Starts[V - 1]);
    }

    C.Small.resize(std::size_t(std::min<std::uint64_t>(C.Span + 1, SmallTableSize)));
    for (std::size_t D = 0; D < C.Small.size(); ++D)
        C.Small[D] = static_cast<std::uint16_t>(LevelOfDifference(C, D));

    C.Guess = FS / CurveShape(double(C.Span));
}

std::uint32_t TToneMapper::LevelOfDifference(const TChannel& C, std::uint64_t D) const noexcept {
    if (FSettings.Curve.Kind == TToneCurveKind::Linear)
        return static_cast<std::uint32_t>(
            std::llrint(static_cast<long double>(D) * static_cast<long double>(C.Scale)));
    // The number of levels 1 .. FS that begin at or below D.
    return static_cast<std::uint32_t>(std::upper_bound(C.Starts.begin() + 1, C.Starts.end(), D) -
                                      (C.Starts.begin() + 1));
}

std::uint32_t TToneMapper::FastLevelOfDifference(const TChannel& C, std::uint64_t D) const noexcept {
    const TToneCurveKind Kind = FSettings.Curve.Kind;
    // The linear curve's extended-precision product costs no more than a double one would here (the poster
    // benchmark): the time goes into reading the totals and writing the samples.
    if (Kind == TToneCurveKind::Linear) return LevelOfDifference(C, D);
    if (D < C.Small.size()) return C.Small[D];
    // Eq has no curve to estimate from: the search over its starts is the level.
    if (Kind == TToneCurveKind::Eq) return LevelOfDifference(C, D);
    // An estimate from the curve in double precision, then moved to the exact level by the level starts: the
    // answer is the largest V with Starts[V] <= D, whatever the estimate was.
    const double Estimate = C.Guess * CurveShape(static_cast<double>(D));
    const std::uint32_t FS = FFullScale;
    std::uint32_t V = Estimate >= FS ? FS : static_cast<std::uint32_t>(std::lrint(Estimate));
    while (V < FS && C.Starts[V + 1] <= D)
        ++V;
    while (V > 0 && C.Starts[V] > D)
        --V;
    return V;
}

std::uint32_t TToneMapper::Level(int Channel, std::uint64_t Count) const noexcept {
    const TChannel& C = FChannels[Channel];
    return LevelOfDifference(C, std::clamp(Count, C.Range.Black, C.Range.Top) - C.Range.Black);
}

std::uint32_t TToneMapper::FastLevel(int Channel, std::uint64_t Count) const noexcept {
    const TChannel& C = FChannels[Channel];
    return FastLevelOfDifference(C, std::clamp(Count, C.Range.Black, C.Range.Top) - C.Range.Black);
}

std::uint64_t TToneMapper::LevelStart(int Channel, std::uint32_t V) const noexcept {
    return FChannels[Channel].Starts[V];
}

// Tones every pixel of the band and hands it to Store(Row in band, Column, R, G, B). Landscape rows are map
// rows read straight through. Portrait rows are map columns: the band is done in strips of 32 picture rows,
// each strip reading 32 neighbouring cells of every map row, so that the 32 rows written stay in the cache.
template <class TStore>
void TToneMapper::WriteRows(std::int32_t FirstRow, std::int32_t RowCount, TStore Store) const {
    const TRGBTotal* Bits = FTotals.Bits();
    const std::size_t MapWidth = std::size_t(FTotals.Width());
    const auto Tone = [this](const TRGBTotal& Cell, std::int32_t Row, std::int32_t Column, TStore& Out) {
        const TChannel& R = FChannels[0];
        const TChannel& G = FChannels[1];
        const TChannel& B = FChannels[2];
        Out(Row, Column,
            FastLevelOfDifference(R, std::clamp(Cell.R, R.Range.Black, R.Range.Top) - R.Range.Black),
            FastLevelOfDifference(G, std::clamp(Cell.G, G.Range.Black, G.Range.Top) - G.Range.Black),
            FastLevelOfDifference(B, std::clamp(Cell.B, B.Range.Black, B.Range.Top) - B.Range.Black));
    };
    if (FSettings.Orientation == TOrientation::Landscape) {
        for (std::int32_t Row = 0; Row < RowCount; ++Row) {
            const std::size_t Y = std::size_t(FTotals.Height() - 1 - (FirstRow + Row));
            const TRGBTotal* MapRow = Bits + Y * MapWidth;
            for (std::int32_t Column = 0; Column < FPicture.Width; ++Column)
                Tone(MapRow[Column], Row, Column, Store);
        }
        return;
    }
    constexpr std::int32_t Strip = 32;
    for (std::int32_t Row0 = 0; Row0 < RowCount; Row0 += Strip) {
        const std::int32_t Row1 = std::min(RowCount, Row0 + Strip);
        for (std::int32_t Column = 0; Column < FPicture.Width; ++Column) {
            const TRGBTotal* MapRow = Bits + std::size_t(Column) * MapWidth + std::size_t(FirstRow);
            for (std::int32_t Row = Row0; Row < Row1; ++Row)
                Tone(MapRow[Row], Row, Column, Store);
        }
    }
}

void TToneMapper::WriteRgbRows(std::int32_t FirstRow, std::int32_t RowCount, void* Out) const {
    const std::size_t Stride = RowBytes();
    if (FSettings.Depth == 8) {
        auto* Bytes = static_cast<std::uint8_t*>(Out);
        WriteRows(FirstRow, RowCount,
                  [Bytes, Stride](std::int32_t Row, std::int32_t Column, std::uint32_t R, std::uint32_t G,
                                  std::uint32_t B) {
                      std::uint8_t* P = Bytes + std::size_t(Row) * Stride + std::size_t(Column) * 3;
                      P[0] = std::uint8_t(R);
                      P[1] = std::uint8_t(G);
                      P[2] = std::uint8_t(B);
                  });
    } else {
        auto* Bytes = static_cast<std::uint8_t*>(Out);
        WriteRows(FirstRow, RowCount,
                  [Bytes, Stride](std::int32_t Row, std::int32_t Column, std::uint32_t R, std::uint32_t G,
                                  std::uint32_t B) {
                      auto* P = reinterpret_cast<std::uint16_t*>(Bytes + std::size_t(Row) * Stride) +
                                std::size_t(Column) * 3;
                      P[0] = std::uint16_t(R);
                      P[1] = std::uint16_t(G);
                      P[2] = std::uint16_t(B);
                  });
    }
}

void TToneMapper::WriteRgbRowsReference(std::int32_t FirstRow, std::int32_t RowCount, void* Out) const {
    const std::size_t Stride = RowBytes();
    for (std::int32_t Row = 0; Row < RowCount; ++Row)
        for (std::int32_t Column = 0; Column < FPicture.Width; ++Column) {
            const TMapCell At = MapCellOf(FirstRow + Row, Column, FTotals.Height(), FSettings.Orientation);
            const TRGBTotal& Cell = FTotals.Cell(At.X, At.Y);
            const std::uint32_t Levels[3] = {Level(0, Cell.R), Level(1, Cell.G), Level(2, Cell.B)};
            std::uint8_t* P = static_cast<std::uint8_t*>(Out) + std::size_t(Row) * Stride;
            for (int C = 0; C < 3; ++C) {
                if (FSettings.Depth == 8)
                    P[std::size_t(Column) * 3 + std::size_t(C)] = std::uint8_t(Levels[C]);
                else
                    reinterpret_cast<std::uint16_t*>(P)[std::size_t(Column) * 3 + std::size_t(C)] =
                        std::uint16_t(Levels[C]);
            }
        }
}

void TToneMapper::WriteBgraRows(std::int32_t FirstRow, std::int32_t RowCount, TColor32* Out) const {
    if (FSettings.Depth != 8) throw std::logic_error("32-bit pixels need a depth of 8 bits");
    const std::size_t Width = std::size_t(FPicture.Width);
    WriteRows(FirstRow, RowCount,
              [Out, Width](std::int32_t Row, std::int32_t Column, std::uint32_t R, std::uint32_t G,
                           std::uint32_t B) {
                  Out[std::size_t(Row) * Width + std::size_t(Column)] = Color32(R, G, B);
              });
}

} // namespace solvane
