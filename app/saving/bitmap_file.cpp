#include "bitmap_file.h"

#include "files/atomic_file.h"

#include <QFile>
#include <QFileInfo>

#include <cstring>

namespace solvane {

namespace {

// strerror_r comes in two flavours (the GNU one returns the text, the POSIX one fills the buffer); these
// overloads take whichever result the C library gives.
[[maybe_unused]] const char* ErrorTextOf(const char* Result, const char*) noexcept {
    return Result;
}
[[maybe_unused]] const char* ErrorTextOf(int Result, const char* Buffer) noexcept {
    return Result == 0 ? Buffer : "";
}

// Why the file could not be created, for the message: the C library's description of Errno in the user's
// language, or the window's own words for a name that is not a regular file (no errno says that).
QString SystemErrorText(int Errno) {
    if (Errno == NotRegularFileErrno) return QStringLiteral("Keine reguläre Datei");
    char Buffer[256] = {};
    return QString::fromLocal8Bit(ErrorTextOf(::strerror_r(Errno, Buffer, sizeof(Buffer)), Buffer));
}

} // namespace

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

void SaveBitmapToFile(const std::uint32_t* Pixels, int Width, int Height, const QString& FileName) {
    if (Width < 0 || Height < 0) throw std::invalid_argument("SaveBitmapToFile: negative picture size");
    if (Pixels == nullptr && Width > 0 && Height > 0)
        throw std::invalid_argument("SaveBitmapToFile: no pixels for a non-empty picture");

    const QString Path = FileName.isEmpty() ? QString() : QFileInfo(FileName).absoluteFilePath();
    try {
        // Every check happens before the temporary file is created; each write reaches the file at once, so
        // a failing one reports its failure here. The temporary file is removed unless Commit succeeds.
        TAtomicFile File(QFile::encodeName(Path).toStdString());
        const auto Header = BitmapFileHeader(Width, Height);
        File.Write(Header.data(), BitmapHeaderSize);
        const std::int64_t PixelBytes = std::int64_t(Width) * std::int64_t(Height) * 4;
        if (PixelBytes > 0) File.Write(Pixels, std::size_t(PixelBytes));
        // Syncs to disk and only then replaces the target.
        File.Commit();
    } catch (const EFileError& Error) {
        if (Error.Kind() == EFileError::TKind::Create)
            throw EFCreateError(FileCreateErrorMessage(Path, SystemErrorText(Error.Errno())).toStdString());
        throw EWriteError();
    }
}

} // namespace solvane
