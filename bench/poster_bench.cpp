// The poster renderer's pieces at 7680 x 4320: toning the totals (WriteRgbRows beside the cell-by-cell
// reference for the linear and log curves), toning and writing a 16-bit PNG, the PNG compression choices,
// folding the batch map, the clip percentile and the counts file. A summary of medians follows the runs
// (real time; on a busy machine the CPU times of the runs above it say more):
//   build/bench/solvane_poster_bench --benchmark_repetitions=5
// The totals are those of a real render at 1920 x 1080 (200 batches at limit 5000), scaled up four times in
// each direction and multiplied up to the counts of a run of about 5e9 candidates, with counting noise of the
// same size as such a run's (each cell drawn around its expected count with the spread of a Poisson count);
// setting them up takes a few seconds.
#include "cli/formats/counts_file.h"
#include "cli/formats/png_file.h"
#include "render/batch/batch_pooled.h"
#include "render/draws/random.h"
#include "render/tone/tone_curve.h"

#include "bench_summary.h"

#include <benchmark/benchmark.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace solvane {
namespace {

constexpr std::int32_t PictureWidth = 7680, PictureHeight = 4320;

const TCountTotals& PosterTotals() {
    static const TCountTotals Totals = [] {
        // Portrait: the map is the picture's transpose.
        TRGBCardinalMap Small;
        Small.SetSize(PictureHeight / 4, PictureWidth / 4);
        Small.Clear(0);
        TRandom32 Random(7);
        TBatchPool Pool(1);
        for (int I = 0; I < 200; ++I) {
            Pool.Decide(5000, Random);
            Pool.Plot(Small, WindowCellMapping(Small.Width(), Small.Height()));
        }
        TCountTotals Big(PictureHeight, PictureWidth);
        TRandom32 Noise(11);
        // Expected count L, spread sqrt(L): the sum of four uniform numbers, centred and scaled.
        const auto Draw = [&Noise](double Expected) -> std::uint64_t {
            if (Expected <= 0) return 0;
            double Sum = 0;
            for (int K = 0; K < 4; ++K)
                Sum += double(Noise.NextFloat());
            const double Value = Expected + (Sum - 2.0) * std::sqrt(3.0 * Expected);
            return Value <= 0 ? 0 : std::uint64_t(std::llrint(Value));
        };
        constexpr double Scale = 250.0 / 16; // 250 times the counts, spread over 16 cells
        for (std::int32_t Y = 0; Y < Big.Height(); ++Y)
            for (std::int32_t X = 0; X < Big.Width(); ++X) {
                const TRGBCardinal C = Small.GetValue(std::uint32_t(X / 4), std::uint32_t(Y / 4));
                Big.Cell(X, Y) = {Draw(C.R * Scale), Draw(C.G * Scale), Draw(C.B * Scale)};
            }
        return Big;
    }();
    return Totals;
}

const char* const CurveNames[] = {"linear", "sqrt", "log", "gamma2.2"};

TToneSettings Settings(std::int64_t Curve, std::int64_t Depth) {
    TToneSettings S;
    S.Curve = {TToneCurveKind(Curve), 2.2};
    S.Depth = int(Depth);
    return S;
}

// ---------------------------------------------------------------------------------------------------------
// Toning alone: every row of the picture, 64 rows at a time into one band buffer. Arguments: curve, depth.
// ---------------------------------------------------------------------------------------------------------
template <bool Reference> void ToneRows(benchmark::State& State) {
    const TCountTotals& Totals = PosterTotals();
    for (auto _ : State) {
        const TToneMapper Mapper(Totals, Settings(State.range(0), State.range(1)));
        std::vector<std::uint8_t> Band(Mapper.RowBytes() * 64);
        for (std::int32_t Row = 0; Row < Mapper.PictureHeight(); Row += 64) {
            const std::int32_t Count = std::min(64, Mapper.PictureHeight() - Row);
            if (Reference)
                Mapper.WriteRgbRowsReference(Row, Count, Band.data());
            else
                Mapper.WriteRgbRows(Row, Count, Band.data());
            benchmark::DoNotOptimize(Band.data());
        }
    }
    State.SetLabel(std::string(CurveNames[State.range(0)]) + " " + std::to_string(State.range(1)) + "-bit");
}
void BM_Tone(benchmark::State& State) {
    ToneRows<false>(State);
}
void BM_ToneReference(benchmark::State& State) {
    ToneRows<true>(State);
}
BENCHMARK(BM_Tone)
    ->ArgsProduct({{0, 1, 2, 3}, {16}})
    ->Args({0, 8})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ToneReference)
    ->Args({0, 16})
    ->Args({0, 8})
    ->Args({2, 16})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// ---------------------------------------------------------------------------------------------------------
