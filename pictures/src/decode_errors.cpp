// SPDX-License-Identifier: MIT
// Each format's walk to the end of its structure; the JPEG's is the only one that reads
// more than headers, through every scan's entropy-coded data, and runs only after a
// decoder has failed.
#include "decode_errors.h"

#include "containers/gif_blocks.h"
#include "containers/heif_boxes.h"
#include "containers/jpeg_markers.h"
#include "containers/png_chunks.h"
#include "containers/tiff_directory.h"
#include "containers/webp_chunks.h"
#include "texts.h"

namespace chromvale::pictures::detail {
namespace {

StructureEnd structure_end(FileWindow& file, std::string_view format) {
  if (format == "jpeg") return walk_jpeg(file, JpegWalk::ToEnd).end;
  if (format == "png") return walk_png(file).end;
  if (format == "gif") return walk_gif(file).end;
  if (format == "webp") return walk_webp(file).end;
  if (format == "heif") return walk_heif(file).end;
  if (format == "tiff") return walk_tiff(file).end;
  return StructureEnd::Whole;
}

}  // namespace

bool ends_early(FileWindow& file, std::string_view format) {
  file.refresh();
  if (!file.regular()) return false;
  return structure_end(file, format) == StructureEnd::FileEnds;
}

void fail_decode(FileWindow& file, std::string_view format, std::string detail) {
  if (detail.empty()) detail = kNoReason;
  fail(ends_early(file, format) ? MessageId::DataStopsEarly : MessageId::DataDamaged,
       {format, detail});
}

}  // namespace chromvale::pictures::detail
