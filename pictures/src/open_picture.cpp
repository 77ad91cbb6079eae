// SPDX-License-Identifier: MIT
// The checks come before the decoder that they protect: a PNG's chunks and a JPEG's frame
// against what the file holds, a TIFF's directory against its end and its layout against
// the readers. A TIFF is known by its signature, since its reader is chosen before libvips
// is asked; every other format by libvips' own search of its loaders.
#include "open_picture.h"

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "container_checks.h"
#include "containers/jpeg_markers.h"
#include "containers/png_chunks.h"
#include "containers/signatures.h"
#include "containers/tiff_directory.h"
#include "libtiff_file.h"
#include "texts.h"
#include "tiff_direct.h"
#include "tiff_route.h"
#include "vips_common.h"
#include "vips_stream.h"

namespace chromvale::pictures::detail {
namespace {

OpenedPicture open_tiff(const std::filesystem::path& path, FileWindow& file,
                        const ReadOptions& options) {
  if (walk_tiff(file).end == StructureEnd::FileEnds) {
    fail(MessageId::DataStopsEarly,
         {"tiff", "the file ends before its first directory, a field or a strip or tile does"});
  }
  auto tiff = std::make_unique<LibtiffFile>(path, file);
  const TiffLayout layout = tiff->layout();
  const TiffReader reader = tiff_reader(layout);
  if (reader != TiffReader::Vips) return {tiff_direct(std::move(tiff), file, reader, options)};
  tiff.reset();  // libvips reads the page through libtiff of its own
  OpenedPicture opened{vips_picture(path, file, "tiff", options)};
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
  return {vips_picture(path, file, name, options)};
}

}  // namespace chromvale::pictures::detail
