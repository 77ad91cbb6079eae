// SPDX-License-Identifier: MIT
// The formats other than BMP, through libvips: opened for sequential access, turned into
// 8-bit sRGB or grey by the pixel rules, and pulled band by band.
#pragma once

#include <cstdint>
#include <filesystem>

#include "band_buffers.h"
#include "chromvale/pictures.h"

namespace chromvale::pictures::detail {

Info vips_stream(const std::filesystem::path& path, const InfoHandler& on_info,
                 const BandHandler& on_band, const ReadOptions& options, BandBuffers& buffers);

void vips_set_threads(int threads);
// Starts libvips, as the first stream does, and leaves its threads as they are.
void vips_start();

}  // namespace chromvale::pictures::detail
