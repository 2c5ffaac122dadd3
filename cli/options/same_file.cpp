#include "cli/options/same_file.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

namespace solvane {

namespace {

namespace fs = std::filesystem;

// How many symlinks in a row are followed to the file a dangling one would create (the kernel's own limit).
constexpr int MaxSymlinks = 40;

// What tells files apart: device and inode of a file that exists, the place a new one would be created at.
struct TIdentity {
    bool Exists = false;
    dev_t Device = 0;
    ino_t Inode = 0;
    std::string Place;

    bool SameAs(const TIdentity& Other) const {
        if (Exists != Other.Exists) return false;
        return Exists ? Device == Other.Device && Inode == Other.Inode : Place == Other.Place;
    }
};

TIdentity IdentityOf(const std::string& Path) {
    TIdentity Identity;
    struct stat Status = {};
    if (::stat(Path.c_str(), &Status) == 0) {
        Identity.Exists = true;
        Identity.Device = Status.st_dev;
        Identity.Inode = Status.st_ino;
        return Identity;
    }
    // Not there (or not reachable): the file a save would create. A dangling symlink creates its target.
    std::error_code Error;
    fs::path Current = fs::absolute(Path, Error);
    for (int Links = 0; Links < MaxSymlinks && fs::is_symlink(fs::symlink_status(Current, Error)); ++Links) {
        const fs::path Target = fs::read_symlink(Current, Error);
        if (Error) break;
        Current = Target.is_absolute() ? Target : Current.parent_path() / Target;
    }
    const fs::path Canonical = fs::weakly_canonical(Current, Error);
    Identity.Place = (Error ? Current.lexically_normal() : Canonical).string();
    return Identity;
}

std::string Named(const TFileRole& Role) {
    return Role.What + " \"" + Role.Path + "\"";
}

} // namespace

std::string SameFileConflict(const std::vector<TFileRole>& Files) {
    std::vector<TIdentity> Identities;
    for (const TFileRole& Role : Files)
        Identities.push_back(Role.Path.empty() ? TIdentity{} : IdentityOf(Role.Path));
    for (std::size_t I = 0; I < Files.size(); ++I)
        for (std::size_t J = I + 1; J < Files.size(); ++J) {
            const TFileRole& A = Files[I];
            const TFileRole& B = Files[J];
            if (A.Path.empty() || B.Path.empty() || !Identities[I].SameAs(Identities[J])) continue;
            if (A.Written && B.Written)
                return Named(A) + " and " + Named(B) +
                       " are the same file; one would overwrite the other. Give different files.";
            const TFileRole& Written = A.Written ? A : B;
            if (Written.Written && !Written.UpdatesInput)
                return Named(Written) + " is the same file as " + Named(&Written == &A ? B : A) +
                       ", which it is made from; writing it would destroy that. Give a different file.";
        }
    return "";
}

} // namespace solvane
