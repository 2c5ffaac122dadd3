#include "render/system/build_info.h"

#include "solvane_build.h"

#include <hwy/highway.h>
#include <hwy/targets.h>

#include <cstdint>
#include <vector>

namespace solvane {

const char* SolvaneVersion() noexcept {
    return SOLVANE_VERSION;
}

const char* SolvaneCommit() noexcept {
    return SOLVANE_COMMIT;
}

std::string CompiledInstructionSets() {
    // HWY_TARGETS is the set of targets Highway compiles every vectorised file of this build for, with the
    // compiler's flags of this build: one bit per target, the better targets on the lower bits.
    std::string Names;
    for (std::int64_t Bits = HWY_TARGETS; Bits != 0; Bits &= Bits - 1) {
        const std::int64_t Target = Bits & -Bits;
        if (!Names.empty()) Names += ' ';
        Names += hwy::TargetName(Target);
    }
    return Names;
}

std::string ProcessorInstructionSet() {
    // The best target both compiled and supported here, the one Highway's dispatch runs.
    const std::vector<std::int64_t> Targets = hwy::SupportedAndGeneratedTargets();
    return Targets.empty() ? "none" : hwy::TargetName(Targets.front());
}

std::string BuildText(const std::string& Program) {
    const std::string Commit = SolvaneCommit();
#if defined(__clang__)
    const std::string Compiler = "Clang " __clang_version__;
#elif defined(__GNUC__)
    const std::string Compiler = "GCC " __VERSION__;
#else
    const std::string Compiler = "an unknown compiler";
#endif
    std::string Text = Program + " " + SolvaneVersion() + " (";
    if (!Commit.empty()) Text += Commit + ", ";
    return Text + Compiler + ")";
}

std::string VersionText(const std::string& Program) {
    return BuildText(Program) + "\ninstruction sets compiled: " + CompiledInstructionSets() +
           "\ninstruction set used here: " + ProcessorInstructionSet();
}

} // namespace solvane
