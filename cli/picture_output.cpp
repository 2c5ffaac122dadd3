/*
 * Tones a grid of counts into a PNG or BMP picture and saves it through a temporary file that
 * takes the final name only at the commit. The tone mapper hands out rows band by band, and each
 * band goes to the file before the whole picture has been made. While a save runs, the temporary
 * file's name also sits in process-wide statics, where a signal handler can reach it without
 * allocating or locking. The first save into a folder also sweeps leftovers there, after its own
 * temporary file has been registered.
 */
#include "picture_output.h"

#include "cli/png_file.h"
#include "files/atomic_file.h"
#include "files/bitmap_header.h"
#include "files/leftover_files.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace solvane {

namespace {

// The pending temporary file's name, for the signal handler: written before the flag is raised, so the
// handler only ever sees a complete name.
char PendingPath[4096];
volatile std::sig_atomic_t PendingSet = 0;

// Picture rows per band when the whole picture is not held at once: about 8 MB of pixels.
std::int32_t BandRows(std::size_t RowBytes) noexcept {
    // The inner max avoids a division by zero and the outer one gives a very wide picture at least
    // one row. A BMP 7680 pixels wide has 30720 bytes a row, so 8388608 / 30720 gives 273 rows.
    return std::int32_t(
        std::max<std::size_t>(1, (std::size_t{8} << 20) / std::max<std::size_t>(RowBytes, 1)));
}

void WriteBmp(TAtomicFile& File, const TToneMapper& Mapper) {
    const std::int32_t Width = Mapper.PictureWidth();
    const std::int32_t Height = Mapper.PictureHeight();
    // Computed in 64 bits so that the product cannot wrap before the comparison: 32768 x 32768
    // pixels already need 2^32 bytes and are refused before the header is written.
    if (std::uint64_t(Width) * std::uint64_t(Height) * 4 + BitmapHeaderSize > 0xFFFFFFFFu)
        throw std::invalid_argument(
            "the picture is too large for a BMP file (its sizes are 32-bit); use .png");
    const auto Header = BitmapFileHeader(Width, Height);
    File.Write(Header.data(), Header.size());
    const std::int32_t Rows = BandRows(std::size_t(Width) * 4);
    std::vector<TColor32> Band(std::size_t(Width) * std::size_t(std::min(Rows, std::max(Height, 1))));
    for (std::int32_t First = 0; First < Height; First += Rows) {
        // The last band may be shorter: 4320 rows in bands of 273 end with one of 225.
        const std::int32_t Count = std::min(Rows, Height - First);
        Mapper.WriteBgraRows(First, Count, Band.data());
        File.Write(Band.data(), std::size_t(Width) * std::size_t(Count) * 4);
    }
}

} // namespace

TPictureFormat PictureFormatOf(const std::string& Path) {
    const std::size_t Slash = Path.find_last_of('/');
    const std::size_t Dot = Path.find_last_of('.');
    // A dot before the last slash belongs to a folder name, so "out.d/picture" has no extension
    // and is refused below.
    std::string Extension =
        Dot == std::string::npos || (Slash != std::string::npos && Dot < Slash) ? "" : Path.substr(Dot);
    for (char& C : Extension)
        C = char(std::tolower(static_cast<unsigned char>(C)));
    if (Extension == ".png") return TPictureFormat::Png;
    if (Extension == ".bmp") return TPictureFormat::Bmp;
    throw std::invalid_argument("unknown picture format \"" + Extension + "\" for \"" + Path +
                                "\": name the picture .png or .bmp");
}

namespace {

void WritePictureFile(const std::string& Path, TPictureFormat Format, const TCountTotals& Totals,
                      const TToneSettings& Settings, const std::string& Description) {
    const TToneMapper Mapper(Totals, Settings);
    TAtomicFile File(Path);
    // Declared after File, so it is destroyed first: the handler's flag is down before File's
    // destructor runs.
    TPendingTemporaryFile Pending(File.TemporaryPath());
    SweepLeftoverFilesOnce(File);
    if (Format == TPictureFormat::Bmp) {
        WriteBmp(File, Mapper);
    } else {
        TPngPicture Picture;
        Picture.Width = Mapper.PictureWidth();
        Picture.Height = Mapper.PictureHeight();
        Picture.Depth = Settings.Depth;
        Picture.Text = {{"Software", "Solvane"},
                        {"Comment", Description + "; tone: " + ToneSettingsText(Settings)}};
        // The row callback runs on WritePng's helper thread, the byte callback on this one.
        WritePng(
            Picture,
            [&Mapper](std::int32_t FirstRow, std::int32_t RowCount, void* Out) {
                Mapper.WriteRgbRows(FirstRow, RowCount, Out);
            },
            [&File](const void* Data, std::size_t Size) { File.Write(Data, Size); });
    }
    // Reached only when encoding threw nothing.
    File.Commit();
}

} // namespace

void WritePicture(const std::string& Path, TPictureFormat Format, const TCountTotals& Totals,
                  const TToneSettings& Settings, const std::string& Description) {
    if (Format == TPictureFormat::Bmp && Settings.Depth != 8)
        throw std::invalid_argument("a BMP picture has 8 bits per channel");
    try {
        WritePictureFile(Path, Format, Totals, Settings, Description);
    } catch (const std::bad_alloc&) {
        // The tone mapping's tables and the rows being encoded: say what ran short, not a bare bad_alloc.
        throw std::runtime_error("not enough memory to make the picture \"" + Path + "\" from its " +
                                 std::to_string(Totals.Width()) + " x " + std::to_string(Totals.Height()) +
                                 " cells");
    }
}

void SweepLeftoverFilesOnce(const TAtomicFile& File) {
    static std::mutex Lock;
    static std::set<std::string> Swept;
    const std::string& Temporary = File.TemporaryPath();
    // Without a slash, npos + 1 wraps to 0 and Folder is empty.
    const std::string Folder = Temporary.substr(0, Temporary.find_last_of('/') + 1);
    {
        const std::lock_guard<std::mutex> Guard(Lock);
        // The folder is marked before the sweep, which runs outside the lock, so a concurrent save
        // there neither waits nor sweeps again.
        if (!Swept.insert(Folder).second) return;
    }
    for (const TLeftoverFile& Leftover : SweepLeftoverFiles(Folder, std::time(nullptr)))
        std::fprintf(stderr, "solvane-render: %s\n", LeftoverFileText(Leftover).c_str());
}

TPendingTemporaryFile::TPendingTemporaryFile(const std::string& Path) noexcept {
    PendingSet = 0;
    const std::size_t Length = std::min(Path.size(), sizeof PendingPath - 1);
    std::memcpy(PendingPath, Path.data(), Length);
    PendingPath[Length] = '\0';
    std::atomic_signal_fence(std::memory_order_seq_cst);
    // A name of over 4095 bytes was cut short and could be another file's, so the flag stays down.
    PendingSet = Length == Path.size() ? 1 : 0;
}

TPendingTemporaryFile::~TPendingTemporaryFile() {
    PendingSet = 0;
}

void RemovePendingTemporaryFile() noexcept {
    if (PendingSet) ::unlink(PendingPath);
}

} // namespace solvane