// Toning and writing the PNG file, as the program does it: the mapper feeds WritePng band by band, the bytes
// go to a file. Arguments: curve, depth.
// ---------------------------------------------------------------------------------------------------------
void BM_ToneAndPng(benchmark::State& State) {
    const TCountTotals& Totals = PosterTotals();
    const std::string Path = "/tmp/solvane-poster-bench-" + std::to_string(::getpid()) + ".png";
    double Bytes = 0;
    for (auto _ : State) {
        const TToneMapper Mapper(Totals, Settings(State.range(0), State.range(1)));
        TPngPicture Picture;
        Picture.Width = Mapper.PictureWidth();
        Picture.Height = Mapper.PictureHeight();
        Picture.Depth = Mapper.Depth();
        std::FILE* File = std::fopen(Path.c_str(), "wb");
        Bytes = 0;
        WritePng(
            Picture,
            [&Mapper](std::int32_t First, std::int32_t Count, void* Out) {
                Mapper.WriteRgbRows(First, Count, Out);
            },
            [&](const void* Data, std::size_t Size) {
                std::fwrite(Data, 1, Size, File);
                Bytes += double(Size);
            });
        std::fclose(File);
    }
    std::remove(Path.c_str());
    State.counters["MB"] = Bytes / 1e6;
    State.SetLabel(std::string(CurveNames[State.range(0)]) + " " + std::to_string(State.range(1)) + "-bit");
}
BENCHMARK(BM_ToneAndPng)
    ->Args({0, 16})
    ->Args({2, 16})
    ->Args({2, 8})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// ---------------------------------------------------------------------------------------------------------
// Compression alone, from a toned picture in memory (log curve): WritePng's choices, and libpng with zlib's
// levels 1 and 3 after the Up filter for comparison. Arguments: choice (0 Runs, 1 None, 2 level 1, 3 level
// 3), depth.
// ---------------------------------------------------------------------------------------------------------
const std::vector<std::uint8_t>& TonedPicture(int Depth) {
    static std::map<int, std::vector<std::uint8_t>> Pictures;
    std::vector<std::uint8_t>& Picture = Pictures[Depth];
    if (Picture.empty()) {
        const TToneMapper Mapper(PosterTotals(), Settings(2, Depth));
        Picture.resize(Mapper.RowBytes() * std::size_t(Mapper.PictureHeight()));
        Mapper.WriteRgbRows(0, Mapper.PictureHeight(), Picture.data());
    }
    return Picture;
}

void CountBytes(png_structp Png, png_bytep, png_size_t Size) {
    *static_cast<double*>(png_get_io_ptr(Png)) += double(Size);
}
void NoFlush(png_structp) {}

