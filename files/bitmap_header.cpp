#include "bitmap_header.h"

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

} // namespace solvane
