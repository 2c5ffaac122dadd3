// The bitmap file writer: pixel bytes, replacing files, and the messages and leftovers of a failed save.
#include "app/saving/bitmap_file.h"
#include "file_size_limit.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <ostream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

// Readable QString values in failure messages.
inline void PrintTo(const QString& Text, std::ostream* Out) {
    *Out << '"' << Text.toStdString() << '"';
}

namespace solvane {
namespace {

std::uint32_t U16At(const std::uint8_t* Bytes, int Offset) {
    return std::uint32_t(Bytes[Offset]) | (std::uint32_t(Bytes[Offset + 1]) << 8u);
}
std::uint32_t U32At(const std::uint8_t* Bytes, int Offset) {
    return U16At(Bytes, Offset) | (U16At(Bytes, Offset + 2) << 16u);
}
std::int32_t I32At(const std::uint8_t* Bytes, int Offset) {
    return std::int32_t(U32At(Bytes, Offset));
}
const std::uint8_t* BytesOf(const QByteArray& Data) {
    return reinterpret_cast<const std::uint8_t*>(Data.constData());
}

QByteArray ReadAll(const QString& Path) {
    QFile File(Path);
    if (!File.open(QIODevice::ReadOnly)) return {};
    return File.readAll();
}

void WriteFile(const QString& Path, const QByteArray& Content) {
    QFile File(Path);
    ASSERT_TRUE(File.open(QIODevice::WriteOnly));
    ASSERT_EQ(File.write(Content), Content.size());
}

// Every name in Folder, hidden ones included, so a leftover temporary file shows up.
QStringList EntriesOf(const QString& Folder) {
    return QDir(Folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

QByteArray HeaderBytes(int Width, int Height) {
    const auto Header = BitmapFileHeader(Width, Height);
    return QByteArray(reinterpret_cast<const char*>(Header.data()), qsizetype(Header.size()));
}

QByteArray PixelBytes(const std::vector<std::uint32_t>& Pixels) {
    return QByteArray(reinterpret_cast<const char*>(Pixels.data()), qsizetype(Pixels.size() * 4));
}

QString SystemText(int Errno) {
    return QString::fromLocal8Bit(std::strerror(Errno));
}

// A 3 x 2 picture whose words differ in every byte, alpha 0x00, 0x80 and 0xFF among them.
const std::vector<std::uint32_t> SmallPicture = {
    0x40112233u, 0x80445566u, 0xFF778899u, // top row
    0x00AABBCCu, 0x01020304u, 0x00ABCDEFu, // bottom row
};

class BitmapFileTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Dir.isValid()); }
    QString PathOf(const QString& Name) const { return Dir.filePath(Name); }

