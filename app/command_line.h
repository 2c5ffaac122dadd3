#pragma once

#include <optional>

namespace solvane {

// The window's program takes no options of its own but answers, on the terminal and without opening a
// window (so without a display), `solvane --version` (the version, the build and the instruction sets
// compiled) and `solvane --help`. Returns the exit status when the command line is one of those and has been
// answered, none otherwise (the window then starts, Qt taking its own options such as -platform).
std::optional<int> AnswerInformationOptions(int Argc, const char* const* Argv);

// What `solvane --help` prints.
const char* WindowHelpText() noexcept;

} // namespace solvane
