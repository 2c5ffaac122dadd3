#include "bitmap_file.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace solvane {

namespace {

void PutU16(std::uint8_t* At, std::uint32_t Value) noexcept {
    At[0] = std::uint8_t(Value & 0xFFu);
    At[1] = std::uint8_t((Value >> 8u) & 0xFFu);
}

void PutU32(std::uint8_t* At, std::uint32_t Value) noexcept {
    for (int I = 0; I < 4; ++I)
        At[I] = std::uint8_t((Value >> (8u * unsigned(I))) & 0xFFu);
}

// strerror_r comes in two flavours (the GNU one returns the text, the POSIX one fills the buffer); these
// overloads take whichever result the C library gives.
[[maybe_unused]] const char* ErrorTextOf(const char* Result, const char*) noexcept {
    return Result;
}
[[maybe_unused]] const char* ErrorTextOf(int Result, const char* Buffer) noexcept {
    return Result == 0 ? Buffer : "";
}

// The C library's description of Errno in the user's language.
QString SystemErrorText(int Errno) {
    char Buffer[256] = {};
    return QString::fromLocal8Bit(ErrorTextOf(::strerror_r(Errno, Buffer, sizeof(Buffer)), Buffer));
}

// Why a file could not be created at the absolute Path, as an errno value, or 0 when nothing speaks against
// it. The file itself is created later as a temporary file in the folder, so these are the conditions under
// which creating or truncating Path directly would have failed: the name is a folder, the existing file is
// not writable, the folder is missing, not a folder or not writable.
int CreationErrno(const QString& Path) {
    if (Path.isEmpty()) return ENOENT;
    const QByteArray NativePath = QFile::encodeName(Path);
    struct stat Status = {};
    if (::stat(NativePath.constData(), &Status) == 0) {
        if (S_ISDIR(Status.st_mode)) return EISDIR;
        if (::faccessat(AT_FDCWD, NativePath.constData(), W_OK, AT_EACCESS) != 0) return errno;
    } else if (errno != ENOENT) {
        return errno;
    }
    const QByteArray NativeFolder = QFile::encodeName(QFileInfo(Path).absolutePath());
    if (::faccessat(AT_FDCWD, NativeFolder.constData(), W_OK | X_OK, AT_EACCESS) != 0) return errno;
    return 0;
}

} // namespace

std::array<std::uint8_t, BitmapHeaderSize> BitmapFileHeader(std::int32_t Width,
                                                            std::int32_t Height) noexcept {
    // Unsigned 32-bit arithmetic: the fields are 32 bits wide, and -Height must not overflow.
    const std::uint32_t W = std::uint32_t(Width);
    const std::uint32_t H = std::uint32_t(Height);
    const std::uint32_t PixelBytes = 4u * W * H;

    std::array<std::uint8_t, BitmapHeaderSize> Header = {};
    std::uint8_t* P = Header.data();
    PutU16(P + 0, 0x4D42u); // "BM"
    PutU32(P + 2, std::uint32_t(BitmapHeaderSize) + PixelBytes);
    PutU16(P + 6, 0);
    PutU16(P + 8, 0);
    PutU32(P + 10, BitmapHeaderSize); // the pixels follow the headers directly, no colour table
    PutU32(P + 14, 40);               // size of the info header
    PutU32(P + 18, W);
    PutU32(P + 22, 0u - H); // negative height: rows are stored top row first
    PutU16(P + 26, 1);      // planes
    PutU16(P + 28, 32);     // bits per pixel
    PutU32(P + 30, 0);      // no compression
    PutU32(P + 34, PixelBytes);
    // Resolution and colour counts (offsets 38 to 53) stay 0.
    return Header;
}

QString FileCreateErrorMessage(const QString& AbsolutePath, const QString& SystemText) {
    QString Text = SystemText;
    while (!Text.isEmpty()) {
        const QChar Last = Text.back();
        if (Last != QLatin1Char(' ') && Last != QLatin1Char('\t') && Last != QLatin1Char('\r') &&
            Last != QLatin1Char('\n') && Last != QLatin1Char('.'))
            break;
        Text.chop(1);
    }
    return QStringLiteral("Datei \"%1\" kann nicht erstellt werden. %2").arg(AbsolutePath, Text);
}

void WriteAll(QIODevice& Device, const void* Data, std::int64_t Count) {
    const char* Next = static_cast<const char*>(Data);
    while (Count > 0) {
        const qint64 Written = Device.write(Next, Count);
        if (Written <= 0) throw EWriteError();
        Next += Written;
        Count -= Written;
    }
}

void SaveBitmapToFile(const std::uint32_t* Pixels, int Width, int Height, const QString& FileName) {
    if (Width < 0 || Height < 0) throw std::invalid_argument("SaveBitmapToFile: negative picture size");
    if (Pixels == nullptr && Width > 0 && Height > 0)
        throw std::invalid_argument("SaveBitmapToFile: no pixels for a non-empty picture");

    const QString Path = FileName.isEmpty() ? QString() : QFileInfo(FileName).absoluteFilePath();
    if (const int Errno = CreationErrno(Path); Errno != 0)
        throw EFCreateError(FileCreateErrorMessage(Path, SystemErrorText(Errno)).toStdString());

    // Unbuffered, so every write reaches the file at once and a failing one reports its failure here rather
    // than being accepted into a buffer. The temporary file is discarded unless commit() succeeds.
    QSaveFile File(Path);
    if (!File.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        throw EFCreateError(FileCreateErrorMessage(Path, File.errorString()).toStdString());

    const auto Header = BitmapFileHeader(Width, Height);
    WriteAll(File, Header.data(), BitmapHeaderSize);
    const std::int64_t PixelBytes = std::int64_t(Width) * std::int64_t(Height) * 4;
    if (PixelBytes > 0) WriteAll(File, Pixels, PixelBytes);
    // Flushes, syncs to disk and only then replaces the target.
    if (!File.commit()) throw EWriteError();
}

} // namespace solvane
