#include "cli/formats/run_ledger.h"

#include <algorithm>
#include <charconv>
#include <system_error>

namespace solvane {

bool Overlap(const TRunRange& A, const TRunRange& B) noexcept {
    return A.Seed == B.Seed && A.Count > 0 && B.Count > 0 && A.First < B.First + B.Count &&
           B.First < A.First + A.Count;
}

std::string RangeText(const TRunRange& Range) {
    const std::string Seed = "seed " + std::to_string(Range.Seed);
    if (Range.Count == 0) return Seed + ", no batches";
    return Seed + ", batches " + std::to_string(Range.First) + " to " +
           std::to_string(Range.First + (Range.Count - 1));
}

std::string RunKeywordText(const TRunRange& Run) {
    return std::to_string(Run.Seed) + " " + std::to_string(Run.First) + " " + std::to_string(Run.Count);
}

std::optional<TRunRange> ParseRunKeyword(const std::string& Text) {
    TRunRange Run;
    const char* At = Text.data();
    const char* const End = Text.data() + Text.size();
    std::uint64_t* const Fields[3] = {&Run.Seed, &Run.First, &Run.Count};
    for (int I = 0; I < 3; ++I) {
        if (I > 0 && (At == End || *At++ != ' ')) return std::nullopt;
        const auto Parsed = std::from_chars(At, End, *Fields[I]);
        if (Parsed.ec != std::errc() || Parsed.ptr == At) return std::nullopt;
        At = Parsed.ptr;
    }
    if (At != End) return std::nullopt;
    return Run;
}

std::string RunsProblem(const std::vector<TRunRange>& Runs) {
    for (const TRunRange& Run : Runs)
        if (Run.Count > UINT64_MAX - Run.First)
            return "the run of " + RangeText(Run) + " goes past the last batch number";
    std::vector<TRunRange> Sorted = Runs;
    std::sort(Sorted.begin(), Sorted.end(), [](const TRunRange& A, const TRunRange& B) {
        return A.Seed != B.Seed ? A.Seed < B.Seed : A.First < B.First;
    });
    for (std::size_t I = 1; I < Sorted.size(); ++I)
        if (Overlap(Sorted[I - 1], Sorted[I]))
            return "the runs of " + RangeText(Sorted[I - 1]) + " and of " + RangeText(Sorted[I]) + " overlap";
    return "";
}

std::optional<std::pair<TRunRange, TRunRange>> OverlappingRuns(const std::vector<TRunRange>& A,
                                                               const std::vector<TRunRange>& B) {
    for (const TRunRange& First : A)
        for (const TRunRange& Second : B)
            if (Overlap(First, Second)) return std::make_pair(First, Second);
    return std::nullopt;
}

std::vector<TRunRange> JoinedRuns(const std::vector<TRunRange>& A, const std::vector<TRunRange>& B) {
    std::vector<TRunRange> All = A;
    All.insert(All.end(), B.begin(), B.end());
    std::sort(All.begin(), All.end(), [](const TRunRange& X, const TRunRange& Y) {
        return X.Seed != Y.Seed     ? X.Seed < Y.Seed
               : X.First != Y.First ? X.First < Y.First
                                    : X.Count < Y.Count;
    });
    std::vector<TRunRange> Joined;
    for (const TRunRange& Run : All) {
        if (!Joined.empty() && Joined.back().Seed == Run.Seed &&
            Run.First <= Joined.back().First + Joined.back().Count) {
            // They meet (they do not overlap): the joined range ends where the later one does.
            TRunRange& Last = Joined.back();
            Last.Count = std::max(Last.First + Last.Count, Run.First + Run.Count) - Last.First;
        } else {
            Joined.push_back(Run);
        }
    }
    return Joined;
}

} // namespace solvane
