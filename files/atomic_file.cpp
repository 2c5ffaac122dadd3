#include "atomic_file.h"

#include "leftover_files.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <unistd.h>
#include <utility>

namespace solvane {

namespace {

// How many symlinks in a row are followed before the target counts as a loop (the kernel's own limit).
constexpr int MaxSymlinks = 40;
// How many random temporary names are tried before giving up on a folder full of them.
constexpr int MaxTemporaryNames = 100;

// strerror_r comes in two flavours (the GNU one returns the text, the POSIX one fills the buffer); these
// overloads take whichever result the C library gives.
[[maybe_unused]] const char* ErrorTextOf(const char* Result, const char*) noexcept {
    return Result;
}
[[maybe_unused]] const char* ErrorTextOf(int Result, const char* Buffer) noexcept {
    return Result == 0 ? Buffer : "Unknown error";
}

// The folder part of Path: "." for a bare name, "/" for a name in the root folder.
std::string FolderOf(const std::string& Path) {
    const std::size_t Slash = Path.find_last_of('/');
    if (Slash == std::string::npos) return ".";
    if (Slash == 0) return "/";
    return Path.substr(0, Slash);
}

bool EndsWithSlash(const std::string& Path) {
    return !Path.empty() && Path.back() == '/';
}

// The file a save to Path writes: Path with its symlinks followed (a relative link target counts from the
// link's folder). Exists tells whether that file exists; Status is its lstat when it does.
struct TTarget {
    std::string Path;
    bool Exists = false;
    struct stat Status = {};
};

int ResolveTarget(const std::string& Path, TTarget& Target) {
    if (Path.empty()) return ENOENT;
    std::string Current = Path;
    for (int Links = 0;; ++Links) {
        struct stat Status = {};
        if (::lstat(Current.c_str(), &Status) != 0) {
            if (errno != ENOENT) return errno;
            Target = TTarget{Current, false, {}};
            return 0;
        }
        if (!S_ISLNK(Status.st_mode)) {
            Target = TTarget{Current, true, Status};
            return 0;
        }
        if (Links == MaxSymlinks) return ELOOP;
        struct stat FolderStatus = {};
        if (::stat(FolderOf(Current).c_str(), &FolderStatus) != 0) return errno;
        if (!MayFollowSymlink(Status.st_uid, FolderStatus.st_mode, FolderStatus.st_uid, ::geteuid()))
            return EACCES;
        char Link[PATH_MAX + 1];
        const ssize_t Length = ::readlink(Current.c_str(), Link, sizeof(Link));
        if (Length < 0) return errno;
        if (Length == 0) return ENOENT;
        if (std::size_t(Length) == sizeof(Link)) return ENAMETOOLONG;
        const std::string Next(Link, std::size_t(Length));
        Current = Next.front() == '/' ? Next : FolderOf(Current) + "/" + Next;
    }
}

// The up-front checks on a resolved target (see CreationErrno in the header).
int ReplaceErrno(const TTarget& Target) {
    if (Target.Exists) {
        if (S_ISDIR(Target.Status.st_mode)) return EISDIR;
        if (!S_ISREG(Target.Status.st_mode)) return NotRegularFileErrno;
        if (::faccessat(AT_FDCWD, Target.Path.c_str(), W_OK, AT_EACCESS) != 0) return errno;
    } else if (EndsWithSlash(Target.Path)) {
        return EISDIR; // what creating such a name directly gives
    }
    const std::string Folder = FolderOf(Target.Path);
    if (::faccessat(AT_FDCWD, Folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return errno;
    if (Target.Exists) {
        // In a sticky folder only the file's owner, the folder's owner and root may rename over a file.
        struct stat FolderStatus = {};
        if (::stat(Folder.c_str(), &FolderStatus) != 0) return errno;
        const uid_t Self = ::geteuid();
        if ((FolderStatus.st_mode & S_ISVTX) != 0 && Self != 0 && Self != Target.Status.st_uid &&
            Self != FolderStatus.st_uid)
            return EPERM;
    }
    return 0;
}

// Six characters from [0-9A-Za-z], for temporary names that other savers do not pick at the same time.
std::string RandomSuffix() {
    static const char Symbols[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    thread_local std::mt19937_64 Random = [] {
        std::random_device Device;
        std::seed_seq Seed{Device(), Device(), unsigned(::getpid())};
        return std::mt19937_64(Seed);
    }();
    std::uint64_t Bits = Random();
    std::string Suffix(6, '0');
    for (char& Symbol : Suffix) {
        Symbol = Symbols[Bits % 62];
        Bits /= 62;
    }
    return Suffix;
}

// Whether a failed chown only means that the system does not let us give the file that owner or group.
bool ChownRefused(int Errno) {
    return Errno == EPERM || Errno == EINVAL;
}

} // namespace

std::string FileErrorText(int Errno) {
    if (Errno == NotRegularFileErrno) return "Not a regular file";
    char Buffer[256] = {};
    return ErrorTextOf(::strerror_r(Errno, Buffer, sizeof(Buffer)), Buffer);
}

EFileError::EFileError(TKind Kind, int Errno, const std::string& Path)
    : std::runtime_error((Kind == TKind::Create ? "Cannot create \"" : "Cannot write \"") + Path +
                         "\": " + FileErrorText(Errno)),
      FKind(Kind), FErrno(Errno), FPath(Path) {}

bool MayFollowSymlink(uid_t LinkOwner, mode_t FolderMode, uid_t FolderOwner, uid_t Caller) {
    const bool SharedFolder = (FolderMode & S_ISVTX) != 0 && (FolderMode & S_IWOTH) != 0;
    return !SharedFolder || LinkOwner == Caller || LinkOwner == FolderOwner;
}

int CreationErrno(const std::string& Path) {
    TTarget Target;
    if (const int Errno = ResolveTarget(Path, Target); Errno != 0) return Errno;
    return ReplaceErrno(Target);
}

TAtomicFile::TAtomicFile(const std::string& Path) : FPath(Path) {
    TTarget Target;
    int Errno = ResolveTarget(Path, Target);
    if (Errno == 0) Errno = ReplaceErrno(Target);
    if (Errno != 0) Fail(EFileError::TKind::Create, Errno);
    FTargetPath = Target.Path;
    FTargetExisted = Target.Exists;
    FTargetStatus = Target.Status;
    FFolder = FolderOf(FTargetPath);

    // A new file is created with the mode every new file gets; a replacement starts private and receives the
    // old file's mode in Commit, so nobody reads it half-written who could not read the old one.
    const mode_t Mode = FTargetExisted ? 0600 : 0666;
    const std::string Prefix =
        (EndsWithSlash(FFolder) ? FFolder : FFolder + "/") + TemporaryNamePrefix(ThisWriter());
    for (int Attempt = 1;; ++Attempt) {
        const std::string Candidate = Prefix + RandomSuffix();
        FDescriptor = ::open(Candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, Mode);
        if (FDescriptor >= 0) {
            FTemporaryPath = Candidate;
            return;
        }
        if (errno != EEXIST || Attempt == MaxTemporaryNames) Fail(EFileError::TKind::Create, errno);
    }
}

TAtomicFile::~TAtomicFile() {
    if (FDescriptor >= 0) ::close(FDescriptor);
    if (!FCommitted && !FTemporaryPath.empty()) ::unlink(FTemporaryPath.c_str());
}

void TAtomicFile::Fail(EFileError::TKind Kind, int Errno) {
    FFailed = true;
    throw EFileError(Kind, Errno, FPath);
}

void TAtomicFile::Write(const void* Data, std::size_t Count) {
    if (FCommitStarted || FFailed) throw std::logic_error("TAtomicFile::Write after Commit or an error");
    const int Errno = WriteAll(
        [this](const char* Next, std::size_t Left) { return ::write(FDescriptor, Next, Left); }, Data, Count);
    if (Errno != 0) Fail(EFileError::TKind::Write, Errno);
}

void TAtomicFile::Commit() {
    if (FCommitStarted || FFailed) throw std::logic_error("TAtomicFile::Commit twice or after an error");
    FCommitStarted = true;
    UseCurrentTemporaryFile();
    if (FTargetExisted) KeepOwnerAndMode();
    // Data and metadata reach the disk before the rename makes them the target, so after a crash the target
    // is the old file or the complete new one.
    if (::fsync(FDescriptor) != 0) Fail(EFileError::TKind::Write, errno);
    // On Linux the descriptor is gone after close whatever it returns; EINTR reports no lost data.
    if (::close(std::exchange(FDescriptor, -1)) != 0 && errno != EINTR) Fail(EFileError::TKind::Write, errno);
    if (::rename(FTemporaryPath.c_str(), FTargetPath.c_str()) != 0) Fail(EFileError::TKind::Write, errno);
    FCommitted = true;

    // Makes the rename itself durable. The file is in place and complete whatever happens here, and a crash
    // before the folder reaches the disk leaves the complete old file, so a failure is not reported.
    const int Folder = ::open(FFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (Folder >= 0) {
        ::fsync(Folder);
        ::close(Folder);
    }
}

// A library writing the temporary file by name may have removed and recreated it; then the descriptor is
// opened again on the file that now has the name, so that the sync, mode and owner reach the file that is
// renamed.
void TAtomicFile::UseCurrentTemporaryFile() {
    struct stat Named = {}, Open = {};
    if (::lstat(FTemporaryPath.c_str(), &Named) != 0) Fail(EFileError::TKind::Write, errno);
    if (::fstat(FDescriptor, &Open) != 0) Fail(EFileError::TKind::Write, errno);
    if (Named.st_dev == Open.st_dev && Named.st_ino == Open.st_ino) return;
    if (!S_ISREG(Named.st_mode)) Fail(EFileError::TKind::Write, NotRegularFileErrno);
    const int Reopened = ::open(FTemporaryPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (Reopened < 0) Fail(EFileError::TKind::Write, errno);
    ::close(std::exchange(FDescriptor, Reopened));
}

// Gives the temporary file the replaced file's owner, group and mode. The owner goes first: a change of
// owner clears the set-ID bits.
void TAtomicFile::KeepOwnerAndMode() {
    const uid_t Owner = FTargetStatus.st_uid;
    const gid_t Group = FTargetStatus.st_gid;
    mode_t Mode = FTargetStatus.st_mode & 07777;
    struct stat Current = {};
    if (::fstat(FDescriptor, &Current) != 0) Fail(EFileError::TKind::Write, errno);
    if (Current.st_uid != Owner || Current.st_gid != Group) {
        if (::fchown(FDescriptor, Owner, Group) != 0) {
            if (!ChownRefused(errno)) Fail(EFileError::TKind::Write, errno);
            // A plain user cannot give the file away, but may give it a group it is a member of.
            if (Current.st_gid != Group && ::fchown(FDescriptor, uid_t(-1), Group) != 0 &&
                !ChownRefused(errno))
                Fail(EFileError::TKind::Write, errno);
            if (::fstat(FDescriptor, &Current) != 0) Fail(EFileError::TKind::Write, errno);
            // Set-ID bits only make sense with the owner and group they were given for.
            if (Current.st_uid != Owner) Mode &= ~mode_t(S_ISUID);
            if (Current.st_gid != Group) Mode &= ~mode_t(S_ISGID);
        }
    }
    if (::fchmod(FDescriptor, Mode) != 0) Fail(EFileError::TKind::Write, errno);
}

} // namespace solvane
