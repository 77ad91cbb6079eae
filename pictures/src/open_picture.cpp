// SPDX-License-Identifier: MIT
// The checks come before the decoder that they protect: a PNG's chunks and a JPEG's frame
// against what the file holds, a TIFF's directory against its end and its layout against
// the readers. A TIFF is known by its signature, since its reader is chosen before libvips
// is asked; every other format by libvips' own search of its loaders.
#include "open_picture.h"

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "container_checks.h"
#include "containers/jpeg_markers.h"
#include "containers/png_chunks.h"
#include "containers/signatures.h"
#include "containers/tiff_directory.h"
#include "gdal_picture.h"
#include "libtiff_file.h"
#include "texts.h"
#include "tiff_direct.h"
#include "tiff_route.h"
#include "vips_common.h"
#include "vips_stream.h"

namespace chromvale::pictures::detail {
namespace {

// Bytes a pixel takes in the frame a whole-frame decoder fills (RGBA), and a WebP's, lossy
// or lossless: libwebp's own frame (ARGB, or YUV and RGBA) under libvips' output, 8 bytes
// a pixel as measured.
constexpr std::int64_t kFrameBytes = 4;
constexpr std::int64_t kWebpBytes = 8;
// A sequential decoder's rows held beside the band: a JPEG's MCU rows, a TIFF's tile row.
constexpr std::int64_t kDecoderRows = 16;

std::int64_t pixels_of(const PictureReader& reader) {
  return std::int64_t{reader.info().width} * reader.info().height;
}

// What the decoder of a picture that libvips reads holds, from its header and its
// container's facts: formats that decode a whole frame before the first row (WebP, HEIF,
// GIF, an interlaced PNG) hold the frame; a progressive JPEG holds 128 bytes of each 8 x 8
// block's coefficients; the rest stream, holding a few rows.
std::int64_t vips_decoder_bytes(std::string_view format, FileWindow& file,
                                const PictureReader& reader) {
  const std::int64_t pixels = pixels_of(reader);
  const std::int64_t row = std::int64_t{reader.info().width} * kFrameBytes;
  if (format == "webp") return pixels * kWebpBytes;
  if (format == "heif" || format == "gif") return pixels * kFrameBytes * 2;
  if (format == "png") return walk_png(file).interlaced ? pixels * kFrameBytes + row * 2 : row * 2;
  if (format == "jpeg") {
    const JpegFacts facts = walk_jpeg(file, JpegWalk::ToFirstFrame);
    if (facts.frame && facts.frame->marker == 0xC2) {
      return static_cast<std::int64_t>(facts.frame->blocks()) * 128;
    }
    return row * kDecoderRows;
  }
  return row * kDecoderRows;
}

// Whether a mask lies beside the file (NAME.msk), as GDAL writes an external one.
bool mask_beside(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path.string() + ".msk", error);
}

OpenedPicture open_tiff(const std::filesystem::path& path, FileWindow& file,
                        const ReadOptions& options) {
  const TiffFacts facts = walk_tiff(file);
  if (facts.end == StructureEnd::FileEnds) {
    fail(MessageId::DataStopsEarly,
         {"tiff", "the file ends before its first directory, a field or a strip or tile does"});
  }
  auto tiff = std::make_unique<LibtiffFile>(path, file);
  TiffLayout layout = tiff->layout();
  layout.gdal_only = facts.nodata_tag || facts.mask_page || mask_beside(path);
  const TiffReader reader = tiff_reader(layout);
  if (reader == TiffReader::Gdal) {
    // GDAL decodes whole blocks of every band: a block past what libtiff would allocate at
    // once is refused before GDAL is asked for it.
    const std::uint64_t planes = layout.separate ? layout.samples : 1;
    if (layout.block_bytes > LibtiffFile::kMostBlockBytes / std::max<std::uint64_t>(planes, 1)) {
      fail(MessageId::Layout, Unread::LargeBlocks,
           {std::to_string(LibtiffFile::kMostBlockMegabytes)});
    }
    tiff.reset();  // GDAL reads the file through the same descriptor, with libtiff of its own
    GdalOpened opened = gdal_picture(path, file, options);
    return {std::move(opened.reader), opened.tile_width, opened.tile_height, opened.decoder_bytes,
            true};
  }
  // A row of strips or tiles, decoded, for each plane, and one more being decoded.
  const std::int64_t blocks_across =
      layout.tiled && layout.block_width > 0
          ? (std::int64_t{layout.width} + layout.block_width - 1) / layout.block_width
          : 1;
  const std::int64_t decoder_bytes = static_cast<std::int64_t>(layout.block_bytes) *
                                     (blocks_across + 1) * (layout.separate ? layout.samples : 1);
  if (reader != TiffReader::Vips) {
    return {tiff_direct(std::move(tiff), file, reader, options), 0, 0, decoder_bytes};
  }
  tiff.reset();  // libvips reads the page through libtiff of its own
  OpenedPicture opened{vips_picture(path, file, "tiff", options), 0, 0, decoder_bytes};
  if (windows_read_alike(layout, reader)) {
    opened.tile_width = static_cast<int>(layout.block_width);
    opened.tile_height = static_cast<int>(layout.block_height);
  }
  return opened;
}

}  // namespace

OpenedPicture open_picture(const std::filesystem::path& path, FileWindow& file,
                           const ReadOptions& options) {
  vips_start();
  // libvips keeps one message buffer for the process: a picture starts it empty and,
  // read, leaves it empty, so that its harmless notes never join another picture's error.
  vips_begin_picture();
  const char* const signature = format_by_signature(file);
  if (signature != nullptr && std::string_view(signature) == "tiff") {
    return open_tiff(path, file, options);
  }
  const char* const format = vips_format(path, file.descriptor());
  if (format == nullptr) {
    // A file that starts as one of the formats read but that libvips' loaders did not take
    // is a broken picture, not something else.
    const std::string why = take_vips_errors();
    if (signature != nullptr) fail_vips_decode(file, signature, why);
    fail(MessageId::NotAPicture);
  }
  vips_begin_picture();
  const std::string_view name(format);
  // A length field that claims more than the file holds is refused before a decoder
  // allocates what it claims.
  if (name == "png") check_png(walk_png(file));
  if (name == "jpeg") check_jpeg(walk_jpeg(file, JpegWalk::ToFirstFrame), file.size());
  // libvips knows a TIFF by the signatures ours knows it by; one it found all the same
  // is still read by the TIFF's one decision.
  if (name == "tiff") return open_tiff(path, file, options);
  OpenedPicture opened{vips_picture(path, file, name, options)};
  opened.decoder_bytes = vips_decoder_bytes(name, file, *opened.reader);
  return opened;
}

}  // namespace chromvale::pictures::detail
