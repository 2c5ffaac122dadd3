#include "allocation_failure.h"
#include "cli/formats/picture_output.h"
#include "cli/formats/png_file.h"
#include "png_decode.h"

#include <png.h>
#include <pthread.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace solvane {
namespace {

using test::Decode;
using test::TDecoded;

// A picture whose samples all differ from their neighbours: Width x Height x 3 samples of Depth bits in the
// machine's byte order, and the same samples as PNG stores them (big-endian for 16 bits).
struct TTestPicture {
    TPngPicture Format;
    std::vector<std::uint8_t> Pixels;
    std::vector<std::uint8_t> Stored;

    TTestPicture(std::int32_t Width, std::int32_t Height, int Depth) {
        Format.Width = Width;
        Format.Height = Height;
        Format.Depth = Depth;
        const std::size_t Samples = std::size_t(Width) * std::size_t(Height) * 3;
        for (std::size_t I = 0; I < Samples; ++I) {
            const auto V = std::uint32_t((I * 2654435761u) >> 7);
            if (Depth == 8) {
                Pixels.push_back(std::uint8_t(V));
                Stored.push_back(std::uint8_t(V));
            } else {
                const auto Sample = std::uint16_t(V);
                std::uint8_t Native[2];
                std::memcpy(Native, &Sample, 2);
                Pixels.insert(Pixels.end(), Native, Native + 2);
                Stored.push_back(std::uint8_t(Sample >> 8));
                Stored.push_back(std::uint8_t(Sample & 0xFF));
            }
        }
    }
};

std::vector<std::uint8_t> EncodeWhole(const TTestPicture& Picture) {
    std::vector<std::uint8_t> Bytes;
    WritePng(Picture.Format, Picture.Pixels.data(), [&](const void* Data, std::size_t Size) {
        const auto* P = static_cast<const std::uint8_t*>(Data);
        Bytes.insert(Bytes.end(), P, P + Size);
    });
    return Bytes;
}

// ---------------------------------------------------------------------------------------------------------
// Round trips.
// ---------------------------------------------------------------------------------------------------------
struct RoundTripCase {
    const char* Name;
    std::int32_t Width, Height;
    int Depth;
    TPngCompression Compression = TPngCompression::Runs;
};

class PngRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(PngRoundTrip, ReadsBackTheSameSamples) {
    const RoundTripCase& Case = GetParam();
    TTestPicture Picture(Case.Width, Case.Height, Case.Depth);
    Picture.Format.Text = {{"Software", "Solvane"}, {"Comment", "seed 42"}};
    Picture.Format.Compression = Case.Compression;
    const TDecoded Decoded = Decode(EncodeWhole(Picture));
    ASSERT_TRUE(Decoded.Ok);
    EXPECT_EQ(Decoded.Width, png_uint_32(Case.Width));
    EXPECT_EQ(Decoded.Height, png_uint_32(Case.Height));
    EXPECT_EQ(Decoded.Depth, Case.Depth);
    EXPECT_EQ(Decoded.ColorType, PNG_COLOR_TYPE_RGB);
    EXPECT_EQ(Decoded.Interlace, PNG_INTERLACE_NONE);
    EXPECT_TRUE(Decoded.Samples == Picture.Stored); // big-endian 16-bit samples as stored
    EXPECT_EQ(Decoded.Text.at("Software"), "Solvane");
    EXPECT_EQ(Decoded.Text.at("Comment"), "seed 42");
}

INSTANTIATE_TEST_SUITE_P(Pictures, PngRoundTrip,
                         ::testing::Values(RoundTripCase{"OnePixel8", 1, 1, 8},
                                           RoundTripCase{"OnePixel16", 1, 1, 16},
                                           RoundTripCase{"Odd8", 257, 3, 8},
                                           RoundTripCase{"Odd16", 3, 257, 16},
                                           RoundTripCase{"SeveralBands16", 1000, 1500, 16},
                                           RoundTripCase{"Stored16", 100, 30, 16, TPngCompression::None},
                                           RoundTripCase{"Small8", 100, 30, 8, TPngCompression::Small}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// A picture of several bands: the rows are asked once each, in order, and the file is the one made from the
// whole picture.
TEST(Png, RowSourceIsAskedBandByBandInOrder) {
    const TTestPicture Picture(1000, 1500, 16);
    const std::size_t RowBytes = 6000;
    std::vector<std::pair<std::int32_t, std::int32_t>> Asked;
    std::vector<std::uint8_t> Bytes;
    WritePng(
        Picture.Format,
        [&](std::int32_t First, std::int32_t Count, void* Out) {
            Asked.emplace_back(First, Count);
            std::memcpy(Out, Picture.Pixels.data() + RowBytes * std::size_t(First),
                        RowBytes * std::size_t(Count));
        },
        [&](const void* Data, std::size_t Size) {
            const auto* P = static_cast<const std::uint8_t*>(Data);
            Bytes.insert(Bytes.end(), P, P + Size);
        });
    ASSERT_GT(Asked.size(), 1u);
    std::int32_t Next = 0;
    for (auto [First, Count] : Asked) {
        EXPECT_EQ(First, Next);
        EXPECT_GT(Count, 0);
        Next = First + Count;
    }
    EXPECT_EQ(Next, 1500);
    EXPECT_TRUE(Bytes == EncodeWhole(Picture));
}

// Through a real file, read back by libpng from disk.
TEST(Png, WritesToAFile) {
    const TTestPicture Picture(64, 48, 16);
    char Path[] = "/tmp/solvane-png-test-XXXXXX";
    const int Descriptor = ::mkstemp(Path);
    ASSERT_GE(Descriptor, 0);
    std::FILE* File = ::fdopen(Descriptor, "wb");
    WritePng(Picture.Format, Picture.Pixels.data(), [File](const void* Data, std::size_t Size) {
        ASSERT_EQ(std::fwrite(Data, 1, Size, File), Size);
    });
    std::fclose(File);

    std::FILE* In = std::fopen(Path, "rb");
    ASSERT_NE(In, nullptr);
    std::vector<std::uint8_t> Bytes;
    for (int C; (C = std::fgetc(In)) != EOF;)
        Bytes.push_back(std::uint8_t(C));
    std::fclose(In);
    ::unlink(Path);
    const TDecoded Decoded = Decode(Bytes);
    ASSERT_TRUE(Decoded.Ok);
    EXPECT_EQ(Decoded.Width, 64u);
    EXPECT_TRUE(Decoded.Samples == Picture.Stored);
}

// No thread can be started while it lives: new threads get a default stack larger than any address space.
class TNoNewThreads {
public:
    TNoNewThreads() {
        pthread_getattr_default_np(&FSaved);
        pthread_attr_t Huge;
        pthread_attr_init(&Huge);
        pthread_attr_setstacksize(&Huge, std::size_t(1) << 60);
        pthread_setattr_default_np(&Huge);
        pthread_attr_destroy(&Huge);
    }
    ~TNoNewThreads() {
        pthread_setattr_default_np(&FSaved);
        pthread_attr_destroy(&FSaved);
    }
    TNoNewThreads(const TNoNewThreads&) = delete;
    TNoNewThreads& operator=(const TNoNewThreads&) = delete;

private:
    pthread_attr_t FSaved;
};

// The bands are filled ahead on a thread of their own; where none can be started, the picture is still
// written, the same bytes, with each band filled when it is needed.
TEST(Png, WithoutThreadsTheSamePictureIsWritten) {
    const TTestPicture Picture(1000, 1500, 16);
    const std::size_t RowBytes = 6000;
    {
        const TNoNewThreads NoThreads;
        EXPECT_THROW(std::thread([] {}).join(), std::system_error) << "threads can still be started";
    }
    std::vector<std::uint8_t> Bytes;
    {
        const TNoNewThreads NoThreads;
        WritePng(
            Picture.Format,
            [&](std::int32_t First, std::int32_t Count, void* Out) {
                std::memcpy(Out, Picture.Pixels.data() + RowBytes * std::size_t(First),
                            RowBytes * std::size_t(Count));
            },
            [&](const void* Data, std::size_t Size) {
                const auto* P = static_cast<const std::uint8_t*>(Data);
                Bytes.insert(Bytes.end(), P, P + Size);
            });
    }
    EXPECT_TRUE(Bytes == EncodeWhole(Picture));
}

// ---------------------------------------------------------------------------------------------------------
// Failures.
// ---------------------------------------------------------------------------------------------------------
class EDiskFull : public std::runtime_error {
public:
    EDiskFull() : std::runtime_error("disk full") {}
};

// The sink's own exception comes out of WritePng, from deep inside libpng's compression, and nothing more
// is written after it.
TEST(Png, SinkFailureComesOutAsTheSinksException) {
    const TTestPicture Picture(300, 200, 16);
    int Calls = 0;
    EXPECT_THROW(WritePng(Picture.Format, Picture.Pixels.data(),
                          [&](const void*, std::size_t) {
                              if (++Calls == 3) throw EDiskFull();
                          }),
                 EDiskFull);
    EXPECT_EQ(Calls, 3);
}

TEST(Png, RowSourceFailurePassesThrough) {
    const TTestPicture Picture(1000, 1500, 8);
    EXPECT_THROW(WritePng(
                     Picture.Format,
                     [](std::int32_t First, std::int32_t, void*) {
                         if (First > 0) throw std::out_of_range("no more rows");
                     },
                     [](const void*, std::size_t) {}),
                 std::out_of_range);
}

TEST(Png, LibpngErrorBecomesEPngError) {
    TTestPicture Picture(4, 4, 8);
    Picture.Format.Text = {{"", "a text chunk needs a keyword"}};
    try {
        EncodeWhole(Picture);
        FAIL() << "an empty keyword was accepted";
    } catch (const EPngError& Error) {
        EXPECT_EQ(std::string(Error.what()).rfind("PNG encoding failed: ", 0), 0u) << Error.what();
    }
}

struct BadFormatCase {
    const char* Name;
    std::int32_t Width, Height;
    int Depth;
};

class PngBadFormat : public ::testing::TestWithParam<BadFormatCase> {};

TEST_P(PngBadFormat, IsRefusedBeforeWriting) {
    TPngPicture Format;
    Format.Width = GetParam().Width;
    Format.Height = GetParam().Height;
    Format.Depth = GetParam().Depth;
    const std::vector<std::uint8_t> Pixels(64, 0);
    bool Written = false;
    EXPECT_THROW(WritePng(Format, Pixels.data(), [&](const void*, std::size_t) { Written = true; }),
                 std::invalid_argument);
    EXPECT_FALSE(Written);
}

INSTANTIATE_TEST_SUITE_P(Formats, PngBadFormat,
                         ::testing::Values(BadFormatCase{"ZeroWidth", 0, 4, 8},
                                           BadFormatCase{"NegativeHeight", 4, -1, 8},
                                           BadFormatCase{"Depth12", 4, 4, 12},
                                           BadFormatCase{"Depth1", 4, 4, 1}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// The tone mapping of a 1000 x 1000 picture cannot have its tables: the message says that memory ran short
// and for which picture, rather than a bare std::bad_alloc, and no file is left behind.
TEST(Picture, MemoryThatCannotBeHadIsNamed) {
    TCountTotals Totals(1000, 1000);
    for (std::size_t I = 0; I < Totals.Cells(); ++I)
        Totals.Bits()[I] = {I % 7, I % 11, I % 13};
    const std::string Path = "/tmp/solvane-picture-memory-" + std::to_string(::getpid()) + ".png";
    TToneSettings Settings;
    Settings.ClipPercentile = 99.9;
    try {
        const test::TFailLargeAllocations Fail(std::size_t(1) << 20);
        WritePicture(Path, TPictureFormat::Png, Totals, Settings, {"test"});
        ADD_FAILURE() << "the picture was made without the memory";
    } catch (const std::runtime_error& Error) {
        const std::string Message = Error.what();
        EXPECT_EQ(Message.rfind("not enough memory to make the picture \"" + Path + "\"", 0), 0u) << Message;
    }
    EXPECT_NE(::access(Path.c_str(), F_OK), 0) << "a picture was left";
    ::unlink(Path.c_str());
}

} // namespace
} // namespace solvane
