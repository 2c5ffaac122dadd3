#include "command_line.h"

#include "render/system/build_info.h"

#include <cstdio>
#include <cstring>

namespace solvane {

const char* WindowHelpText() noexcept {
    return "Usage: solvane [--help | --version]\n"
           "Opens a window showing the escape-orbit density picture of z <- z^2 + c, refined batch by batch\n"
           "for as long as the program runs. Max. Iterations picks the iteration limit; File > Save... "
           "writes\n"
           "the picture as a 32-bit BMP. For posters, see solvane-render.\n"
           "\n"
           "Options:\n"
           "  -h,--help                   Print this help and exit\n"
           "  --version                   Print the version, the build and the instruction sets compiled, "
           "and exit\n";
}

std::optional<int> AnswerInformationOptions(int Argc, const char* const* Argv) {
    if (Argc != 2) return std::nullopt;
    if (std::strcmp(Argv[1], "--version") == 0) {
        std::printf("%s\n", VersionText("solvane").c_str());
        return 0;
    }
    if (std::strcmp(Argv[1], "--help") == 0 || std::strcmp(Argv[1], "-h") == 0) {
        std::fputs(WindowHelpText(), stdout);
        return 0;
    }
    return std::nullopt;
}

} // namespace solvane
