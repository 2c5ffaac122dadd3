/*
 * Finds the temporary files that killed saves left in a folder and deletes those whose writing
 * process no longer exists. The evidence is in the file name: TemporaryNamePrefix writes a
 * process's identity into it and ParseTemporaryName takes it apart again, so the two must change
 * together. SweepLeftoverFiles compares each parsed identity with ThisWriter, asks the kernel
 * about the process only when host and machine match, and unlinks the file if the process is gone.
 * LeftoverFileText then words a result for a person.
 */
#include "leftover_files.h"

#include "atomic_file.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace solvane {

namespace {

constexpr std::string_view Prefix = ".solvane-";
constexpr std::size_t RandomCharacters = 6;
constexpr std::size_t MaxHostCharacters = 64;

// Compares ASCII ranges directly, so the locale has no say. '-' must stay outside the set: it
// separates the fields, and ParseTemporaryName relies on the random part holding none.
bool IsRandomCharacter(char C) {
    return (C >= '0' && C <= '9') || (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z');
}

bool IsHex(char C) {
    return (C >= '0' && C <= '9') || (C >= 'a' && C <= 'f');
}

std::string FirstLineOf(const char* Path) {
    std::ifstream In(Path);
    std::string Line;
    std::getline(In, Line);
    return Line;
}

// 64-bit FNV-1a.
std::uint64_t Fingerprint(std::string_view Text) {
    std::uint64_t Hash = 0xcbf29ce484222325ull;
    for (const char C : Text) {
        Hash ^= static_cast<unsigned char>(C);
        Hash *= 0x100000001b3ull;
    }
    return Hash;
}

std::string HostName() {
    char Name[256] = {};
    if (::gethostname(Name, sizeof Name - 1) != 0 || Name[0] == '\0') return "unknown";
    std::string Host(Name);
    if (Host.size() > MaxHostCharacters) Host.resize(MaxHostCharacters);
    for (char& C : Host)
        if (!IsRandomCharacter(C) && C != '.' && C != '-') C = '_';
    return Host;
}

// The kernel's boot and this process's PID namespace, as 16 hex digits; empty when the boot id is unknown.
std::string MachineTag() {
    const std::string Boot = FirstLineOf("/proc/sys/kernel/random/boot_id");
    if (Boot.empty()) return {};
    char Namespace[128] = {};
    const ssize_t Length = ::readlink("/proc/self/ns/pid", Namespace, sizeof Namespace - 1);
    const std::string Identity = Boot + "/" + (Length > 0 ? std::string(Namespace, std::size_t(Length)) : "");
    // Room for 16 digits and the terminator. The zero padding matters: ParseTemporaryName rejects
    // a hexadecimal machine field of any other length.
    char Text[17];
    std::snprintf(Text, sizeof Text, "%016llx", static_cast<unsigned long long>(Fingerprint(Identity)));
    return Text;
}

// from_chars stops at the first character it cannot use, so the end pointer is checked too: "812x"
// fails although 812 was read. A number too large for T fails through ec.
template <class T> bool ParseWhole(std::string_view Text, T& Value) {
    if (Text.empty()) return false;
    const auto Result = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
    return Result.ec == std::errc() && Result.ptr == Text.data() + Text.size();
}

enum class TWriterState { Running, Gone };

// Whether Writer (of this machine) still runs. A process that cannot be seen in /proc (another user's under
// hidepid) but answers kill(0) counts as running.
TWriterState StateOf(const TWriterIdentity& Writer) {
    // kill takes 0 and negative numbers as process groups, so its answer would not be about a
    // single process.
    if (Writer.Pid <= 0) return TWriterState::Gone;
    // Signal 0 delivers nothing and only tests for existence. EPERM means that the process exists
    // but belongs to another user, so only ESRCH counts as gone.
    if (::kill(Writer.Pid, 0) != 0 && errno == ESRCH) return TWriterState::Gone;
    // A name with start 5000 whose pid now shows start 91000 is Gone. An unreadable start time
    // leaves the answer at Running, which deletes nothing.
    const std::optional<std::uint64_t> Start = ProcessStartTime(Writer.Pid);
    if (Start && *Start != Writer.Start) return TWriterState::Gone; // the pid was given to another process
    return TWriterState::Running;
}

// Rounds down to whole units: 3599 s gives "59 min", 7200 s "2 h", 172800 s "2 days". Hours run up
// to 47, so "1 days" cannot appear. A file dated after Now counts as 0 min old.
std::string AgeText(double Seconds) {
    const long long S = std::llround(std::max(0.0, Seconds));
    char Text[64];
    if (S < 60 * 60)
        std::snprintf(Text, sizeof Text, "%lld min", S / 60);
    else if (S < 2 * 24 * 60 * 60)
        std::snprintf(Text, sizeof Text, "%lld h", S / 3600);
    else
        std::snprintf(Text, sizeof Text, "%lld days", S / 86400);
    return Text;
}

} // namespace

TWriterIdentity ThisWriter() {
    // Host and machine are read once; the pid and start time again after a fork.
    static const std::string Host = HostName();
    static const std::string Machine = MachineTag();
    // Per thread, so no lock is needed. getpid never returns 0, so the first call in a thread
    // reads /proc; a forked child inherits the cached values but sees a different pid and reads
    // again.
    thread_local pid_t KnownPid = 0;
    thread_local std::uint64_t KnownStart = 0;
    const pid_t Pid = ::getpid();
    if (Pid != KnownPid) {
        KnownStart = ProcessStartTime(Pid).value_or(0);
        KnownPid = Pid;
    }
    return {Host, Machine, Pid, KnownStart};
}

std::optional<std::uint64_t> ProcessStartTime(pid_t Pid) {
    std::ifstream In("/proc/" + std::to_string(Pid) + "/stat");
    std::string Stat;
    if (!std::getline(In, Stat)) return std::nullopt;
    // The command name (field 2) is in parentheses and may hold blanks and parentheses: count from the last.
    const std::size_t Close = Stat.rfind(')');
    if (Close == std::string::npos) return std::nullopt;
    std::istringstream Fields(Stat.substr(Close + 1));
    std::string Field;
    // The first field after the parenthesis is number 3, the process state. For "812 (a) b) S 1
    // ..." the loop starts at S.
    for (int Number = 3; Fields >> Field; ++Number) {
        if (Number != 22) continue;
        std::uint64_t Start = 0;
        if (!ParseWhole(std::string_view(Field), Start)) return std::nullopt;
        return Start;
    }
    return std::nullopt;
}

std::string TemporaryNamePrefix(const TWriterIdentity& Writer) {
    // An empty machine is written as "unknown" to keep the number of fields the same;
    // ParseTemporaryName turns it back into an empty string.
    return std::string(Prefix) + Writer.Host + "-" + (Writer.Machine.empty() ? "unknown" : Writer.Machine) +
           "-" + std::to_string(Writer.Pid) + "-" + std::to_string(Writer.Start) + "-";
}

// For example, ".solvane-web-1-00ab00ab00ab00ab-812-5000-aB3dE9" gives host web-1, pid 812 and
// start 5000. Kind begins as Unrelated and is set only once a form has passed its checks, so the
// early returns after a failed check report an unrelated name.
TTemporaryName ParseTemporaryName(std::string_view Name) {
    TTemporaryName Result;
    if (Name.substr(0, Prefix.size()) != Prefix) return Result;
    std::string_view Rest = Name.substr(Prefix.size());
    const auto AllRandom = [](std::string_view Text) {
        if (Text.size() != RandomCharacters) return false;
        for (const char C : Text)
            if (!IsRandomCharacter(C)) return false;
        return true;
    };
    if (AllRandom(Rest)) {
        Result.Kind = TTemporaryName::TKind::NoIdentity;
        return Result;
    }
    // From the right: random characters, start, pid, machine; the host is what remains (it may hold '-').
    std::string_view Fields[4];
    for (int I = 0; I < 4; ++I) {
        const std::size_t Dash = Rest.rfind('-');
        if (Dash == std::string_view::npos) return Result;
        Fields[I] = Rest.substr(Dash + 1);
        Rest = Rest.substr(0, Dash);
    }
    const std::string_view Random = Fields[0], Start = Fields[1], Pid = Fields[2], Machine = Fields[3];
    if (Rest.empty() || !AllRandom(Random)) return Result;
    TWriterIdentity Writer;
    if (!ParseWhole(Start, Writer.Start) || !ParseWhole(Pid, Writer.Pid)) return Result;
    if (Machine != "unknown") {
        if (Machine.size() != 16) return Result;
        for (const char C : Machine)
            if (!IsHex(C)) return Result;
        Writer.Machine = std::string(Machine);
    }
    Writer.Host = std::string(Rest);
    Result.Kind = TTemporaryName::TKind::Identified;
    Result.Writer = std::move(Writer);
    return Result;
}

std::vector<TLeftoverFile> SweepLeftoverFiles(const std::string& Folder, std::time_t Now) {
    std::vector<TLeftoverFile> Found;
    DIR* Listing = ::opendir(Folder.c_str());
    if (Listing == nullptr) return Found;
    const TWriterIdentity Self = ThisWriter();
    const std::string Base = Folder.empty() || Folder.back() == '/' ? Folder : Folder + "/";
    while (const dirent* Entry = ::readdir(Listing)) {
        const TTemporaryName Name = ParseTemporaryName(Entry->d_name);
        if (Name.Kind == TTemporaryName::TKind::Unrelated) continue;
        TLeftoverFile File;
        File.Path = Base + Entry->d_name;
        struct stat Status = {};
        // lstat does not follow links, so a symlink with a matching name is passed over. An entry
        // that vanished since it was listed is skipped here too.
        if (::lstat(File.Path.c_str(), &Status) != 0 || !S_ISREG(Status.st_mode)) continue;
        File.AgeSeconds = std::difftime(Now, Status.st_mtime);
        // The test for an empty own machine is essential: a name with "unknown" also parses to an
        // empty machine, and two unknown machines would otherwise count as the same one.
        const bool ThisMachine = Name.Kind == TTemporaryName::TKind::Identified && !Self.Machine.empty() &&
                                 Name.Writer.Host == Self.Host && Name.Writer.Machine == Self.Machine;
        if (ThisMachine) {
            // Age plays no part on this branch: a dead writer's file is removed even if it is a
            // second old.
            if (StateOf(Name.Writer) == TWriterState::Running) continue;
            if (::unlink(File.Path.c_str()) == 0) {
                File.Action = TLeftoverFile::TAction::Removed;
            } else if (errno == ENOENT) {
                continue; // removed meanwhile by another save's sweep
            } else {
                File.Action = TLeftoverFile::TAction::NotRemoved;
                File.Errno = errno;
            }
        } else {
            // Whether this writer still runs cannot be determined, so age decides instead: a file
            // 3599 s old is passed over, one 3600 s old is reported.
            if (File.AgeSeconds < LeftoverReportAgeSeconds) continue;
            File.Action = Name.Kind == TTemporaryName::TKind::Identified ? TLeftoverFile::TAction::OtherHost
                                                                         : TLeftoverFile::TAction::NoIdentity;
        }
        Found.push_back(std::move(File));
    }
    ::closedir(Listing);
    return Found;
}

std::string LeftoverFileText(const TLeftoverFile& File) {
    const std::string Quoted = "\"" + File.Path + "\"";
    const std::string Age = AgeText(File.AgeSeconds);
    switch (File.Action) {
    case TLeftoverFile::TAction::Removed:
        return "removed " + Quoted +
               ", the temporary file of a save whose program ended before it finished (" + Age + " old)";
    case TLeftoverFile::TAction::NotRemoved:
        return "cannot remove " + Quoted + ", the temporary file of a save whose program ended before it " +
               "finished: " + FileErrorText(File.Errno);
    case TLeftoverFile::TAction::OtherHost:
        return Quoted + " is the temporary file of a save on another machine (or before a restart), " + Age +
               " old: remove it if no save is running there";
    case TLeftoverFile::TAction::NoIdentity:
        return Quoted + " is the temporary file of a save by an earlier version, " + Age +
               " old: remove it if no save is running";
    }
    return Quoted;
}

} // namespace solvane
