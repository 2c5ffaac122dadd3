#pragma once

#include <string>

namespace solvane {

// What this build of Solvane is, for --version, the counts file and a picture's text.

// The version of the sources: "0.1".
const char* SolvaneVersion() noexcept;

// The commit they were built from, as `git describe --always --dirty` gives it ("4abfd4cfbfab",
// "4abfd4cfbfab-dirty" with changes not committed); "" when the build was not made in a git checkout.
const char* SolvaneCommit() noexcept;

// The instruction sets the vectorised code was compiled for, as Highway names them, best first, one blank
// between them: "AVX3_SPR AVX3_ZEN4 AVX3 AVX2 SSE4 SSSE3 SSE2". The same for every machine the build runs on.
std::string CompiledInstructionSets();

// The one of them this processor runs, the one the program uses here: "AVX3".
std::string ProcessorInstructionSet();

// The program and its build on one line, the same on every machine the build runs on: "solvane-render 0.1
// (4abfd4cfbfab, GCC 12.2.0)", or "solvane-render 0.1 (GCC 12.2.0)" outside a git checkout.
std::string BuildText(const std::string& Program);

// What --version prints: BuildText, then the instruction sets compiled and the one used here, a line each.
std::string VersionText(const std::string& Program);

} // namespace solvane
