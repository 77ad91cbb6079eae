// SPDX-License-Identifier: MIT
// The formats other than BMP, through libvips: opened for sequential access, turned into
// 8-bit sRGB or grey by the pixel rules, and pulled band by band.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "chromvale/pictures.h"

namespace chromvale::pictures::detail {

// The band a stream converts into, kept from picture to picture.
struct BandBuffers {
  std::vector<std::uint8_t> bgr;
  std::vector<std::uint8_t> alpha;
};

Info vips_stream(const std::filesystem::path& path, const InfoHandler& on_info,
                 const BandHandler& on_band, const ReadOptions& options, BandBuffers& buffers);

void vips_set_threads(int threads);

}  // namespace chromvale::pictures::detail
