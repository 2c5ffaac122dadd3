// The 32-bit bitmap header: every field for a range of picture sizes.
#include "files/bitmap_header.h"

#include <gtest/gtest.h>

namespace solvane {
namespace {

// Checks the header BitmapFileHeader returns by rebuilding its fields from single bytes, so the
// result does not hang on the byte order or alignment of the machine running the test. Fields are
// stored low byte first: U32At joins two U16At halves, and I32At reads the same 32 bits as signed.
std::uint32_t U16At(const std::uint8_t* Bytes, int Offset) {
    return std::uint32_t(Bytes[Offset]) | (std::uint32_t(Bytes[Offset + 1]) << 8u);
}
std::uint32_t U32At(const std::uint8_t* Bytes, int Offset) {
    return U16At(Bytes, Offset) | (U16At(Bytes, Offset + 2) << 16u);
}
std::int32_t I32At(const std::uint8_t* Bytes, int Offset) {
    return std::int32_t(U32At(Bytes, Offset));
}

TEST(BitmapFileHeader, FieldsForPictureSizes) {
    struct TCase {
        std::int32_t Width, Height;
        std::uint32_t FileSize, ImageSize;
    };
    // The file size is 54 header bytes plus 4 bytes per pixel: 3 x 2 gives 24 image bytes and 78
    // in all.
    const TCase Cases[] = {
        {3, 2, 78, 24},
        {1, 1, 58, 4},
        {640, 480, 1228854, 1228800},
        {0, 5, 54, 0},
        {7, 0, 54, 0},
        {0, 0, 54, 0},
        // 4 * 32768 * 32768 is 2^32: the 32-bit fields wrap around to 0.
        {32768, 32768, 54, 0},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(testing::Message() << C.Width << " x " << C.Height);
        const auto Header = BitmapFileHeader(C.Width, C.Height);
        const std::uint8_t* H = Header.data();
        EXPECT_EQ(H[0], 'B');
        EXPECT_EQ(H[1], 'M');
        EXPECT_EQ(U32At(H, 2), C.FileSize);
        EXPECT_EQ(U16At(H, 6), 0u);
        EXPECT_EQ(U16At(H, 8), 0u);
        EXPECT_EQ(U32At(H, 10), 54u);
        EXPECT_EQ(U32At(H, 14), 40u);
        EXPECT_EQ(I32At(H, 18), C.Width);
        // A negative height marks rows stored from top to bottom, so 480 is read back as -480.
        EXPECT_EQ(I32At(H, 22), -C.Height);
        EXPECT_EQ(U16At(H, 26), 1u);
        EXPECT_EQ(U16At(H, 28), 32u);
        EXPECT_EQ(U32At(H, 30), 0u);
        EXPECT_EQ(U32At(H, 34), C.ImageSize);
        for (int Offset = 38; Offset < 54; ++Offset)
            EXPECT_EQ(H[Offset], 0) << "offset " << Offset;
    }
}

} // namespace
} // namespace solvane
