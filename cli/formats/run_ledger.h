#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace solvane {

// The run ledger of a counts file: which batches of which seeds its counts hold, so that a merge never counts
// a sample twice.

// The most runs a counts file lists: RUN1 .. RUN99999, FITS keywords of at most eight characters.
inline constexpr std::size_t MostRuns = 99999;

// Batches of one seed: the batch numbers First .. First + Count - 1, batch B drawn from BatchRandom(Seed, B).
// Two runs of one seed share samples exactly when their ranges share a batch number; runs of different seeds
// never do.
struct TRunRange {
    std::uint64_t Seed = 0;
    std::uint64_t First = 0;
    std::uint64_t Count = 0;

    friend bool operator==(const TRunRange&, const TRunRange&) = default;
};

// Whether A and B count a sample twice: the same seed and a batch number in both ranges.
bool Overlap(const TRunRange& A, const TRunRange& B) noexcept;

// "seed 7, batches 0 to 9" ("seed 7, no batches" for an empty range).
std::string RangeText(const TRunRange& Range);

// "7 0 120": a run's seed, first batch and batch count, as the RUNn keywords hold it.
std::string RunKeywordText(const TRunRange& Run);

// The inverse of RunKeywordText; none unless the text is three whole numbers parted by single blanks.
std::optional<TRunRange> ParseRunKeyword(const std::string& Text);

// What is wrong with a list of runs ("" when nothing): batch numbers past 2^64 - 1, or two runs that overlap.
std::string RunsProblem(const std::vector<TRunRange>& Runs);

// The first run of A (in order) that overlaps a run of B, with that run of B; none when no two overlap.
std::optional<std::pair<TRunRange, TRunRange>> OverlappingRuns(const std::vector<TRunRange>& A,
                                                               const std::vector<TRunRange>& B);

// The runs of A and B, which must not overlap, as one list: sorted by seed and first batch, the ranges of one
// seed that meet joined into one.
std::vector<TRunRange> JoinedRuns(const std::vector<TRunRange>& A, const std::vector<TRunRange>& B);

} // namespace solvane
