#pragma once

#include "render/core/exact_arithmetic.h"
#include "render/counts/count_map.h"
#include "render/system/worker_pool.h"
#include "render/tone/color32.h"

#include <cstdint>

namespace solvane {

// The window's tone mapping: the same pixels as ToneMapReference for every count map, with the same
// std::invalid_argument (nothing written) when the picture is not the map's transpose, and nothing written
// for an empty map. Runs the fastest of the paths below that the processor supports.
void ToneMap(const TRGBCardinalMap& CountMap, TColor32* Pixels, std::int32_t PixelWidth,
             std::int32_t PixelHeight);

// The ways ToneMap can compute the picture; all give the same pixels. Portable runs on every x86-64
// processor, Avx2 needs AVX2.
enum class TToneMapPath { Portable, Avx2 };

bool ToneMapPathAvailable(TToneMapPath Path) noexcept;

// ToneMap along a chosen path (which must be available), for tests and benchmarks.
void ToneMapWith(TToneMapPath Path, const TRGBCardinalMap& CountMap, TColor32* Pixels,
                 std::int32_t PixelWidth, std::int32_t PixelHeight);

// ToneMap on every worker of Pool: the map is cut into bands of whole 64-cell tiles across the map (columns
// of the picture), whose ranges are found and whose pixels are written in parallel. The same pixels as
// ToneMap.
void ToneMap(TWorkerPool& Pool, const TRGBCardinalMap& CountMap, TColor32* Pixels, std::int32_t PixelWidth,
             std::int32_t PixelHeight);
void ToneMapWith(TToneMapPath Path, TWorkerPool& Pool, const TRGBCardinalMap& CountMap, TColor32* Pixels,
                 std::int32_t PixelWidth, std::int32_t PixelHeight);

} // namespace solvane