    QTemporaryDir Dir;
};

TEST_F(BitmapFileTest, WritesHeaderThenPixelMemoryTopRowFirst) {
    const QString Path = PathOf("bild.bmp");
    SaveBitmapToFile(SmallPicture.data(), 3, 2, Path);

    const QByteArray File = ReadAll(Path);
    ASSERT_EQ(File.size(), 54 + 3 * 2 * 4);
    EXPECT_EQ(File.left(54), HeaderBytes(3, 2));
    const std::uint8_t* P = BytesOf(File) + 54;
    // The first pixel in the file is the top-left one, as bytes B, G, R, A; the last is the bottom-right one.
    EXPECT_EQ(std::vector<int>(P, P + 4), (std::vector<int>{0x33, 0x22, 0x11, 0x40}));
    EXPECT_EQ(std::vector<int>(P + 20, P + 24), (std::vector<int>{0xEF, 0xCD, 0xAB, 0x00}));
    EXPECT_EQ(File.mid(54), PixelBytes(SmallPicture));
    EXPECT_EQ(EntriesOf(Dir.path()), QStringList{"bild.bmp"});
}

TEST_F(BitmapFileTest, SameBytesWhateverTheExtension) {
    SaveBitmapToFile(SmallPicture.data(), 3, 2, PathOf("bild.bmp"));
    const QByteArray Expected = ReadAll(PathOf("bild.bmp"));
    ASSERT_EQ(Expected.size(), 78);
    for (const char* Name : {"bild.png", "bild.jpg", "bild.jpeg", "bild"}) {
        SaveBitmapToFile(SmallPicture.data(), 3, 2, PathOf(Name));
        EXPECT_EQ(ReadAll(PathOf(Name)), Expected) << Name;
    }
}

TEST_F(BitmapFileTest, EmptyPictureGivesHeaderOnly) {
    struct TCase {
        int Width, Height;
    };
    for (const TCase C : {TCase{0, 4}, TCase{5, 0}, TCase{0, 0}}) {
        SCOPED_TRACE(testing::Message() << C.Width << " x " << C.Height);
        const QString Path = PathOf(QString("leer_%1x%2.bmp").arg(C.Width).arg(C.Height));
        SaveBitmapToFile(nullptr, C.Width, C.Height, Path);
        const QByteArray File = ReadAll(Path);
        ASSERT_EQ(File.size(), 54);
        EXPECT_EQ(U32At(BytesOf(File), 2), 54u);
        EXPECT_EQ(I32At(BytesOf(File), 18), C.Width);
        EXPECT_EQ(I32At(BytesOf(File), 22), -C.Height);
        EXPECT_EQ(U32At(BytesOf(File), 34), 0u);
    }
}

TEST_F(BitmapFileTest, ReplacesLongerExistingFile) {
    const QString Path = PathOf("alt.png");
    WriteFile(Path, QByteArray(1000, 'x'));
    SaveBitmapToFile(SmallPicture.data(), 3, 2, Path);
    EXPECT_EQ(ReadAll(Path), HeaderBytes(3, 2) + PixelBytes(SmallPicture));
    EXPECT_EQ(EntriesOf(Dir.path()), QStringList{"alt.png"});
}

TEST_F(BitmapFileTest, InvalidArgumentsAreRejectedBeforeAnythingIsCreated) {
    EXPECT_THROW(SaveBitmapToFile(SmallPicture.data(), -3, 2, PathOf("x.bmp")), std::invalid_argument);
    EXPECT_THROW(SaveBitmapToFile(SmallPicture.data(), 3, -2, PathOf("x.bmp")), std::invalid_argument);
    EXPECT_THROW(SaveBitmapToFile(nullptr, 3, 2, PathOf("x.bmp")), std::invalid_argument);
    EXPECT_TRUE(EntriesOf(Dir.path()).isEmpty());
}

TEST(FileCreateErrorMessage, QuotesPathAndTrimsSystemText) {
    struct TCase {
        const char* SystemText;
        const char* Expected;
    };
    const TCase Cases[] = {
        {"Permission denied", "Datei \"/tmp/a b.bmp\" kann nicht erstellt werden. Permission denied"},
        {"Zugriff verweigert.\r\n", "Datei \"/tmp/a b.bmp\" kann nicht erstellt werden. Zugriff verweigert"},
        {"Disk full. . \n\t", "Datei \"/tmp/a b.bmp\" kann nicht erstellt werden. Disk full"},
        {"v1.2 failed", "Datei \"/tmp/a b.bmp\" kann nicht erstellt werden. v1.2 failed"},
        {"...", "Datei \"/tmp/a b.bmp\" kann nicht erstellt werden. "},
    };
    for (const TCase& C : Cases)
        EXPECT_EQ(FileCreateErrorMessage("/tmp/a b.bmp", C.SystemText), QString::fromUtf8(C.Expected))
            << C.SystemText;
    // Placeholders in the path are not expanded a second time; non-ASCII text passes through.
    EXPECT_EQ(FileCreateErrorMessage("/tmp/100%2 Bär.bmp", "Fehler"),
              QString::fromUtf8("Datei \"/tmp/100%2 Bär.bmp\" kann nicht erstellt werden. Fehler"));
}

TEST_F(BitmapFileTest, UncreatableFileGivesCreateErrorAndCreatesNothing) {
    ASSERT_TRUE(QDir(Dir.path()).mkdir("ordner"));
    WriteFile(PathOf("datei.txt"), "inhalt");
    const QStringList Before = EntriesOf(Dir.path());

    struct TCase {
        const char* What;
        QString FileName;     // as passed
        QString AbsolutePath; // as reported
        int Errno;
    };
    const TCase Cases[] = {
        {"missing folder", PathOf("fehlt/bild.bmp"), PathOf("fehlt/bild.bmp"), ENOENT},
        {"missing folder, relative name", "fehlt/bild.bmp", PathOf("fehlt/bild.bmp"), ENOENT},
        {"folder is a file", PathOf("datei.txt/bild.bmp"), PathOf("datei.txt/bild.bmp"), ENOTDIR},
        {"name is a folder", PathOf("ordner"), PathOf("ordner"), EISDIR},
    };
    const QString OldCurrent = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(Dir.path()));
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.What);
        try {
            SaveBitmapToFile(SmallPicture.data(), 3, 2, C.FileName);
            ADD_FAILURE() << "no error raised";
        } catch (const EFCreateError& E) {
            EXPECT_EQ(QString::fromUtf8(E.what()),
                      "Datei \"" + C.AbsolutePath + "\" kann nicht erstellt werden. " + SystemText(C.Errno));
        }
        EXPECT_EQ(EntriesOf(Dir.path()), Before);
        EXPECT_TRUE(EntriesOf(PathOf("ordner")).isEmpty());
        EXPECT_EQ(ReadAll(PathOf("datei.txt")), "inhalt");
    }
    EXPECT_TRUE(QDir::setCurrent(OldCurrent));
}

