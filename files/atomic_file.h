#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <stdexcept>
#include <string>

namespace solvane {

// The reason code for a target that exists but is not a regular file (a character or block device, a FIFO,
// a socket, or a symlink to one). No errno value says that, so it has a code of its own above every errno
// value (the kernel's are below 4096).
inline constexpr int NotRegularFileErrno = 4096;

// The English description of Errno (a system error code or NotRegularFileErrno), as the C library gives it
// when no locale has been set.
std::string FileErrorText(int Errno);

// Saving a file failed. Kind() says whether the file could not be created (nothing was written, nothing on
// disk changed) or writing failed (an existing file of that name is unchanged and the temporary file is
// removed). Errno() is the system's error code, or NotRegularFileErrno. what() is an English message naming
// the path; a program with messages of its own builds them from Kind() and Errno().
class EFileError : public std::runtime_error {
public:
    enum class TKind { Create, Write };

    EFileError(TKind Kind, int Errno, const std::string& Path);

    TKind Kind() const noexcept { return FKind; }
    int Errno() const noexcept { return FErrno; }
    const std::string& Path() const noexcept { return FPath; }

private:
    TKind FKind;
    int FErrno;
    std::string FPath;
};

// Whether a save may follow a symlink owned by LinkOwner in a folder with that mode and owner, for a caller
// with effective user ID Caller. In a sticky folder that everyone may write (like /tmp), anyone may plant a
// link under the name another user is about to write, so such a link is followed only when it belongs to
// the caller or to the folder's owner; elsewhere every link is followed. This is the rule the kernel applies
// when it follows a link itself (fs.protected_symlinks), applied here whatever that setting says, because a
// save resolves the final link itself and the kernel never sees it. Root is bound by it too.
bool MayFollowSymlink(uid_t LinkOwner, mode_t FolderMode, uid_t FolderOwner, uid_t Caller);

// Why a file could not be saved at Path with TAtomicFile, as an errno value (or NotRegularFileErrno), or 0
// when nothing speaks against it. Checks exactly what TAtomicFile checks before it creates anything, and
// creates and changes nothing itself, so a long computation can find out first whether its result can be
// saved:
// - Path is empty or its folder is missing (ENOENT), a folder on the way is a file (ENOTDIR), the name is
//   a folder (EISDIR), symlinks loop (ELOOP);
// - a symlink on the way is in a sticky, world-writable folder and belongs to neither us nor the folder's
//   owner (EACCES, see MayFollowSymlink), even for root;
// - the target exists and is not a regular file (NotRegularFileErrno);
// - the existing target is not writable for us (EACCES, EROFS);
// - the target's folder is not writable or not searchable for us (EACCES, EROFS);
// - the folder is sticky, the target exists and we own neither the target nor the folder and are not root,
//   so the final rename would be refused (EPERM).
// A symlink is followed to its final target, and that target's folder is the one checked.
int CreationErrno(const std::string& Path);

// Writes all Count bytes through Write(Data, Count), which behaves like ::write: it returns how many bytes it
// took, or -1 with errno set. After a short write the remainder is written again, and a write interrupted
// by a signal is repeated. Returns 0 once every byte is written, else the errno of the failing write (EIO
// for a write that took nothing).
template <class TWrite> int WriteAll(TWrite&& Write, const void* Data, std::size_t Count) {
    const char* Next = static_cast<const char*>(Data);
    while (Count > 0) {
        const auto Written = Write(Next, Count);
        if (Written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (Written == 0) return EIO;
        Next += Written;
        Count -= std::size_t(Written);
    }
    return 0;
}

// Replaces a file as a whole or not at all. The constructor checks the target (see CreationErrno) and
// creates a temporary file next to it; Write appends to the temporary file; Commit syncs it to disk and only
// then renames it over the target. Until Commit has renamed it, the target stays as it was, and a
// TAtomicFile destroyed without a successful Commit removes its temporary file, so a failed save leaves
// neither a partial file nor a temporary one behind.
//
// - A symlink is followed to its final target: that file is replaced and the symlink stays a symlink. A
//   dangling symlink creates its target. Another user's symlink in a sticky, world-writable folder is not
//   followed (see MayFollowSymlink): the save is refused with EACCES, "Permission denied".
// - The temporary file is hidden, in the target's folder, and names its writer: ".solvane-", the host, the
//   machine, the pid and the start time of the process, and six random characters (see TWriterIdentity),
//   at most about 120 characters. A save killed outright leaves it behind; SweepLeftoverFiles finds it
//   later and removes it once its writer is provably gone.
// - A new file gets the mode every new file gets (0666 less the umask). A replaced file keeps its mode, and
//   its owner and group as far as the system allows: a plain user cannot give the file away, so it becomes
//   the user's own, but keeps its group when the user is a member of it. A set-user-ID or set-group-ID bit
//   is dropped when the owner or group could not be kept.
// - Errors are EFileError: Create from the constructor, Write from Write and Commit.
//
// Not thread-safe; one object is used by one thread.
class TAtomicFile {
public:
    explicit TAtomicFile(const std::string& Path);
    ~TAtomicFile();
    TAtomicFile(const TAtomicFile&) = delete;
    TAtomicFile& operator=(const TAtomicFile&) = delete;

    // The path as given, and the file that Commit replaces (Path with its symlinks followed).
    const std::string& Path() const noexcept { return FPath; }
    const std::string& TargetPath() const noexcept { return FTargetPath; }

    // The temporary file, for a library that only writes files it opens by name itself. It may write the
    // file, or even remove and recreate it; Commit syncs, finishes and renames whatever file has that name.
    // Mixing this with Write is the caller's affair.
    const std::string& TemporaryPath() const noexcept { return FTemporaryPath; }

    // Appends Count bytes to the temporary file (all of them: short writes are repeated).
    void Write(const void* Data, std::size_t Count);

    // Gives the temporary file the replaced file's mode, owner and group, syncs it to disk, renames it over
    // the target and syncs the folder. Called at most once; after an error the object only cleans up (Write
    // and Commit then raise std::logic_error).
    void Commit();

private:
    [[noreturn]] void Fail(EFileError::TKind Kind, int Errno);
    void UseCurrentTemporaryFile();
    void KeepOwnerAndMode();

    std::string FPath;
    std::string FTargetPath;
    std::string FFolder;
    std::string FTemporaryPath;
    int FDescriptor = -1;
    bool FTargetExisted = false;
    struct stat FTargetStatus = {};
    bool FFailed = false; // an error was raised: only the destructor's clean-up remains
    bool FCommitStarted = false;
    bool FCommitted = false; // renamed: the temporary file is now the target
};

} // namespace solvane
