#pragma once

#include <string>
#include <vector>

namespace solvane {

// A file a command reads or writes, as the command line names it.
struct TFileRole {
    std::string Path;          // as given; empty when the option was not given
    std::string What;          // for messages, e.g. "the picture (-o)"
    bool Written = false;      // the command writes it (otherwise it only reads it)
    bool UpdatesInput = false; // a written file that may be a file the command reads: it is written back
};

// Why the files of a command cannot be used together: two written files are the same file, or a written file
// is a file the command reads (and would be overwritten before or while it is read), unless the written one
// is marked UpdatesInput. "" when there is no such pair. Files are compared as files, not as names: symlinks
// and hard links to one file and different spellings of one path ("a/../b", "./b") are the same file. A file
// that does not exist yet is the same as another one that does not exist when both names lead to the same
// place once the symlinks of their folders (and a dangling symlink to the file itself) are followed.
std::string SameFileConflict(const std::vector<TFileRole>& Files);

} // namespace solvane
