// SPDX-License-Identifier: MIT
// Which reader takes a TIFF's first page, decided once, from its layout alone: libvips where
// it reads the page as it stands; here, sample by sample through libtiff, for the layouts
// libvips 8.14 refuses or misreads (tiles of separate planes, samples that are not whole
// bytes but for 1, 2 and 4-bit grey and palettes, tiles past its limits); here through
// libtiff's RGBA reader for YCbCr without JPEG and old-style JPEG. What no reader here
// reads is refused by name. And whether libvips reads the page's windows as the stream
// reads the page, so that a reader of windows may read them in any order.
#pragma once

#include <cstdint>

namespace chromvale::pictures::detail {

// The fields of a page that decide how it is read, as libtiff reads its directory
// (libtiff_file.h), TIFF's defaults where a field is absent. All of it is known before any
// pixel is decoded, the decoded size of a strip or tile included.
struct TiffLayout {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t bits = 1;
  std::uint16_t samples = 1;
  std::uint16_t sample_format = 1;  // unsigned integers
  std::uint16_t photometric = 1;    // min-is-black
  std::uint16_t compression = 1;    // none
  std::uint16_t inkset = 1;         // CMYK
  std::uint16_t orientation = 1;    // top left
  bool separate = false;            // planes of one sample each
  bool tiled = false;
  // A block is a tile, or a strip as wide as the page.
  std::uint32_t block_width = 0;
  std::uint32_t block_height = 0;
  std::uint64_t block_bytes = 0;  // one plane's block, decoded
  std::uint64_t row_bytes = 0;    // one row of it
  // The first extra sample (after the colour) is marked as alpha (ExtraSamples 1 or 2);
  // an unmarked one (0, or no ExtraSamples) is a band of its own.
  bool extra_alpha = false;
  // The file carries what only GDAL reads: a nodata value, an internal or external mask.
  bool gdal_only = false;
};

enum class TiffReader { Vips, Samples, Rgba, Gdal };

// The page's reader: GDAL for a grey or RGB page stored unturned that has more than a
// colour and an alpha, an extra sample not marked as alpha, samples of 16 bits or more
// or signed or float ones, or what only GDAL reads; else as before. Throws an Error of kind
// Unsupported for a colour model, sample format or layout that is not read, and of kind Corrupt for
// a count of samples or a sample width that contradicts the model.
TiffReader tiff_reader(const TiffLayout& layout);

// Whether the page's windows, read through libvips, come out as the stream gives the page,
// tile by tile: read by libvips (reader, as tiff_reader() chose it), tiled and unturned,
// of 8 or 16-bit unsigned samples, one to four of them interleaved, grey, RGB, or YCbCr in
// JPEG tiles.
bool windows_read_alike(const TiffLayout& layout, TiffReader reader);

// Min-is-black or min-is-white: one grey sample a pixel, and maybe alpha.
bool grey_model(const TiffLayout& layout);

}  // namespace chromvale::pictures::detail
