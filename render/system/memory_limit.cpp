#include "render/system/memory_limit.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace solvane {
namespace {

namespace fs = std::filesystem;

// cgroup v1 shows "no limit" as the largest page-aligned signed 64-bit number; no machine has 2^60 bytes.
constexpr std::uint64_t NoLimitFrom = std::uint64_t{1} << 60;

enum class TVersion { V1, V2 };

// A hierarchy the process belongs to: its group's path in the hierarchy ("/slurm/uid_1000/job_42/step_0").
struct TMembership {
    TVersion Version;
    std::string GroupPath;
};

// Where a hierarchy is mounted: the mount point and the group the mount shows as its top ("/" unless the
// mount shows only part of the hierarchy, as in a container).
struct TMount {
    TVersion Version;
    std::string Root;
    std::string MountPoint;
};

std::vector<std::string> Split(const std::string& Text, char Separator) {
    std::vector<std::string> Parts;
    std::string Part;
    std::istringstream Stream(Text);
    while (std::getline(Stream, Part, Separator))
        Parts.push_back(Part);
    return Parts;
}

bool Contains(const std::vector<std::string>& Items, const std::string& Item) {
    return std::find(Items.begin(), Items.end(), Item) != Items.end();
}

// mountinfo writes a blank, a tab, a newline and a backslash in a path as \040, \011, \012 and \134.
std::string Unescaped(const std::string& Text) {
    std::string Result;
    for (std::size_t I = 0; I < Text.size(); ++I) {
        if (Text[I] == '\\' && I + 3 < Text.size() && Text[I + 1] >= '0' && Text[I + 1] <= '3' &&
            Text[I + 2] >= '0' && Text[I + 2] <= '7' && Text[I + 3] >= '0' && Text[I + 3] <= '7') {
            Result += char((Text[I + 1] - '0') * 64 + (Text[I + 2] - '0') * 8 + (Text[I + 3] - '0'));
            I += 3;
        } else {
            Result += Text[I];
        }
    }
    return Result;
}

// /proc/self/cgroup: "ID:CONTROLLERS:PATH" a line; "0::PATH" is the v2 hierarchy, a v1 line with "memory"
// among its controllers the v1 memory hierarchy.
std::vector<TMembership> ReadMemberships(const fs::path& File) {
    std::vector<TMembership> Memberships;
    std::ifstream Stream(File);
    std::string Line;
    while (std::getline(Stream, Line)) {
        const std::size_t First = Line.find(':');
        const std::size_t Second = First == std::string::npos ? First : Line.find(':', First + 1);
        if (Second == std::string::npos) continue;
        const std::string Id = Line.substr(0, First);
        const std::string Controllers = Line.substr(First + 1, Second - First - 1);
        const std::string Path = Line.substr(Second + 1);
        if (Id == "0" && Controllers.empty())
            Memberships.push_back({TVersion::V2, Path});
        else if (Contains(Split(Controllers, ','), "memory"))
            Memberships.push_back({TVersion::V1, Path});
    }
    return Memberships;
}

// /proc/self/mountinfo: "ID PARENT MAJOR:MINOR ROOT MOUNTPOINT OPTIONS [OPTIONAL...] - TYPE SOURCE
// SUPEROPTIONS".
std::vector<TMount> ReadMounts(const fs::path& File) {
    std::vector<TMount> Mounts;
    std::ifstream Stream(File);
    std::string Line;
    while (std::getline(Stream, Line)) {
        std::vector<std::string> Fields;
        std::istringstream Words(Line);
        for (std::string Word; Words >> Word;)
            Fields.push_back(Word);
        const auto Dash = std::find(Fields.begin(), Fields.end(), "-");
        if (Fields.size() < 5 || Dash == Fields.end() || Fields.end() - Dash < 4) continue;
        const std::string& Type = Dash[1];
        const std::string& SuperOptions = Dash[3];
        if (Type == "cgroup2")
            Mounts.push_back({TVersion::V2, Unescaped(Fields[3]), Unescaped(Fields[4])});
        else if (Type == "cgroup" && Contains(Split(SuperOptions, ','), "memory"))
            Mounts.push_back({TVersion::V1, Unescaped(Fields[3]), Unescaped(Fields[4])});
    }
    return Mounts;
}

// A limit file's value: a number of bytes, or none for "max", anything else, or a v1 "unlimited".
std::optional<std::uint64_t> ReadLimit(const fs::path& File) {
    std::ifstream Stream(File);
    std::string Text;
    if (!(Stream >> Text)) return std::nullopt;
    std::uint64_t Value = 0;
    const auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
    if (Error != std::errc() || End != Text.data() + Text.size() || Value >= NoLimitFrom) return std::nullopt;
    return Value;
}

// The smallest limit of the group at GroupPath and the groups above it, in the hierarchy mounted by Mount.
std::optional<std::uint64_t> HierarchyLimit(const fs::path& SystemRoot, const TMount& Mount,
                                            const std::string& GroupPath) {
    // The group as seen below the mount point. A group outside the part the mount shows (a container's
    // mount of its own group) is the mount's top.
    std::string Below;
    if (Mount.Root == "/")
        Below = GroupPath;
    else if (GroupPath == Mount.Root || GroupPath.starts_with(Mount.Root + "/"))
        Below = GroupPath.substr(Mount.Root.size());
    const fs::path Top = SystemRoot / fs::path(Mount.MountPoint).relative_path();
    fs::path Group = Top;
    for (const std::string& Name : Split(Below, '/'))
        if (!Name.empty() && Name != "." && Name != "..") Group /= Name;

    const char* const FileName = Mount.Version == TVersion::V2 ? "memory.max" : "memory.limit_in_bytes";
    std::optional<std::uint64_t> Smallest;
    for (fs::path Dir = Group;; Dir = Dir.parent_path()) {
        if (const auto Limit = ReadLimit(Dir / FileName); Limit && (!Smallest || *Limit < *Smallest))
            Smallest = Limit;
        if (Dir == Top || !Dir.has_relative_path()) break;
    }
    return Smallest;
}

} // namespace

std::optional<std::uint64_t> ControlGroupMemoryLimit(const fs::path& SystemRoot) {
    const std::vector<TMembership> Memberships = ReadMemberships(SystemRoot / "proc/self/cgroup");
    if (Memberships.empty()) return std::nullopt;
    const std::vector<TMount> Mounts = ReadMounts(SystemRoot / "proc/self/mountinfo");
    std::optional<std::uint64_t> Smallest;
    for (const TMembership& Membership : Memberships)
        for (const TMount& Mount : Mounts) {
            if (Mount.Version != Membership.Version) continue;
            if (const auto Limit = HierarchyLimit(SystemRoot, Mount, Membership.GroupPath);
                Limit && (!Smallest || *Limit < *Smallest))
                Smallest = Limit;
        }
    return Smallest;
}

} // namespace solvane
