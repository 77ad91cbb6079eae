// SPDX-License-Identifier: MIT
// A PNG's chunks, walked by their lengths from the signature to IEND: where the walk ends,
// and the chunk that claims more bytes than the file holds, if one does. The walk reads
// each chunk's header, never its data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "containers/file_window.h"

namespace chromvale::pictures::detail {

// A chunk whose length, with its CRC, runs past the end of the file.
struct PngOverrun {
  std::string type;      // its four bytes as they are
  std::uint64_t offset;  // of its length field
  std::uint64_t length;  // what its length field claims
  std::uint64_t left;    // the bytes of the file after its header (length and type)
};

struct PngFacts {
  // Whole: IEND is reached with every chunk in the file. FileEnds: a chunk's header or a
  // chunk's claim runs past the end. Nonsense: a length of 2^31 or more, which no chunk has.
  StructureEnd end = StructureEnd::FileEnds;
  // The chunk the walk ended at, when it ended at a length that runs past the end.
  std::optional<PngOverrun> overrun;
  // Where the first chunk whose type is not four letters starts, if the walk passed one:
  // libpng stops reading there, so nothing after it is ever allocated.
  std::optional<std::uint64_t> odd_type_at;
  // IHDR's interlace method is Adam7: the decoder holds the whole picture before its
  // first row.
  bool interlaced = false;
};

PngFacts walk_png(FileWindow& file);

}  // namespace chromvale::pictures::detail
