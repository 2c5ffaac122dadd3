#pragma once

#include "cli/formats/counts_header.h"
#include "cli/formats/merge_policy.h"
#include "cli/formats/run_ledger.h"
#include "render/counts/count_totals.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace solvane {

// The counts file: a run's 64-bit totals with everything needed to continue or merge it, as a FITS file (one
// file, so that an atomic rename replaces a checkpoint whole; a documented format that astropy and every
// astronomy tool opens; keywords for the settings; CHECKSUM and DATASUM to catch corruption). The layout and
// keywords are described in docs/counts-format.md.

// Writes Totals (map layout, as TCountTotals keeps them) with Header into a new FITS file at Path: the three
// planes R, G, B one after the other, each in picture orientation, a band of rows at a time (no second copy
// of the totals). Path must not exist or be an empty regular file, such as the temporary file of an atomic
// replace; cfitsio creates files only where none exists, so an empty file is removed and a new one created
// under the same name (a different inode: an atomic replace must rename by name). The file is flushed to
// disk before returning. Throws std::invalid_argument when the totals do not have the size the header's
// picture size and orientation give, or when the header has values no reader would accept, and ECountsFile
// when the file cannot be written.
void WriteCountsFile(const std::string& Path, const TCountsHeader& Header, const TCountTotals& Totals);

// Replaces the counts file at Path as a whole or not at all (see TAtomicFile), with the same content as
// WriteCountsFile. Errors are ECountsFile naming Path (never the temporary file) and the reason, e.g.
// cannot write the counts file "run.fits": No space left on device.
void SaveCountsFile(const std::string& Path, const TCountsHeader& Header, const TCountTotals& Totals);

// Reads and checks the header of the counts file at Path, and that the file is as long as the header says.
// The counts are not read and the checksums not verified (ReadCountsFile and AddCountsFile do both).
TCountsHeader ReadCountsHeader(const std::string& Path);

// Reads the counts file at Path after checking everything: the header, the length, and the checksums of
// header and data. The totals are allocated only after the header is found sound and their size fits in
// memory (EMemoryError otherwise).
TCountTotals ReadCountsFile(const std::string& Path, TCountsHeader& Header);

// Adds the counts of the file at Path to Totals, a band at a time (merging runs without a second copy of the
// totals), after the same checks as ReadCountsFile. The file must be mergeable with Expected (see
// MergeMismatch), which must fit Totals. Returns the file's header.
TCountsHeader AddCountsFile(const std::string& Path, const TCountsHeader& Expected, TCountTotals& Totals);

} // namespace solvane
