#include "cli/commands/command_files.h"

#include "files/atomic_file.h"

#include <cstdio>
#include <stdexcept>

namespace solvane {

void RequireWritable(const std::string& Path, const char* What) {
    if (Path.empty()) return;
    if (const int Errno = CreationErrno(Path); Errno != 0)
        throw std::runtime_error(std::string("cannot write the ") + What + " \"" + Path +
                                 "\": " + FileErrorText(Errno));
}

void SayLookTaken(const std::string& Path, const TPictureLook& Look, const TToneGiven& Given,
                  const std::optional<TPictureLook>& Stored) {
    if (const std::string Taken = LookTakenText(Look, Given, Stored); !Taken.empty())
        std::fprintf(stderr, "solvane-render: the picture's settings kept in \"%s\": %s\n", Path.c_str(),
                     Taken.c_str());
}

} // namespace solvane
