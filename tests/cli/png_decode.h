#pragma once

// Reading a PNG file back with libpng in tests, without transformations: 16-bit samples come out as the file
// stores them (big-endian).
#include <png.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace solvane::test {

struct TDecoded {
    bool Ok = false;
    png_uint_32 Width = 0, Height = 0;
    int Depth = 0, ColorType = -1, Interlace = -1;
    std::vector<std::uint8_t> Samples; // the rows as stored
    std::map<std::string, std::string> Text;
};

struct TReadState {
    const std::vector<std::uint8_t>* Bytes;
    std::size_t Offset;
};

inline void ReadBytes(png_structp Png, png_bytep Out, png_size_t Size) {
    auto* State = static_cast<TReadState*>(png_get_io_ptr(Png));
    if (State->Offset + Size > State->Bytes->size()) png_error(Png, "read past the end");
    std::memcpy(Out, State->Bytes->data() + State->Offset, Size);
    State->Offset += Size;
}

// Only trivially destructible objects between setjmp and the libpng calls.
inline bool DecodeInto(png_structp Png, png_infop Info, TDecoded& Result, std::vector<png_bytep>& Rows) {
    if (setjmp(png_jmpbuf(Png))) return false;
    png_read_info(Png, Info);
    int Compression = 0, Filter = 0;
    png_get_IHDR(Png, Info, &Result.Width, &Result.Height, &Result.Depth, &Result.ColorType,
                 &Result.Interlace, &Compression, &Filter);
    const std::size_t RowBytes = png_get_rowbytes(Png, Info);
    Result.Samples.resize(RowBytes * Result.Height);
    Rows.resize(Result.Height);
    for (png_uint_32 Row = 0; Row < Result.Height; ++Row)
        Rows[Row] = Result.Samples.data() + RowBytes * Row;
    png_read_image(Png, Rows.data());
    png_read_end(Png, Info);
    return true;
}

// The text chunks of a decoded picture: outside DecodeInto, as the strings made of them are C++ objects.
inline void ReadText(png_structp Png, png_infop Info, TDecoded& Result) {
    png_textp Texts = nullptr;
    int Count = 0;
    png_get_text(Png, Info, &Texts, &Count);
    for (int I = 0; I < Count; ++I)
        Result.Text[Texts[I].key] = std::string(Texts[I].text, Texts[I].text_length);
}

inline TDecoded Decode(const std::vector<std::uint8_t>& Bytes) {
    TDecoded Result;
    png_structp Png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop Info = png_create_info_struct(Png);
    png_set_user_limits(Png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    TReadState State{&Bytes, 0};
    png_set_read_fn(Png, &State, ReadBytes);
    std::vector<png_bytep> Rows;
    Result.Ok = DecodeInto(Png, Info, Result, Rows);
    if (Result.Ok) ReadText(Png, Info, Result);
    png_destroy_read_struct(&Png, &Info, nullptr);
    return Result;
}

} // namespace solvane::test