// A name that exists but is not a regular file is never replaced; the message says why.
TEST_F(BitmapFileTest, NameThatIsNotARegularFileGivesCreateErrorAndStaysAsItWas) {
    const QByteArray Fifo = QFile::encodeName(PathOf("rohr.bmp"));
    ASSERT_EQ(::mkfifo(Fifo.constData(), 0666), 0);
    ASSERT_EQ(::symlink("rohr.bmp", QFile::encodeName(PathOf("verweis.bmp")).constData()), 0);
    sockaddr_un Address = {};
    Address.sun_family = AF_UNIX;
    const QByteArray Socket = QFile::encodeName(PathOf("sockel.bmp"));
    ASSERT_LT(std::size_t(Socket.size()), sizeof(Address.sun_path));
    std::strcpy(Address.sun_path, Socket.constData());
    const int SocketDescriptor = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(SocketDescriptor, 0);
    ASSERT_EQ(::bind(SocketDescriptor, reinterpret_cast<sockaddr*>(&Address), sizeof(Address)), 0);
    ::close(SocketDescriptor);
    const QStringList Before = EntriesOf(Dir.path());

    for (const char* Name : {"rohr.bmp", "verweis.bmp", "sockel.bmp"}) {
        SCOPED_TRACE(Name);
        const QString Path = PathOf(Name);
        struct stat Old = {};
        ASSERT_EQ(::lstat(QFile::encodeName(Path).constData(), &Old), 0);
        try {
            SaveBitmapToFile(SmallPicture.data(), 3, 2, Path);
            ADD_FAILURE() << "no error raised";
        } catch (const EFCreateError& E) {
            EXPECT_EQ(QString::fromUtf8(E.what()),
                      "Datei \"" + Path +
                          QString::fromUtf8("\" kann nicht erstellt werden. Keine reguläre Datei"));
        }
        struct stat Now = {};
        ASSERT_EQ(::lstat(QFile::encodeName(Path).constData(), &Now), 0);
        EXPECT_EQ(Now.st_mode, Old.st_mode);
        EXPECT_EQ(Now.st_ino, Old.st_ino);
        EXPECT_EQ(EntriesOf(Dir.path()), Before);
    }
}

TEST_F(BitmapFileTest, WriteProtectedFolderGivesCreateError) {
    const QString Folder = PathOf("geschuetzt");
    ASSERT_TRUE(QDir(Dir.path()).mkdir("geschuetzt"));
    WriteFile(Folder + "/alt.bmp", "alt");
    ASSERT_EQ(::chmod(QFile::encodeName(Folder).constData(), 0555), 0);
    struct TRestore {
        QByteArray Path;
        ~TRestore() { ::chmod(Path.constData(), 0755); }
    } Restore{QFile::encodeName(Folder)};
    if (::access(Restore.Path.constData(), W_OK) == 0)
        GTEST_SKIP()
            << "running with privileges that ignore permission bits (root?): a write-protected folder "
               "cannot be made here";

    for (const QString Name : {"neu.bmp", "alt.bmp"}) {
        SCOPED_TRACE(Name.toStdString());
        const QString Path = Folder + "/" + Name;
        try {
            SaveBitmapToFile(SmallPicture.data(), 3, 2, Path);
            ADD_FAILURE() << "no error raised";
        } catch (const EFCreateError& E) {
            EXPECT_EQ(QString::fromUtf8(E.what()),
                      "Datei \"" + Path + "\" kann nicht erstellt werden. " + SystemText(EACCES));
        }
        EXPECT_EQ(EntriesOf(Folder), QStringList{"alt.bmp"});
        EXPECT_EQ(ReadAll(Folder + "/alt.bmp"), "alt");
    }
}

