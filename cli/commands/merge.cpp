#include "cli/commands/merge.h"

#include "cli/commands/command_files.h"
#include "cli/formats/counts_file.h"
#include "cli/formats/run_picture.h"

#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace solvane {

int MergeCommand(const TMergePlan& Plan) {
    const std::vector<std::string>& Inputs = Plan.Inputs;
    TCountsHeader Header = ReadCountsHeader(Inputs[0]);
    std::vector<std::vector<TRunRange>> Runs{Header.Runs};
    for (std::size_t I = 1; I < Inputs.size(); ++I) {
        const TCountsHeader Other = ReadCountsHeader(Inputs[I]);
        if (const std::string Mismatch = MergeMismatch(Header, Other); !Mismatch.empty())
            throw std::runtime_error("cannot merge \"" + Inputs[0] + "\" with \"" + Inputs[I] +
                                     "\": " + Mismatch);
        for (std::size_t J = 0; J < I; ++J)
            if (const auto Both = OverlappingRuns(Runs[J], Other.Runs))
                throw std::runtime_error(
                    "cannot merge \"" + Inputs[J] + "\" with \"" + Inputs[I] + "\": both have the seed " +
                    std::to_string(Both->first.Seed) + " and batches in common (\"" + Inputs[J] +
                    "\" holds " + RangeText(Both->first) + ", \"" + Inputs[I] + "\" " +
                    RangeText(Both->second) + "), so they would count the same samples twice");
        Runs.push_back(Other.Runs);
    }
    std::vector<TRunRange> Joined;
    for (const std::vector<TRunRange>& Of : Runs)
        Joined = JoinedRuns(Joined, Of);
    if (Joined.size() > MostRuns)
        throw std::runtime_error("cannot merge: the files hold " + std::to_string(Joined.size()) +
                                 " runs, more than the " + std::to_string(MostRuns) +
                                 " a counts file records");
    Header.Runs = Joined;
    if (BatchesIn(Header) > MostBatches)
        throw std::runtime_error("cannot merge: the files hold more batches together than a counts file "
                                 "records (" +
                                 std::to_string(MostBatches) + ")");
    // The picture's settings of the merged counts: as given, else those the first file keeps.
    const std::optional<TPictureLook> Stored = Header.Look;
    Header.Look = LookFor(Plan.Tone, Plan.ToneGiven, Stored);
    RequireWritable(Plan.Picture, "picture");
    RequireWritable(Plan.Counts, "counts file");
    if (!Plan.Quiet) SayLookTaken(Inputs[0], *Header.Look, Plan.ToneGiven, Stored);
    TCountsHeader First;
    TCountTotals Totals = ReadCountsFile(Inputs[0], First);
    for (std::size_t I = 1; I < Inputs.size(); ++I)
        AddCountsFile(Inputs[I], Header, Totals);
    // The counts first: a second Ctrl-C while the picture is written leaves them whole.
    if (!Plan.Counts.empty()) SaveCountsFile(Plan.Counts, Header, Totals);
    if (!Plan.Picture.empty()) WritePictureOf(Plan, Header, Totals);
    if (!Plan.Quiet) {
        std::string Wrote;
        for (const std::string* Path : {&Plan.Counts, &Plan.Picture})
            if (!Path->empty()) Wrote += (Wrote.empty() ? "; wrote " : ", ") + *Path;
        std::fprintf(stderr, "solvane-render: merged %zu files, %zu runs, %llu batches in all%s\n",
                     Inputs.size(), Header.Runs.size(), static_cast<unsigned long long>(BatchesIn(Header)),
                     Wrote.c_str());
    }
    return 0;
}

} // namespace solvane
