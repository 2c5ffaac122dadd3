#include "cli/formats/png_file.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <exception>
#include <future>
#include <optional>
#include <system_error>

namespace solvane {

namespace {

// Bands of about this many bytes are asked from the row source at a time.
constexpr std::size_t BandBytes = std::size_t{4} << 20;

// libpng reports errors by calling an error function that must not return; the usual way out is a longjmp
// back to a setjmp in the caller. A longjmp must not skip the destructor of any C++ object, and a C++
// exception must not unwind through libpng's C frames. So: everything with a destructor lives in
// TEncoder, outside the function that calls setjmp (Encode); the callbacks that libpng calls catch every
// exception, keep it, and turn the failure into a libpng error; Encode then returns false, and WritePng
// throws once every libpng frame is gone.
struct TEncoder {
    png_structp Png = nullptr;
    png_infop Info = nullptr;
    const TByteSink* Sink = nullptr;
    std::exception_ptr SinkFailure;
    char Message[256] = {}; // libpng's error message: a plain array, nothing to allocate while failing

    TEncoder() = default;
    TEncoder(const TEncoder&) = delete;
    TEncoder& operator=(const TEncoder&) = delete;
    ~TEncoder() { png_destroy_write_struct(&Png, &Info); }
};

[[noreturn]] void OnError(png_structp Png, png_const_charp Message) {
    auto* Encoder = static_cast<TEncoder*>(png_get_error_ptr(Png));
    std::strncpy(Encoder->Message, Message != nullptr ? Message : "", sizeof Encoder->Message - 1);
    png_longjmp(Png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

void OnWrite(png_structp Png, png_bytep Data, png_size_t Size) {
    auto* Encoder = static_cast<TEncoder*>(png_get_io_ptr(Png));
    bool Failed = false;
    try {
        (*Encoder->Sink)(Data, Size);
    } catch (...) {
        Encoder->SinkFailure = std::current_exception();
        Failed = true;
    }
    // Outside the catch block: png_error does not return, and the exception object must be released first.
    if (Failed) png_error(Png, "the bytes could not be written");
}

void OnFlush(png_structp) {}

// Fills the bands of a row source one band ahead of the encoder, on a helper thread, into two buffers used
// in turn: while libpng compresses band K from one buffer, band K + 1 is filled into the other (libpng is
// done with band K - 1, which was there before). 16-bit samples are turned big-endian there as well.
class TBandPrefetch {
public:
    TBandPrefetch(const TRowSource& Rows, std::int32_t Height, std::int32_t BandRows, std::size_t RowBytes,
                  bool SwapBytes)
        : FRows(Rows), FHeight(Height), FBandRows(BandRows), FRowBytes(RowBytes), FSwapBytes(SwapBytes) {
        for (auto& Buffer : FBuffers)
            Buffer.resize(RowBytes * std::size_t(BandRows));
        Start(0);
    }

    // The band beginning at row First, once it is filled; rethrows what filling it threw. Bands are taken
    // in order.
    const std::uint8_t* Take(std::int32_t First) {
        const std::size_t Slot = std::size_t(First / FBandRows) % 2;
        FPending[Slot].get();
        if (First + FBandRows < FHeight) Start(First + FBandRows);
        return FBuffers[Slot].data();
    }

private:
    // The band is filled on a thread of its own while the one before is compressed; when no thread can be
    // started (the process's threads or address space exhausted), it is filled when taken instead, as the
    // same picture only slower.
    void Start(std::int32_t First) {
        const std::size_t Slot = std::size_t(First / FBandRows) % 2;
        try {
            FPending[Slot] = std::async(std::launch::async, [this, First, Slot] { Fill(First, Slot); });
        } catch (const std::system_error&) {
            FPending[Slot] = std::async(std::launch::deferred, [this, First, Slot] { Fill(First, Slot); });
        }
    }

    void Fill(std::int32_t First, std::size_t Slot) {
        const std::int32_t Count = std::min(FBandRows, FHeight - First);
        std::uint8_t* Band = FBuffers[Slot].data();
        FRows(First, Count, Band);
        if (FSwapBytes) {
            auto* Samples = reinterpret_cast<std::uint16_t*>(Band);
            const std::size_t N = FRowBytes * std::size_t(Count) / 2;
            for (std::size_t I = 0; I < N; ++I)
                Samples[I] = __builtin_bswap16(Samples[I]);
        }
    }

    const TRowSource& FRows;
    std::int32_t FHeight, FBandRows;
    std::size_t FRowBytes;
    bool FSwapBytes;
    std::vector<std::uint8_t> FBuffers[2];
    std::future<void> FPending[2]; // declared last: destroyed first, each waiting for its band to finish
};

// Where the rows come from: the band prefetch, or a picture in memory.
struct TRowSupply {
    TBandPrefetch* Prefetch;
    const std::uint8_t* Pixels;
    png_bytep* RowPointers;
    std::int32_t BandRows;
    std::size_t RowBytes;
};

// The libpng calls between setjmp and the end of the picture. Only trivially destructible objects live in
// this frame. Returns false when libpng raised an error; exceptions from the row source pass through
// normally, as they are thrown here and not inside libpng.
bool Encode(TEncoder& E, const TPngPicture& Picture, png_textp Texts, int TextCount,
            const TRowSupply& Supply) {
    if (setjmp(png_jmpbuf(E.Png))) return false;

    png_set_write_fn(E.Png, &E, OnWrite, OnFlush);
    // Posters may be wider or higher than libpng's default limit of a million pixels.
    png_set_user_limits(E.Png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    switch (Picture.Compression) {
    case TPngCompression::Runs:
        png_set_filter(E.Png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
        png_set_compression_level(E.Png, 1);
        png_set_compression_strategy(E.Png, Z_RLE);
        break;
    case TPngCompression::None:
        png_set_filter(E.Png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
        png_set_compression_level(E.Png, 0);
        break;
    case TPngCompression::Small:
        png_set_filter(E.Png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
        png_set_compression_level(E.Png, 6);
        break;
    }
    png_set_compression_buffer_size(E.Png, 1u << 18);
    png_set_IHDR(E.Png, E.Info, png_uint_32(Picture.Width), png_uint_32(Picture.Height), Picture.Depth,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // The levels are meant for an sRGB display, as the window shows them: sRGB, and for readers that know
    // no sRGB chunk its gamma (1 / 2.2: 45455) and primaries, the values the PNG standard gives for sRGB.
    png_set_sRGB_gAMA_and_cHRM(E.Png, E.Info, PNG_sRGB_INTENT_PERCEPTUAL);
    if (Picture.Dpi > 0) {
        const auto PerMetre = png_uint_32(std::lround(Picture.Dpi / 0.0254));
        png_set_pHYs(E.Png, E.Info, PerMetre, PerMetre, PNG_RESOLUTION_METER);
    }
    if (TextCount > 0) png_set_text(E.Png, E.Info, Texts, TextCount);
    png_write_info(E.Png, E.Info);
    // PNG stores 16-bit samples big-endian. A picture in memory is in the machine's order and libpng swaps
    // it; the prefetched bands are swapped already.
    if (Picture.Depth == 16 && Supply.Pixels != nullptr && std::endian::native == std::endian::little)
        png_set_swap(E.Png);

    for (std::int32_t First = 0; First < Picture.Height; First += Supply.BandRows) {
        const std::int32_t Count = std::min(Supply.BandRows, Picture.Height - First);
        const std::uint8_t* Band = Supply.Pixels != nullptr
                                       ? Supply.Pixels + std::size_t(First) * Supply.RowBytes
                                       : Supply.Prefetch->Take(First);
        for (std::int32_t Row = 0; Row < Count; ++Row)
            Supply.RowPointers[Row] = const_cast<png_bytep>(Band + std::size_t(Row) * Supply.RowBytes);
        png_write_rows(E.Png, Supply.RowPointers, png_uint_32(Count));
    }
    png_write_end(E.Png, E.Info);
    return true;
}

void WritePicture(const TPngPicture& Picture, const TRowSource* Rows, const void* Pixels,
                  const TByteSink& Sink) {
    if (Picture.Width <= 0 || Picture.Height <= 0)
        throw std::invalid_argument("a PNG picture needs a width and height of at least 1");
    if (Picture.Depth != 8 && Picture.Depth != 16)
        throw std::invalid_argument("a PNG picture has 8 or 16 bits per channel here");

    const std::size_t RowBytes = std::size_t(Picture.Width) * 3 * std::size_t(Picture.Depth / 8);
    const auto BandRows =
        std::int32_t(std::clamp<std::size_t>(BandBytes / RowBytes, 1, std::size_t(Picture.Height)));
    std::vector<png_bytep> RowPointers(std::size_t(BandRows), nullptr);

    // The text chunks point into these copies (libpng wants writable strings).
    std::vector<std::string> Strings;
    Strings.reserve(Picture.Text.size() * 2);
    std::vector<png_text> Texts(Picture.Text.size());
    for (std::size_t I = 0; I < Picture.Text.size(); ++I) {
        Strings.push_back(Picture.Text[I].first);
        Strings.push_back(Picture.Text[I].second);
        Texts[I].compression = PNG_TEXT_COMPRESSION_NONE;
        Texts[I].key = Strings[2 * I].data();
        Texts[I].text = Strings[2 * I + 1].data();
        Texts[I].text_length = Strings[2 * I + 1].size();
    }

    TEncoder E;
    E.Sink = &Sink;
    E.Png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &E, OnError, OnWarning);
    if (E.Png == nullptr) throw EPngError("PNG encoding failed: libpng could not start");
    E.Info = png_create_info_struct(E.Png);
    if (E.Info == nullptr) throw EPngError("PNG encoding failed: libpng could not start");

    std::optional<TBandPrefetch> Prefetch;
    if (Rows != nullptr)
        Prefetch.emplace(*Rows, Picture.Height, BandRows, RowBytes,
                         Picture.Depth == 16 && std::endian::native == std::endian::little);
    const TRowSupply Supply{Prefetch ? &*Prefetch : nullptr, static_cast<const std::uint8_t*>(Pixels),
                            RowPointers.data(), BandRows, RowBytes};
    if (!Encode(E, Picture, Texts.data(), int(Texts.size()), Supply)) {
        if (E.SinkFailure) std::rethrow_exception(E.SinkFailure);
        throw EPngError(std::string("PNG encoding failed: ") + E.Message);
    }
}

} // namespace

namespace {

// Reading the text chunks: the same way out of libpng's errors as for writing (see TEncoder), with nothing
// that has a destructor in the frame that calls setjmp.
struct TTextReader {
    png_structp Png = nullptr;
    png_infop Info = nullptr;
    std::FILE* File = nullptr;
    char Message[256] = {};

    TTextReader() = default;
    TTextReader(const TTextReader&) = delete;
    TTextReader& operator=(const TTextReader&) = delete;
    ~TTextReader() {
        png_destroy_read_struct(&Png, &Info, nullptr);
        if (File != nullptr) std::fclose(File);
    }
};

[[noreturn]] void OnReadError(png_structp Png, png_const_charp Message) {
    auto* Reader = static_cast<TTextReader*>(png_get_error_ptr(Png));
    std::strncpy(Reader->Message, Message != nullptr ? Message : "", sizeof Reader->Message - 1);
    png_longjmp(Png, 1);
}

// Reads the chunks up to the pixels; Texts and Count are libpng's, valid while the reader lives.
bool ReadInfo(TTextReader& R, png_textp* Texts, int* Count) {
    if (setjmp(png_jmpbuf(R.Png))) return false;
    png_init_io(R.Png, R.File);
    png_set_user_limits(R.Png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_read_info(R.Png, R.Info);
    *Count = png_get_text(R.Png, R.Info, Texts, nullptr);
    return true;
}

} // namespace

std::vector<std::pair<std::string, std::string>> ReadPngText(const std::string& Path) {
    TTextReader R;
    R.File = std::fopen(Path.c_str(), "rb");
    if (R.File == nullptr)
        throw std::runtime_error("cannot read \"" + Path + "\": " + std::generic_category().message(errno));
    unsigned char Signature[8] = {};
    if (std::fread(Signature, 1, sizeof Signature, R.File) != sizeof Signature ||
        png_sig_cmp(Signature, 0, sizeof Signature) != 0)
        throw std::runtime_error("\"" + Path + "\" is not a PNG file");
    R.Png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &R, OnReadError, OnWarning);
    if (R.Png == nullptr) throw std::runtime_error("PNG decoding failed: libpng could not start");
    R.Info = png_create_info_struct(R.Png);
    if (R.Info == nullptr) throw std::runtime_error("PNG decoding failed: libpng could not start");
    png_set_sig_bytes(R.Png, sizeof Signature);
    png_textp Texts = nullptr;
    int Count = 0;
    if (!ReadInfo(R, &Texts, &Count))
        throw std::runtime_error("cannot read \"" + Path + "\" as a PNG file: " + R.Message);
    std::vector<std::pair<std::string, std::string>> Text;
    for (int I = 0; I < Count; ++I)
        Text.emplace_back(Texts[I].key, std::string(Texts[I].text, Texts[I].text_length));
    return Text;
}

void WritePng(const TPngPicture& Picture, const TRowSource& Rows, const TByteSink& Sink) {
    WritePicture(Picture, &Rows, nullptr, Sink);
}

void WritePng(const TPngPicture& Picture, const void* Pixels, const TByteSink& Sink) {
    WritePicture(Picture, nullptr, Pixels, Sink);
}

} // namespace solvane