// Another user's symlink in a sticky folder that everyone may write is not followed: the save is refused
// with the creation error, and the file the link names stays as it was. The user's own link there still
// leads to its file.
TEST_F(BitmapFileTest, OthersSymlinkInSharedFolderGivesCreateErrorOwnLinkIsFollowed) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a symlink to another user needs root";
    const QString Shared = PathOf("tmp");
    ASSERT_TRUE(QDir(Dir.path()).mkdir("tmp"));
    ASSERT_EQ(::chmod(QFile::encodeName(Shared).constData(), 01777), 0);
    WriteFile(PathOf("notizen.txt"), "notizen");
    const QString Planted = Shared + "/fremd.bmp", Own = Shared + "/eigen.bmp";
    ASSERT_EQ(::symlink("../notizen.txt", QFile::encodeName(Planted).constData()), 0);
    ASSERT_EQ(::lchown(QFile::encodeName(Planted).constData(), 1234, 1234), 0);
    ASSERT_EQ(::symlink("../eigen.bmp", QFile::encodeName(Own).constData()), 0);

    try {
        SaveBitmapToFile(SmallPicture.data(), 3, 2, Planted);
        ADD_FAILURE() << "no error raised";
    } catch (const EFCreateError& E) {
        EXPECT_EQ(QString::fromUtf8(E.what()),
                  "Datei \"" + Planted + "\" kann nicht erstellt werden. " + SystemText(EACCES));
    }
    EXPECT_EQ(ReadAll(PathOf("notizen.txt")), "notizen");
    EXPECT_EQ(EntriesOf(Shared), (QStringList{"eigen.bmp", "fremd.bmp"}));

    SaveBitmapToFile(SmallPicture.data(), 3, 2, Own);
    EXPECT_EQ(ReadAll(PathOf("eigen.bmp")).size(), 54 + 3 * 2 * 4);
    EXPECT_EQ(EntriesOf(Shared), (QStringList{"eigen.bmp", "fremd.bmp"}));
}

TEST_F(BitmapFileTest, FailedWriteKeepsExistingFileAndLeavesNothingBehind) {
    const int Width = 64, Height = 64; // 16438 bytes in the file
    const std::vector<std::uint32_t> Pixels(std::size_t(Width) * Height, 0xFF102030u);
    const QByteArray OldContent = "the previous picture, kept on failure";

    struct TCase {
        const char* What;
        rlim_t Limit;
        bool Existing;
    };
    const TCase Cases[] = {
        {"fails in the header, new file", 40, false},
        {"fails in the header, existing file", 40, true},
        {"fails in the pixels, new file", 1000, false},
        {"fails in the pixels, existing file", 1000, true},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.What);
        const QString Path = PathOf("bild.bmp");
        QFile::remove(Path);
        if (C.Existing) WriteFile(Path, OldContent);
        const QStringList Before = EntriesOf(Dir.path());

        // Nothing is reported while the limit is low, so test output cannot run into it.
        QString Message;
        bool LimitActive = false;
        {
            test::TFileSizeLimit Limit(C.Limit);
            LimitActive = Limit.Active();
            try {
                if (LimitActive) SaveBitmapToFile(Pixels.data(), Width, Height, Path);
            } catch (const EWriteError& E) {
                Message = QString::fromUtf8(E.what());
            }
        }
        ASSERT_TRUE(LimitActive);
        EXPECT_EQ(Message, "Stream-Schreibfehler");
        EXPECT_EQ(EntriesOf(Dir.path()), Before);
        if (C.Existing) {
            EXPECT_EQ(ReadAll(Path), OldContent);
        }
    }

    // With the limit back the same save succeeds.
    SaveBitmapToFile(Pixels.data(), Width, Height, PathOf("bild.bmp"));
    EXPECT_EQ(ReadAll(PathOf("bild.bmp")).size(), 54 + Width * Height * 4);
}

} // namespace
} // namespace solvane
