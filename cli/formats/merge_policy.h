#pragma once

#include "cli/formats/counts_header.h"

#include <string>

namespace solvane {

// Why two runs cannot be merged: "" when they can, otherwise what differs, e.g. "the iteration limits differ
// (5000 and 6000)", several differences joined by "; ". They must agree in picture size, orientation,
// region, iteration limit, precision, orbit filter, batch size and sampling (mode, and for importance
// sampling the proposal's settings, and so the weight unit of the counts); seeds, batches done and the
// proposals the pilots found may differ (each run's weighted counts estimate the same density in the same
// unit).
std::string MergeMismatch(const TCountsHeader& A, const TCountsHeader& B);

} // namespace solvane
