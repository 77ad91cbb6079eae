// SPDX-License-Identifier: MIT
// The vector kernel behind the field's measures (indices.h): for a chunk of pixels, each
// pixel's excess green and channel sum, the sums of the channels' products and the pixels
// Canopeo's rule takes. What is left, adding each pixel to its bins, is a plain loop.
#pragma once

#include <cstdint>

#include <array>

#include "chromvale/index_formulas.h"
#include "chromvale/pixel_rows.h"

namespace chromvale::views::detail {

// The pixels a chunk holds at most: their products sum to below 2^31 in each lane.
inline constexpr int kIndexChunk = 2048;
// Room past a chunk's entries for the whole vectors the kernel stores.
inline constexpr int kIndexSlack = 256;

// What a chunk adds up: the sums of R G, G B and B R, and the pixels of Canopeo's rule.
struct ChunkSums {
  std::array<std::uint64_t, 3> products{};
  std::int64_t canopeo = 0;
};

// For each of the pixels (at most kIndexChunk): excess[x] = 2G - R - B + 510 and
// sums[x] = R + G + B, each array with room for kIndexSlack entries past the pixels; and
// the chunk's sums.
ChunkSums index_chunk_simd(const std::uint8_t* p, int pixels, ChannelOrder order,
                           const CanopeoRule& rule, std::uint16_t* excess, std::uint16_t* sums);

// Whether the vector kernel runs on more than one lane on this CPU.
bool index_simd_available();

}  // namespace chromvale::views::detail
