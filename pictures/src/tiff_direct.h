// SPDX-License-Identifier: MIT
// TIFFs looked at through libtiff before libvips opens them: the layouts that libvips
// refuses or misreads (tiles of separate planes, old-style JPEG, YCbCr without JPEG,
// samples of widths other than 1, 2, 4, 8 or 16 bits, tiles past libvips' limits) are read
// here directly, strip by strip or tile by tile, by the same pixel rules; what no reader
// here reads is refused by name before any pixel is decoded.
#pragma once

#include <filesystem>
#include <optional>

#include "band_buffers.h"
#include "chromvale/pictures.h"
#include "containers/file_window.h"

namespace chromvale::pictures::detail {

// For a TIFF (libvips' loader recognised it), seen through file: throws an Error of kind
// Unsupported for a layout or sample format that is not read, Truncated for a file that ends before
// a strip, a tile or its directory does, and Corrupt for one libtiff cannot make sense of. A layout
// that libvips reads is left to it (nothing is returned); any other is streamed here as
// vips_stream streams, and its Info returned.
std::optional<Info> tiff_direct(const std::filesystem::path& path, FileWindow& file,
                                const InfoHandler& on_info, const BandHandler& on_band,
                                const ReadOptions& options, BandBuffers& buffers);

}  // namespace chromvale::pictures::detail
