#pragma once

#include "cli/formats/counts_file.h"
#include "cli/options/run_plan.h"

#include <optional>
#include <string>

namespace solvane {

// What the commands share about their files.

// Refuses, before any work, a picture or counts file that could not be written.
void RequireWritable(const std::string& Path, const char* What);

// Says which of the picture's settings came from the counts file Path, when any did.
void SayLookTaken(const std::string& Path, const TPictureLook& Look, const TToneGiven& Given,
                  const std::optional<TPictureLook>& Stored);

} // namespace solvane