// libpng at a zlib level, otherwise as WritePng sets it up (errors abort the benchmark run).
void EncodeAtLevel(const std::vector<std::uint8_t>& Pixels, int Depth, int Level, double& Bytes) {
    png_structp Png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop Info = png_create_info_struct(Png);
    png_set_write_fn(Png, &Bytes, CountBytes, NoFlush);
    png_set_filter(Png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    png_set_compression_level(Png, Level);
    png_set_compression_buffer_size(Png, 1u << 18);
    png_set_IHDR(Png, Info, PictureWidth, PictureHeight, Depth, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(Png, Info);
    if (Depth == 16) png_set_swap(Png);
    const std::size_t RowBytes = std::size_t(PictureWidth) * 3 * std::size_t(Depth / 8);
    for (std::int32_t Row = 0; Row < PictureHeight; ++Row)
        png_write_row(Png, Pixels.data() + RowBytes * std::size_t(Row));
    png_write_end(Png, Info);
    png_destroy_write_struct(&Png, &Info);
}

const char* const ChoiceNames[] = {"Runs", "None", "zlib level 1", "zlib level 3"};

void BM_PngCompression(benchmark::State& State) {
    const int Depth = int(State.range(1));
    const std::vector<std::uint8_t>& Pixels = TonedPicture(Depth);
    double Bytes = 0;
    for (auto _ : State) {
        Bytes = 0;
        if (State.range(0) <= 1) {
            TPngPicture Picture;
            Picture.Width = PictureWidth;
            Picture.Height = PictureHeight;
            Picture.Depth = Depth;
            Picture.Compression = State.range(0) == 0 ? TPngCompression::Runs : TPngCompression::None;
            WritePng(Picture, Pixels.data(),
                     [&Bytes](const void*, std::size_t Size) { Bytes += double(Size); });
        } else {
            EncodeAtLevel(Pixels, Depth, State.range(0) == 2 ? 1 : 3, Bytes);
        }
    }
    State.counters["MB"] = Bytes / 1e6;
    State.SetLabel(std::string(ChoiceNames[State.range(0)]) + " " + std::to_string(Depth) + "-bit");
}
BENCHMARK(BM_PngCompression)
    ->ArgsProduct({{0, 1, 2, 3}, {16, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// ---------------------------------------------------------------------------------------------------------
// Folding the batch map into the totals (the same loads and stores whatever the counts), the clip
// percentile, and the counts file written and read back (to /tmp).
// ---------------------------------------------------------------------------------------------------------
void BM_Fold(benchmark::State& State) {
    TRGBCardinalMap Map;
    Map.SetSize(PictureHeight, PictureWidth);
    Map.Clear(1);
    TCountTotals Totals(PictureHeight, PictureWidth);
    Totals.Fold(Map); // the first touch of fresh pages is the system's cost, paid once per run
    Map.Clear(1);
    for (auto _ : State)
        Totals.Fold(Map);
    benchmark::DoNotOptimize(Totals.Bits());
}
BENCHMARK(BM_Fold)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ClipPercentile(benchmark::State& State) {
    const TCountTotals& Totals = PosterTotals();
    for (auto _ : State)
        benchmark::DoNotOptimize(NonZeroPercentiles(Totals, 99.9));
}
BENCHMARK(BM_ClipPercentile)->Unit(benchmark::kMillisecond)->UseRealTime();

TCountsHeader PosterHeader() {
    TCountsHeader H;
    H.PictureWidth = PictureWidth;
    H.PictureHeight = PictureHeight;
    H.Region = {-0.5L, 0.0L, 10.0L / 3};
    H.MaxIterations = 5000;
    H.Runs = {{7, 0, 200}};
    H.BatchSize = 100000;
    return H;
}

void BM_CountsFileWrite(benchmark::State& State) {
    const TCountTotals& Totals = PosterTotals();
    const std::string Path = "/tmp/solvane-poster-bench-" + std::to_string(::getpid()) + ".fits";
    for (auto _ : State) {
        std::remove(Path.c_str());
        WriteCountsFile(Path, PosterHeader(), Totals);
    }
    std::remove(Path.c_str());
}
BENCHMARK(BM_CountsFileWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CountsFileRead(benchmark::State& State) {
    const std::string Path = "/tmp/solvane-poster-bench-" + std::to_string(::getpid()) + "-read.fits";
    std::remove(Path.c_str());
    WriteCountsFile(Path, PosterHeader(), PosterTotals());
    for (auto _ : State) {
        TCountsHeader Header;
        benchmark::DoNotOptimize(ReadCountsFile(Path, Header).Bits());
    }
    std::remove(Path.c_str());
}
BENCHMARK(BM_CountsFileRead)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---------------------------------------------------------------------------------------------------------
// The summary: the median real time of every benchmark over its repetitions, with its label and file size.
// ---------------------------------------------------------------------------------------------------------
class TSummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& Runs) override {
        ConsoleReporter::ReportRuns(Runs);
        for (const Run& R : Runs) {
            if (R.error_occurred || R.run_type != Run::RT_Iteration) continue;
            TEntry& E = FEntries[R.run_name.str()];
            E.Label = R.report_label;
            E.Times.push_back(R.GetAdjustedRealTime());
            if (const auto Found = R.counters.find("MB"); Found != R.counters.end())
                E.Megabytes = Found->second;
            if (std::find(FOrder.begin(), FOrder.end(), R.run_name.str()) == FOrder.end())
                FOrder.push_back(R.run_name.str());
        }
    }

    void PrintSummary() const {
        std::printf("\nSummary (medians, 7680 x 4320)\n%-44s %-22s %10s %8s\n", "benchmark", "", "ms", "MB");
        for (const std::string& Name : FOrder) {
            const TEntry& E = FEntries.at(Name);
            const double Median = MedianOf(E.Times);
            std::printf("%-44s %-22s %10.0f", Name.c_str(), E.Label.c_str(), Median);
            if (E.Megabytes > 0)
                std::printf(" %8.1f\n", E.Megabytes);
            else
                std::printf("\n");
        }
    }

private:
    struct TEntry {
        std::string Label;
        std::vector<double> Times;
        double Megabytes = 0;
    };
    std::map<std::string, TEntry> FEntries;
    std::vector<std::string> FOrder;
};

} // namespace
} // namespace solvane

int main(int argc, char** argv) {
    return solvane::RunWithSummary<solvane::TSummaryReporter>(argc, argv);
}
