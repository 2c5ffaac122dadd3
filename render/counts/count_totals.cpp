#include "render/counts/count_totals.h"

#include "render/system/memory_limit.h"

#include <cstdio>
#include <sys/mman.h>
#include <unistd.h>

namespace solvane {

std::uint64_t CountTotalsBytes(std::int32_t Width, std::int32_t Height) noexcept {
    const std::uint64_t W = Width > 0 ? std::uint64_t(Width) : 0;
    const std::uint64_t H = Height > 0 ? std::uint64_t(Height) : 0;
    std::uint64_t Bytes = 0;
    if (__builtin_mul_overflow(W * H, std::uint64_t{sizeof(TRGBTotal)}, &Bytes)) return UINT64_MAX;
    return Bytes;
}

std::uint64_t PhysicalMemoryBytes() noexcept {
    const long Pages = ::sysconf(_SC_PHYS_PAGES);
    const long PageSize = ::sysconf(_SC_PAGESIZE);
    if (Pages <= 0 || PageSize <= 0) return 0;
    return std::uint64_t(Pages) * std::uint64_t(PageSize);
}

std::string FormatBytes(std::uint64_t Bytes) {
    static const char* const Units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    char Text[64];
    if (Bytes < 1024) {
        std::snprintf(Text, sizeof Text, "%llu bytes", static_cast<unsigned long long>(Bytes));
        return Text;
    }
    double Value = double(Bytes) / 1024;
    int Unit = 0;
    while (Value >= 1024 && Unit < 5) {
        Value /= 1024;
        ++Unit;
    }
    std::snprintf(Text, sizeof Text, "%.1f %s", Value, Units[Unit]);
    return Text;
}

void RequireMemory(std::uint64_t Bytes, const std::string& What, const std::filesystem::path& SystemRoot) {
    if (Bytes == UINT64_MAX) throw EMemoryError(What + " needs more than 2^64 bytes of memory", Bytes);
    const std::string Needs =
        What + " needs " + std::to_string(Bytes) + " bytes (" + FormatBytes(Bytes) + ") of memory";
    const std::uint64_t Physical = PhysicalMemoryBytes();
    const std::optional<std::uint64_t> Limit = ControlGroupMemoryLimit(SystemRoot);
    if (Limit && (Physical == 0 || *Limit < Physical)) {
        if (Bytes > *Limit)
            throw EMemoryError(Needs + "; this process may use " + FormatBytes(*Limit) +
                                   " (the memory limit of its control group, e.g. of the batch job)",
                               Bytes);
    } else if (Physical != 0 && Bytes > Physical) {
        throw EMemoryError(Needs + "; this machine has " + FormatBytes(Physical), Bytes);
    }
}

namespace {

// Gives every page of the fresh, zeroed Block its own memory now, written. Left to the first fold, each page
// would fault twice (read, mapping the shared zero page, then written, copying it), inside the run. Folds go
// through the totals in order, so they ask for no huge pages: those would save no translation misses, and
// where the system backs memory lazily (virtual machines that hand freed memory back to their host) a fresh
// huge page costs several times the first touch of its 512 small pages.
void PopulateWritten(void* Block, std::size_t Bytes) noexcept {
#ifdef MADV_POPULATE_WRITE
    if (::madvise(Block, Bytes, MADV_POPULATE_WRITE) == 0) return;
#endif
    // Older systems: a zero written to every page (the block is zero already).
    const long PageSize = ::sysconf(_SC_PAGESIZE);
    const std::size_t Step = PageSize > 0 ? std::size_t(PageSize) : 4096;
    volatile unsigned char* Bytes8 = static_cast<unsigned char*>(Block);
    for (std::size_t I = 0; I < Bytes; I += Step)
        Bytes8[I] = 0;
}

} // namespace

void TCountTotals::TUnmap::operator()(TRGBTotal* Bits) const noexcept {
    if (Bits != nullptr) ::munmap(Bits, Bytes);
}

TCountTotals::TCountTotals(std::int32_t Width, std::int32_t Height) {
    if (Width < 0 || Height < 0) throw std::invalid_argument("count totals: negative size");
    const std::uint64_t Bytes = CountTotalsBytes(Width, Height);
    const std::string What =
        "the 64-bit totals of " + std::to_string(Width) + " x " + std::to_string(Height) + " cells";
    RequireMemory(Bytes, What);
    if (Bytes > 0) {
        void* Block = ::mmap(nullptr, Bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (Block == MAP_FAILED)
            throw EMemoryError(What + ": " + std::to_string(Bytes) + " bytes (" + FormatBytes(Bytes) +
                                   ") could not be allocated",
                               Bytes);
        PopulateWritten(Block, std::size_t(Bytes));
        FBits =
            std::unique_ptr<TRGBTotal[], TUnmap>(static_cast<TRGBTotal*>(Block), TUnmap{std::size_t(Bytes)});
    }
    FWidth = Width;
    FHeight = Height;
}

namespace {

// Adds the counters of cells Begin .. End-1 into their totals and sets them to 0.
void FoldCells(TRGBTotal* Totals, TRGBCardinal* Counts, std::size_t Begin, std::size_t End) noexcept {
    for (std::size_t I = Begin; I < End; ++I) {
        Totals[I].R += Counts[I].R;
        Totals[I].G += Counts[I].G;
        Totals[I].B += Counts[I].B;
        Counts[I] = {0, 0, 0};
    }
}

} // namespace

void TCountTotals::Fold(TRGBCardinalMap& Map) {
    if (Map.Width() != FWidth || Map.Height() != FHeight)
        throw std::invalid_argument("count totals: the map to fold has another size");
    if (!Empty()) FoldCells(FBits.get(), Map.Bits(), 0, Cells());
    Map.Changed();
}

void TCountTotals::Fold(TRGBCardinalMap& Map, TWorkerPool& Pool) {
    if (Map.Width() != FWidth || Map.Height() != FHeight)
        throw std::invalid_argument("count totals: the map to fold has another size");
    if (!Empty()) {
        // The job holds one reference, which std::function keeps without allocating: a fold must work when
        // memory has run out, to save the batches rendered before.
        const struct {
            TRGBTotal* Totals;
            TRGBCardinal* Counts;
            std::size_t Cells;
            std::size_t Workers;
        } Job{FBits.get(), Map.Bits(), Cells(), std::size_t(Pool.Workers())};
        Pool.Run([&Job](int Worker) {
            const auto W = std::size_t(Worker);
            FoldCells(Job.Totals, Job.Counts, Job.Cells * W / Job.Workers, Job.Cells * (W + 1) / Job.Workers);
        });
    }
    Map.Changed();
}

void TCountTotals::Add(const TCountTotals& Other) {
    if (Other.FWidth != FWidth || Other.FHeight != FHeight)
        throw std::invalid_argument("count totals: the totals to add have another size");
    TRGBTotal* Totals = FBits.get();
    const TRGBTotal* More = Other.FBits.get();
    const std::size_t N = Cells();
    for (std::size_t I = 0; I < N; ++I) {
        Totals[I].R += More[I].R;
        Totals[I].G += More[I].G;
        Totals[I].B += More[I].B;
    }
}

void TCountTotals::Clear() noexcept {
    for (std::size_t I = 0; I < Cells(); ++I)
        FBits[I] = {0, 0, 0};
}

} // namespace solvane
