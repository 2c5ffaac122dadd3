#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace solvane {

// Who writes a temporary file of TAtomicFile, written into its name so that a later save into the same folder
// can tell a file whose writer is gone (killed before it could remove it) from one still being written:
//   .solvane-<host>-<machine>-<pid>-<start>-<six random characters>
// Host is the host name (characters other than letters, digits, '.' and '-' as '_', at most 64), for people
// reading a listing. Machine is 16 hex digits that tell the running kernel (its boot) and PID namespace
// apart, so that two machines or containers with the same host name, or this machine before a reboot, never
// count as this one. Pid is the writing process, and Start its start time (clock ticks after boot, from
// /proc), so that a process that got the pid of a dead writer is not taken for it.
struct TWriterIdentity {
    std::string Host;
    std::string Machine;
    pid_t Pid = 0;
    std::uint64_t Start = 0;

    friend bool operator==(const TWriterIdentity&, const TWriterIdentity&) = default;
};

// This process. Machine is empty when the kernel's boot id cannot be read: then no temporary file counts as
// written on this machine, and none is ever removed.
TWriterIdentity ThisWriter();

// The start time of process Pid (field 22 of /proc/PID/stat), or nothing when it cannot be read.
std::optional<std::uint64_t> ProcessStartTime(pid_t Pid);

// ".solvane-<host>-<machine>-<pid>-<start>-": what TAtomicFile puts before the random characters.
std::string TemporaryNamePrefix(const TWriterIdentity& Writer);

// What a name in a folder is, as a temporary file of a save.
struct TTemporaryName {
    enum class TKind {
        Unrelated,  // not a temporary file of a save
        NoIdentity, // ".solvane-" and six random characters: written by a version that did not name its
                    // writer
        Identified, // names its writer
    };
    TKind Kind = TKind::Unrelated;
    TWriterIdentity Writer; // when Identified
};

TTemporaryName ParseTemporaryName(std::string_view Name);

// A temporary file found in a folder, and what became of it.
struct TLeftoverFile {
    enum class TAction {
        Removed,    // written on this machine by a process that is gone: removed
        NotRemoved, // as Removed, but the removal failed (Errno says why)
        OtherHost,  // written on another machine (or this one before a reboot): left alone
        NoIdentity, // the old name without its writer: left alone
    };
    std::string Path;
    TAction Action = TAction::Removed;
    double AgeSeconds = 0; // since the file was last modified
    int Errno = 0;
};

// How old a temporary file of another machine, or one without its writer, must be (since it was last
// modified) before it is reported: younger ones are likely still being written.
inline constexpr double LeftoverReportAgeSeconds = 3600;

// Looks through Folder for temporary files of earlier saves. One whose writer ran on this machine and is gone
// (no process of that pid, or one that started at another time) is removed; a live writer's file (this
// process's own included) is not touched. Files of other machines and files without their writer are never
// touched: they are listed when older than LeftoverReportAgeSeconds at Now. Only regular files are looked at.
// Returns what was removed or is worth reporting; a folder that cannot be read gives an empty list.
std::vector<TLeftoverFile> SweepLeftoverFiles(const std::string& Folder, std::time_t Now);

// One line about a leftover file for a person: what it is, its age, what was done.
std::string LeftoverFileText(const TLeftoverFile& File);

} // namespace solvane
