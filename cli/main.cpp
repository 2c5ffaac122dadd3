// solvane-render: the density renderer as a command-line program, for pictures far larger than a window. Runs
// on every core, reproducible from a seed, writes 8- or 16-bit PNG or TIFF, the window's 32-bit BMP or the
// counts as EXR, and keeps its 64-bit counts in a file from which a run can be resumed, merged with others,
// or toned again. This file only wires: it reads the command line into a plan (cli/options/) and hands it
// to its subcommand (cli/commands/, one file each).
#include "cli/commands/animate.h"
#include "cli/commands/merge.h"
#include "cli/commands/region.h"
#include "cli/commands/render.h"
#include "cli/commands/tone.h"
#include "cli/options/run_plan.h"
#include "cli/run/process_group.h"

#include <cstdio>
#include <exception>
#include <variant>

namespace solvane {
namespace {

int Main(int Argc, char** Argv, TProcessGroup& Group) {
    try {
        const TCommandLine Line = ReadCommandLine(Argc, Argv);
        if (!Line.Plan) {
            if (Group.Root()) {
                std::fputs(Line.Out.c_str(), stdout);
                if (!Line.Error.empty())
                    std::fprintf(stderr, "solvane-render: %s\nRun with --help for the options.\n",
                                 Line.Error.c_str());
            }
            return Line.Status;
        }
        // Merging, toning and framing a box only read and write files: the root does them.
        if (const auto* Plan = std::get_if<TMergePlan>(&*Line.Plan))
            return Group.OnRoot([&] { return MergeCommand(*Plan); });
        if (const auto* Plan = std::get_if<TTonePlan>(&*Line.Plan))
            return Group.OnRoot([&] { return ToneCommand(*Plan); });
        if (const auto* Plan = std::get_if<TRegionPlan>(&*Line.Plan))
            return Group.OnRoot([&] { return RegionCommand(*Plan); });
        if (const auto* Plan = std::get_if<TAnimatePlan>(&*Line.Plan)) return AnimateCommand(*Plan, Group);
        return RenderCommand(std::get<TRenderPlan>(*Line.Plan), Group);
    } catch (const std::exception& E) {
        Group.Fail(E.what(), ExitFailed);
        return ExitFailed;
    }
}

} // namespace
} // namespace solvane

int main(int Argc, char** Argv) {
    try {
        // Every process of an MPI job ends with the root's status, so that the launcher reports that one.
        solvane::TProcessGroup Group(Argc, Argv);
        return Group.RootStatus(solvane::Main(Argc, Argv, Group));
    } catch (const std::exception& E) {
        std::fprintf(stderr, "solvane-render: %s\n", E.what());
        return 1;
    }
}
