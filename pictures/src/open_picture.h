// SPDX-License-Identifier: MIT
// A picture of a format other than BMP, opened up to its first pixel: its format found
// (by libvips' loaders, or for a TIFF by its signature), its container's facts walked and
// checked, its reader chosen (libvips, or for a TIFF libtiff where the directory says so),
// and its header read. Every step reads the file through the one window the reader opened
// it with, but for libvips, which opens the file by its name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "chromvale/pictures.h"
#include "containers/file_window.h"
#include "picture_reader.h"

namespace chromvale::pictures::detail {

struct OpenedPicture {
  std::unique_ptr<PictureReader> reader;
  // A TIFF whose windows libvips reads as the stream reads it: its tiles, which a reader
  // of windows may read in any order; 0 x 0 for every other picture.
  int tile_width = 0;
  int tile_height = 0;
  // What the decoder holds beside the bands it hands over, from the header alone:
  // Info::decode_bytes less the bands.
  std::int64_t decoder_bytes = 0;
  // Read through GDAL (gdal_picture.h), its windows too.
  bool gdal = false;
};

// Throws Error for a file that is no picture of a format read, that is cut, damaged or of
// a layout not read, or past options.max_pixels. file must outlive the reader.
OpenedPicture open_picture(const std::filesystem::path& path, FileWindow& file,
                           const ReadOptions& options);

}  // namespace chromvale::pictures::detail
