// Replacing a file as a whole: what a save leaves on disk, the names it must refuse, and what it keeps of the
// file it replaces, as root and as a plain user.
#include "file_size_limit.h"
#include "files/atomic_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace solvane {
namespace {

namespace fs = std::filesystem;

// The unprivileged user the permission cases run as ('nobody'), a group that user is given as a
// supplementary group, and a user and group that own files but are neither the saver nor root.
constexpr uid_t PlainUid = 65534;
constexpr gid_t PlainGid = 65534;
constexpr gid_t SharedGid = 100;
constexpr uid_t OtherUid = 1234;
constexpr gid_t OtherGid = 1234;
// In place of an owner or group: leave it as it is (when preparing), do not check it (when checking).
constexpr uid_t AnyUid = uid_t(-1);
constexpr gid_t AnyGid = gid_t(-1);

const std::string OldContent = "the previous picture";
const std::string NewContent = "the new picture, longer than the old one";

std::string ReadFile(const std::string& Path) {
    std::ifstream In(Path, std::ios::binary);
    std::ostringstream Out;
    Out << In.rdbuf();
    return Out.str();
}

mode_t ModeOf(const std::string& Path) {
    struct stat Status = {};
    if (::lstat(Path.c_str(), &Status) != 0) return 0;
    return Status.st_mode & 07777;
}

// The names in Folder, hidden ones included, so a leftover temporary file shows up.
std::vector<std::string> NamesIn(const std::string& Folder) {
    std::vector<std::string> Names;
    for (const fs::directory_entry& Entry : fs::directory_iterator(Folder))
        Names.push_back(Entry.path().filename().string());
    std::sort(Names.begin(), Names.end());
    return Names;
}

// Raised while preparing a case that cannot be prepared here; the test is skipped with the reason.
struct TSkip {
    std::string Reason;
};

// A fresh folder for one test, which the plain user may enter, removed with everything in it afterwards.
// Its parts are made by the test process itself (root in CI), with the modes and owners a case asks for.
class TScene {
public:
    TScene() {
        std::string Template = (fs::temp_directory_path() / "solvane-files-XXXXXX").string();
        if (::mkdtemp(Template.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        FRoot = Template;
        ::chmod(FRoot.c_str(), 0755);
    }
    ~TScene() {
        std::error_code Ignored;
        fs::remove_all(FRoot, Ignored);
    }
    TScene(const TScene&) = delete;
    TScene& operator=(const TScene&) = delete;

    // The path of Name in the scene; the scene folder itself for an empty name.
    std::string Path(const std::string& Name = "") const { return Name.empty() ? FRoot : FRoot + "/" + Name; }

    // A folder (or, for an empty name, the scene folder itself) with that mode, owner and group.
    void Folder(const std::string& Name, mode_t Mode, uid_t Owner = AnyUid, gid_t Group = AnyGid) const {
        if (!Name.empty() && ::mkdir(Path(Name).c_str(), 0700) != 0) Fail("mkdir", Name);
        Chown(Name, Owner, Group);
        if (::chmod(Path(Name).c_str(), Mode) != 0) Fail("chmod", Name);
    }
    void Chmod(const std::string& Name, mode_t Mode) const {
        if (::chmod(Path(Name).c_str(), Mode) != 0) Fail("chmod", Name);
    }
    // A file holding OldContent.
    void File(const std::string& Name, mode_t Mode, uid_t Owner = AnyUid, gid_t Group = AnyGid) const {
        std::ofstream(Path(Name), std::ios::binary) << OldContent;
        Chown(Name, Owner, Group);
        if (::chmod(Path(Name).c_str(), Mode) != 0) Fail("chmod", Name);
    }
    void Fifo(const std::string& Name, uid_t Owner = AnyUid, gid_t Group = AnyGid) const {
        if (::mkfifo(Path(Name).c_str(), 0666) != 0) Fail("mkfifo", Name);
        Chown(Name, Owner, Group);
    }
    // A character device node like /dev/null.
    void Device(const std::string& Name) const {
        if (::mknod(Path(Name).c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
            if (errno == EPERM) throw TSkip{"device nodes cannot be made here (mknod: EPERM)"};
            Fail("mknod", Name);
        }
    }
    // A Unix socket's name in the file system (the socket itself is closed again).
    void Socket(const std::string& Name) const {
        sockaddr_un Address = {};
        Address.sun_family = AF_UNIX;
        if (Path(Name).size() >= sizeof(Address.sun_path))
            throw TSkip{"temporary folder path too long for a socket"};
        std::strcpy(Address.sun_path, Path(Name).c_str());
        const int Socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const bool Bound =
            Socket >= 0 && ::bind(Socket, reinterpret_cast<sockaddr*>(&Address), sizeof(Address)) == 0;
        if (Socket >= 0) ::close(Socket);
        if (!Bound) Fail("bind", Name);
    }
    // A symlink; with an owner, the link itself is given to that user (as another user's link would be).
    void Link(const std::string& Name, const std::string& Target, uid_t Owner = AnyUid) const {
        if (::symlink(Target.c_str(), Path(Name).c_str()) != 0) Fail("symlink", Name);
        Chown(Name, Owner, AnyGid);
    }

    // Everything in the scene, one line per name: type, mode, owner, inode, and the content of a file or the
    // target of a symlink.
    std::map<std::string, std::string> Snapshot() const {
        std::map<std::string, std::string> Entries{{".", Describe(FRoot)}};
        for (const fs::directory_entry& Entry : fs::recursive_directory_iterator(FRoot))
            Entries[fs::relative(Entry.path(), FRoot).string()] = Describe(Entry.path().string());
        return Entries;
    }

private:
    void Chown(const std::string& Name, uid_t Owner, gid_t Group) const {
        if (Owner == AnyUid && Group == AnyGid) return;
        if (::lchown(Path(Name).c_str(), Owner, Group) == 0) return;
        if (errno == EPERM) throw TSkip{"giving files to other users and groups needs root"};
        Fail("lchown", Name);
    }
    [[noreturn]] static void Fail(const char* What, const std::string& Name) {
        throw std::runtime_error(std::string(What) + " " + Name + ": " + std::strerror(errno));
    }
    static std::string Describe(const std::string& Path) {
        struct stat Status = {};
        if (::lstat(Path.c_str(), &Status) != 0) return "missing";
        std::ostringstream Out;
        const mode_t Type = Status.st_mode & S_IFMT;
        Out << (Type == S_IFREG    ? "file"
                : Type == S_IFDIR  ? "folder"
                : Type == S_IFLNK  ? "symlink"
                : Type == S_IFIFO  ? "fifo"
                : Type == S_IFSOCK ? "socket"
                                   : "device")
            << " mode " << std::oct << (Status.st_mode & 07777) << std::dec << " owner " << Status.st_uid
            << ":" << Status.st_gid << " inode " << Status.st_ino;
        if (Type == S_IFREG) Out << " content '" << ReadFile(Path) << "'";
        if (Type == S_IFLNK) Out << " -> " << fs::read_symlink(Path).string();
        return Out.str();
    }

    std::string FRoot;
};

enum class TUser { Caller, Plain };

// What a save in a child process did.
struct TOutcome {
    enum TResult { Saved, CreateFailed, WriteFailed, OtherError, NoPlainUser } Result = OtherError;
    int Errno = 0;       // of the EFileError, or why the child could not become the plain user
    int CheckErrno = -1; // what CreationErrno said before the save
    char Message[200] = {};
};

// In a child process (as the plain user if asked, with SharedGid as its one supplementary group, and with
// umask 027): asks CreationErrno about Path, then saves NewContent there with TAtomicFile. The child reports
// through a pipe; the caller's process keeps its privileges.
TOutcome SaveInChild(TUser User, const std::string& Path, const std::string& SceneFolder) {
    int Pipe[2];
    if (::pipe(Pipe) != 0) throw std::runtime_error("pipe failed");
    const pid_t Child = ::fork();
    if (Child < 0) throw std::runtime_error("fork failed");
    if (Child == 0) {
        ::close(Pipe[0]);
        TOutcome Outcome;
        ::umask(027);
        if (User == TUser::Plain) {
            if (::setgroups(1, &SharedGid) != 0 || ::setgid(PlainGid) != 0 || ::setuid(PlainUid) != 0) {
                Outcome.Result = TOutcome::NoPlainUser;
                Outcome.Errno = errno;
            } else if (::setuid(0) == 0) {
                Outcome.Result = TOutcome::NoPlainUser; // the switch did not drop the privileges
                Outcome.Errno = EPERM;
            } else if (::access(SceneFolder.c_str(), X_OK) != 0) {
                Outcome.Result = TOutcome::NoPlainUser;
                Outcome.Errno = errno;
            }
        }
        if (Outcome.Result != TOutcome::NoPlainUser) {
            Outcome.CheckErrno = CreationErrno(Path);
            try {
                TAtomicFile File(Path);
                File.Write(NewContent.data(), NewContent.size());
                File.Commit();
                Outcome.Result = TOutcome::Saved;
            } catch (const EFileError& Error) {
                Outcome.Result = Error.Kind() == EFileError::TKind::Create ? TOutcome::CreateFailed
                                                                           : TOutcome::WriteFailed;
                Outcome.Errno = Error.Errno();
            } catch (const std::exception& Error) {
                std::strncpy(Outcome.Message, Error.what(), sizeof(Outcome.Message) - 1);
            }
        }
        [[maybe_unused]] const ssize_t Sent = ::write(Pipe[1], &Outcome, sizeof(Outcome));
        ::_exit(0);
    }
    ::close(Pipe[1]);
    TOutcome Outcome;
    if (::read(Pipe[0], &Outcome, sizeof(Outcome)) != ssize_t(sizeof(Outcome))) {
        Outcome = TOutcome{};
        std::strcpy(Outcome.Message, "the child reported nothing (crashed?)");
    }
    ::close(Pipe[0]);
    int Status = 0;
    ::waitpid(Child, &Status, 0);
    return Outcome;
}

// The file a successful save must leave: its name in the scene, mode, owner and group.
struct TExpectedFile {
    std::string Name;
    mode_t Mode = 0;
    uid_t Owner = AnyUid;
    gid_t Group = AnyGid;
};

struct TFaultCase {
    const char* Name;
    TUser User;                           // who saves
    std::function<void(TScene&)> Prepare; // builds the scene, as the test process
    std::string SaveTo;                   // the name saved to, in the scene
    int Errno;                            // the creation error expected, or 0: the save succeeds
    TExpectedFile Written;                // for a successful save
};

void PrintTo(const TFaultCase& Case, std::ostream* Out) {
    *Out << Case.Name;
}

// A name of Length bytes ending in ".bmp".
std::string LongName(std::size_t Length) {
    return std::string(Length - 4, 'n') + ".bmp";
}

const TFaultCase FaultCases[] = {
    // Names that are not regular files are never replaced, not even by root.
    {"Fifo", TUser::Caller, [](TScene& S) { S.Fifo("bild.bmp"); }, "bild.bmp", NotRegularFileErrno, {}},
    {"DeviceNode",
     TUser::Caller,
     [](TScene& S) { S.Device("bild.bmp"); },
     "bild.bmp",
     NotRegularFileErrno,
     {}},
    {"Socket", TUser::Caller, [](TScene& S) { S.Socket("bild.bmp"); }, "bild.bmp", NotRegularFileErrno, {}},
    {"SymlinkToFifo",
     TUser::Caller,
     [](TScene& S) {
         S.Fifo("rohr");
         S.Link("bild.bmp", "rohr");
     },
     "bild.bmp",
     NotRegularFileErrno,
     {}},
    {"FifoInThePlainUsersFolder",
     TUser::Plain,
     [](TScene& S) {
         S.Folder("", 0755, PlainUid, PlainGid);
         S.Fifo("bild.bmp", PlainUid, PlainGid);
     },
     "bild.bmp",
     NotRegularFileErrno,
     {}},

    // A replaced file keeps its mode, and its owner and group as far as the saver may set them.
    {"GroupKept",
     TUser::Plain,
     [](TScene& S) {
         S.Folder("", 0755, PlainUid, PlainGid);
         S.File("bild.bmp", 0640, PlainUid, SharedGid);
     },
     "bild.bmp",
     0,
     {"bild.bmp", 0640, PlainUid, SharedGid}},
    {"GroupKeptOwnerNotForAnotherUsersFile",
     TUser::Plain,
     [](TScene& S) {
         S.Folder("", 0755, PlainUid, PlainGid);
         S.File("bild.bmp", 0664, OtherUid, SharedGid);
     },
     "bild.bmp",
     0,
     {"bild.bmp", 0664, PlainUid, SharedGid}},
    {"OwnerAndGroupKeptByRoot",
     TUser::Caller,
     [](TScene& S) { S.File("bild.bmp", 0604, OtherUid, SharedGid); },
     "bild.bmp",
     0,
     {"bild.bmp", 0604, OtherUid, SharedGid}},
    {"NewFileModeFromUmask",
     TUser::Plain,
     [](TScene& S) { S.Folder("", 0755, PlainUid, PlainGid); },
     "bild.bmp",
     0,
     {"bild.bmp", 0640, PlainUid, PlainGid}},

    // The temporary name fits wherever the target's name fits.
    {"LongName249",
     TUser::Caller,
     [](TScene& S) { S.File(LongName(249), 0644); },
     LongName(249),
     0,
     {LongName(249), 0644, AnyUid, AnyGid}},
    {"LongName255",
     TUser::Caller,
     [](TScene& S) { S.File(LongName(255), 0644); },
     LongName(255),
     0,
     {LongName(255), 0644, AnyUid, AnyGid}},
    {"LongName255New",
     TUser::Caller,
     [](TScene&) {},
     LongName(255),
     0,
     {LongName(255), 0640, AnyUid, AnyGid}},

    // In a sticky folder only the owner of the file or of the folder may replace a file: refused before
    // anything is written.
    {"StickyFolderOthersWritableFile",
     TUser::Plain,
     [](TScene& S) {
         S.Folder("", 01777);
         S.File("bild.bmp", 0666, OtherUid, OtherGid);
     },
     "bild.bmp",
     EPERM,
     {}},
    {"StickyFolderOwnFile",
     TUser::Plain,
     [](TScene& S) {
         S.Folder("", 01777);
         S.File("bild.bmp", 0644, PlainUid, PlainGid);
     },
     "bild.bmp",
     0,
     {"bild.bmp", 0644, PlainUid, PlainGid}},

    // A symlink leads to the file that is checked and replaced; the symlink stays.
    {"SymlinkInReadOnlyFolderIntoWritableFolder",
     TUser::Plain,
     [](TScene& S) {
         S.Folder("bilder", 0755, PlainUid, PlainGid);
         S.File("bilder/bild.bmp", 0644, PlainUid, PlainGid);
         S.Folder("links", 0755);
         S.Link("links/bild.bmp", "../bilder/bild.bmp");
         S.Chmod("links", 0555);
     },
     "links/bild.bmp",
     0,
     {"bilder/bild.bmp", 0644, PlainUid, PlainGid}},
    {"SymlinkIntoReadOnlyFolder",
     TUser::Plain,
     [](TScene& S) {
         S.Folder("", 0755, PlainUid, PlainGid);
         S.Folder("bilder", 0555);
         S.File("bilder/bild.bmp", 0666);
         S.Link("bild.bmp", "bilder/bild.bmp");
     },
     "bild.bmp",
     EACCES,
     {}},

    // A symlink in a sticky folder that everyone may write is followed only when it belongs to the saver or
    // to the folder's owner: anyone could have planted it under the name the saver writes. Refused even for
    // root, and for a dangling link too (it would create a file of the planter's choosing).
    {"OthersSymlinkInSharedFolderLeadsNowhereForRoot",
     TUser::Caller,
     [](TScene& S) {
         S.File("geheim.txt", 0600);
         S.Folder("tmp", 01777);
         S.Link("tmp/bild.bmp", "../geheim.txt", OtherUid);
     },
     "tmp/bild.bmp",
     EACCES,
     {}},
    {"OthersSymlinkInSharedFolder",
     TUser::Plain,
     [](TScene& S) {
         S.Folder("heim", 0755, PlainUid, PlainGid);
         S.File("heim/notizen.txt", 0644, PlainUid, PlainGid);
         S.Folder("tmp", 01777);
         S.Link("tmp/bild.bmp", "../heim/notizen.txt", OtherUid);
     },
     "tmp/bild.bmp",
     EACCES,
     {}},
    {"OthersDanglingSymlinkInSharedFolder",
     TUser::Plain,
     [](TScene& S) {
         S.Folder("heim", 0755, PlainUid, PlainGid);
         S.Folder("tmp", 01777);
         S.Link("tmp/bild.bmp", "../heim/neu.txt", OtherUid);
     },
     "tmp/bild.bmp",
     EACCES,
     {}},
    {"OwnSymlinkLeadingToOthersSymlinkInSharedFolder",
     TUser::Plain,
     [](TScene& S) {
         S.Folder("heim", 0755, PlainUid, PlainGid);
         S.File("heim/notizen.txt", 0644, PlainUid, PlainGid);
         S.Folder("tmp", 01777);
         S.Link("tmp/weiter.bmp", "../heim/notizen.txt", OtherUid);
         S.Link("heim/bild.bmp", "../tmp/weiter.bmp", PlainUid);
     },
     "heim/bild.bmp",
     EACCES,
     {}},
    {"OwnSymlinkInSharedFolder",
     TUser::Plain,
     [](TScene& S) {
         S.Folder("heim", 0755, PlainUid, PlainGid);
         S.File("heim/notizen.txt", 0644, PlainUid, PlainGid);
         S.Folder("tmp", 01777);
         S.Link("tmp/bild.bmp", "../heim/notizen.txt", PlainUid);
     },
     "tmp/bild.bmp",
     0,
     {"heim/notizen.txt", 0644, PlainUid, PlainGid}},
    {"FolderOwnersSymlinkInSharedFolder",
     TUser::Plain,
     [](TScene& S) {
         S.Folder("heim", 0755, PlainUid, PlainGid);
         S.File("heim/notizen.txt", 0644, PlainUid, PlainGid);
         S.Folder("tmp", 01777, OtherUid, OtherGid);
         S.Link("tmp/bild.bmp", "../heim/notizen.txt", OtherUid);
     },
     "tmp/bild.bmp",
     0,
     {"heim/notizen.txt", 0644, PlainUid, PlainGid}},
    {"OthersSymlinkInStickyGroupFolder",
     TUser::Plain,
     [](TScene& S) {
         S.Folder("heim", 0755, PlainUid, PlainGid);
         S.File("heim/notizen.txt", 0644, PlainUid, PlainGid);
         S.Folder("gruppe", 01770, AnyUid, SharedGid);
         S.Link("gruppe/bild.bmp", "../heim/notizen.txt", OtherUid);
     },
     "gruppe/bild.bmp",
     0,
     {"heim/notizen.txt", 0644, PlainUid, PlainGid}},
    {"OthersSymlinkInWorldWritableFolderWithoutStickyBit",
     TUser::Plain,
     [](TScene& S) {
         S.Folder("heim", 0755, PlainUid, PlainGid);
         S.File("heim/notizen.txt", 0644, PlainUid, PlainGid);
         S.Folder("offen", 0777);
         S.Link("offen/bild.bmp", "../heim/notizen.txt", OtherUid);
     },
     "offen/bild.bmp",
     0,
     {"heim/notizen.txt", 0644, PlainUid, PlainGid}},

    // Permissions are checked before anything is written.
    {"ReadOnlyFolder", TUser::Plain, [](TScene&) {}, "bild.bmp", EACCES, {}},
    {"ReadOnlyFileInWritableFolder",
     TUser::Plain,
     [](TScene& S) {
         S.Folder("", 0755, PlainUid, PlainGid);
         S.File("bild.bmp", 0444, PlainUid, PlainGid);
     },
     "bild.bmp",
     EACCES,
     {}},
};

class AtomicFileFaultTest : public testing::TestWithParam<TFaultCase> {};

TEST_P(AtomicFileFaultTest, RefusesUpFrontOrReplacesKeepingWhatItMay) {
    const TFaultCase& Case = GetParam();
    if (Case.User == TUser::Plain && ::geteuid() != 0)
        GTEST_SKIP() << "switching to the plain user (uid " << PlainUid << ") needs root";
    TScene Scene;
    try {
        Case.Prepare(Scene);
    } catch (const TSkip& Skip) {
        GTEST_SKIP() << Skip.Reason;
    }
    auto Before = Scene.Snapshot();

    const TOutcome Outcome = SaveInChild(Case.User, Scene.Path(Case.SaveTo), Scene.Path());
    if (Outcome.Result == TOutcome::NoPlainUser)
        GTEST_SKIP() << "cannot run as the plain user (uid " << PlainUid
                     << "): " << std::strerror(Outcome.Errno);
    ASSERT_NE(Outcome.Result, TOutcome::OtherError) << Outcome.Message;
    EXPECT_EQ(Outcome.CheckErrno, Case.Errno) << "the check alone must reach the same verdict";

    auto After = Scene.Snapshot();
    if (Case.Errno != 0) {
        EXPECT_EQ(Outcome.Result, TOutcome::CreateFailed);
        EXPECT_EQ(Outcome.Errno, Case.Errno) << FileErrorText(Outcome.Errno);
        EXPECT_EQ(After, Before) << "nothing may be created or changed";
        return;
    }
    ASSERT_EQ(Outcome.Result, TOutcome::Saved) << FileErrorText(Outcome.Errno);
    // The written file is the only change: no temporary file is left, and a symlink is still the same
    // symlink.
    Before.erase(Case.Written.Name);
    After.erase(Case.Written.Name);
    EXPECT_EQ(After, Before);
    const std::string Written = Scene.Path(Case.Written.Name);
    struct stat Status = {};
    ASSERT_EQ(::lstat(Written.c_str(), &Status), 0);
    EXPECT_TRUE(S_ISREG(Status.st_mode));
    EXPECT_EQ(ReadFile(Written), NewContent);
    EXPECT_EQ(Status.st_mode & 07777, Case.Written.Mode) << std::oct << (Status.st_mode & 07777);
    if (Case.Written.Owner != AnyUid) {
        EXPECT_EQ(Status.st_uid, Case.Written.Owner);
    }
    if (Case.Written.Group != AnyGid) {
        EXPECT_EQ(Status.st_gid, Case.Written.Group);
    }
}

INSTANTIATE_TEST_SUITE_P(Saves, AtomicFileFaultTest, testing::ValuesIn(FaultCases),
                         [](const testing::TestParamInfo<TFaultCase>& Info) { return Info.param.Name; });

// The rule on its own, for every combination that decides it: the link's owner, the folder's sticky and
// world-writable bits and owner, and the caller (0: root, bound by the rule like everyone else).
TEST(MayFollowSymlink, OnlyTheCallersOrTheFolderOwnersLinkInASharedFolder) {
    struct TCase {
        uid_t LinkOwner;
        mode_t FolderMode;
        uid_t FolderOwner;
        uid_t Caller;
        bool Follows;
    };
    const TCase Cases[] = {
        {OtherUid, 01777, 0, PlainUid, false},       // another user's link in /tmp
        {OtherUid, 01777, 0, 0, false},              // even for root
        {OtherUid, 01773, 0, PlainUid, false},       // write and search for others is enough
        {PlainUid, 01777, 0, PlainUid, true},        // the caller's own link
        {0, 01777, 0, PlainUid, true},               // the folder owner's link
        {OtherUid, 01777, OtherUid, PlainUid, true}, // the folder owner's link, in a user's shared folder
        {OtherUid, 01775, 0, PlainUid, true},        // sticky, but not writable for everyone
        {OtherUid, 01770, 0, PlainUid, true},        // a group's sticky folder
        {OtherUid, 00777, 0, PlainUid, true},        // writable for everyone, but not sticky
        {OtherUid, 00755, 0, PlainUid, true},        // an ordinary folder
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(testing::Message()
                     << "link of " << C.LinkOwner << " in folder " << std::oct << C.FolderMode << std::dec
                     << " of " << C.FolderOwner << ", caller " << C.Caller);
        EXPECT_EQ(MayFollowSymlink(C.LinkOwner, S_IFDIR | C.FolderMode, C.FolderOwner, C.Caller), C.Follows);
    }
}

// The refusal names the file as given, and says why in the words the system uses for it.
TEST(AtomicFileSharedFolder, RefusalNamesTheFileAndSaysPermissionDenied) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a symlink to another user needs root";
    TScene Scene;
    Scene.File("geheim.txt", 0600);
    Scene.Folder("tmp", 01777);
    Scene.Link("tmp/bild.bmp", "../geheim.txt", OtherUid);
    const std::string Path = Scene.Path("tmp/bild.bmp");
    try {
        TAtomicFile File(Path);
        ADD_FAILURE() << "another user's link in a shared folder was followed";
    } catch (const EFileError& Error) {
        EXPECT_EQ(Error.Kind(), EFileError::TKind::Create);
        EXPECT_EQ(std::string(Error.what()), "Cannot create \"" + Path + "\": Permission denied");
    }
    EXPECT_EQ(ReadFile(Scene.Path("geheim.txt")), OldContent);
    EXPECT_EQ(ModeOf(Scene.Path("geheim.txt")), mode_t(0600));
}

class AtomicFileTest : public testing::Test {
protected:
    // Writes OldContent to Name with that mode.
    std::string OldFile(const std::string& Name, mode_t Mode) {
        Scene.File(Name, Mode);
        return Scene.Path(Name);
    }
    TScene Scene;
};

TEST_F(AtomicFileTest, TargetChangesOnlyAtCommit) {
    const std::string Target = OldFile("bild.bmp", 0604);
    {
        TAtomicFile File(Target);
        const std::string Temporary = File.TemporaryPath();
        EXPECT_EQ(fs::path(Temporary).parent_path(), fs::path(Scene.Path()));
        EXPECT_TRUE(std::regex_match(fs::path(Temporary).filename().string(),
                                     std::regex(R"(\.solvane-[0-9A-Za-z._-]+-[0-9a-f]{16}-)" +
                                                std::to_string(getpid()) + R"(-[0-9]+-[0-9A-Za-z]{6})")))
            << Temporary;
        File.Write(NewContent.data(), 10);
        File.Write(NewContent.data() + 10, NewContent.size() - 10);
        EXPECT_EQ(ReadFile(Target), OldContent);
        EXPECT_EQ(ReadFile(Temporary), NewContent);
        File.Commit();
        EXPECT_EQ(ReadFile(Target), NewContent);
        EXPECT_EQ(ModeOf(Target), 0604u);
        EXPECT_THROW(File.Commit(), std::logic_error);
    }
    EXPECT_EQ(NamesIn(Scene.Path()), std::vector<std::string>{"bild.bmp"});
}

TEST_F(AtomicFileTest, WithoutCommitTheTemporaryFileGoesAndTheTargetStays) {
    const std::string Old = OldFile("alt.bmp", 0644);
    for (const std::string& Target : {Old, Scene.Path("neu.bmp")}) {
        SCOPED_TRACE(Target);
        {
            TAtomicFile File(Target);
            File.Write(NewContent.data(), NewContent.size());
        }
        EXPECT_EQ(NamesIn(Scene.Path()), std::vector<std::string>{"alt.bmp"});
        EXPECT_EQ(ReadFile(Old), OldContent);
    }
}

TEST_F(AtomicFileTest, FailedWriteRaisesWriteErrorAndLeavesTheTargetAlone) {
    const std::string Target = OldFile("bild.bmp", 0644);
    std::string Message;
    bool LimitActive = false;
    {
        TAtomicFile File(Target);
        // Nothing is reported while the limit is low, so test output cannot run into it.
        test::TFileSizeLimit Limit(16);
        LimitActive = Limit.Active();
        try {
            if (LimitActive) File.Write(NewContent.data(), NewContent.size());
        } catch (const EFileError& Error) {
            EXPECT_EQ(Error.Kind(), EFileError::TKind::Write);
            EXPECT_EQ(Error.Errno(), EFBIG);
            Message = Error.what();
        }
        if (LimitActive) {
            EXPECT_THROW(File.Commit(), std::logic_error);
        }
    }
    ASSERT_TRUE(LimitActive);
    EXPECT_EQ(Message, "Cannot write \"" + Target + "\": " + std::strerror(EFBIG));
    EXPECT_EQ(NamesIn(Scene.Path()), std::vector<std::string>{"bild.bmp"});
    EXPECT_EQ(ReadFile(Target), OldContent);
}

// A library that only writes files it opens by name itself writes the temporary file, possibly removing and
// creating it again; Commit then finishes and renames that file.
TEST_F(AtomicFileTest, TemporaryFileWrittenByNameIsCommitted) {
    const std::string LibraryContent = "written by the library";
    for (const bool Recreate : {false, true}) {
        SCOPED_TRACE(Recreate ? "removed and created again" : "opened again by name");
        const std::string Target = OldFile("bild.fits", 0604);
        TAtomicFile File(Target);
        if (Recreate) {
            ASSERT_EQ(::unlink(File.TemporaryPath().c_str()), 0);
        }
        const int Descriptor = ::open(File.TemporaryPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        ASSERT_GE(Descriptor, 0);
        ASSERT_EQ(::write(Descriptor, LibraryContent.data(), LibraryContent.size()),
                  ssize_t(LibraryContent.size()));
        ::close(Descriptor);
        File.Commit();
        EXPECT_EQ(ReadFile(Target), LibraryContent);
        EXPECT_EQ(ModeOf(Target), 0604u) << "the mode goes to the file that was renamed";
        EXPECT_EQ(NamesIn(Scene.Path()), std::vector<std::string>{"bild.fits"});
    }
}

TEST_F(AtomicFileTest, CheckAloneCreatesNothing) {
    OldFile("alt.bmp", 0644);
    EXPECT_EQ(CreationErrno(Scene.Path("neu.bmp")), 0);
    EXPECT_EQ(CreationErrno(Scene.Path("alt.bmp")), 0);
    EXPECT_EQ(CreationErrno(Scene.Path("fehlt/neu.bmp")), ENOENT);
    EXPECT_EQ(CreationErrno(Scene.Path()), EISDIR);
    EXPECT_EQ(CreationErrno(""), ENOENT);
    EXPECT_EQ(NamesIn(Scene.Path()), std::vector<std::string>{"alt.bmp"});
    try {
        TAtomicFile File(Scene.Path("fehlt/neu.bmp"));
        ADD_FAILURE() << "no error raised";
    } catch (const EFileError& Error) {
        EXPECT_EQ(Error.Kind(), EFileError::TKind::Create);
        EXPECT_STREQ(
            Error.what(),
            ("Cannot create \"" + Scene.Path("fehlt/neu.bmp") + "\": No such file or directory").c_str());
    }
}

TEST(WriteAll, WritesRemainderAfterShortWritesAndStopsAtAnError) {
    std::string Data(100, '\0');
    for (std::size_t I = 0; I < Data.size(); ++I)
        Data[I] = char(I * 7 + 1);

    struct TCase {
        const char* What;
        std::size_t MaxPerCall;
        int FailAt;    // the first call that fails (counted from 1), 0 for none
        bool FailOnce; // only that call fails
        ssize_t FailResult;
        int FailErrno;
        int Errno; // what WriteAll returns
        int Calls;
        std::size_t Received;
    };
    const TCase Cases[] = {
        {"all at once", 1000, 0, false, 0, 0, 0, 1, 100},
        {"short writes", 7, 0, false, 0, 0, 0, 15, 100},
        {"interrupted by a signal", 7, 2, true, -1, EINTR, 0, 16, 100},
        {"nothing written", 7, 3, false, 0, 0, EIO, 3, 14},
        {"write fails", 7, 2, false, -1, ENOSPC, ENOSPC, 2, 7},
        {"first write fails", 7, 1, false, -1, EFBIG, EFBIG, 1, 0},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.What);
        std::string Received;
        int Calls = 0;
        const int Errno = WriteAll(
            [&](const char* Next, std::size_t Count) -> ssize_t {
                ++Calls;
                if (C.FailAt > 0 && (C.FailOnce ? Calls == C.FailAt : Calls >= C.FailAt)) {
                    errno = C.FailErrno;
                    return C.FailResult;
                }
                const std::size_t Taken = std::min(Count, C.MaxPerCall);
                Received.append(Next, Taken);
                return ssize_t(Taken);
            },
            Data.data(), Data.size());
        EXPECT_EQ(Errno, C.Errno);
        EXPECT_EQ(Calls, C.Calls);
        EXPECT_EQ(Received, Data.substr(0, C.Received));
    }
}

} // namespace
} // namespace solvane
