// SPDX-License-Identifier: MIT
// The screen descriptor's flags give its colour table's size, as an image descriptor's
// give its own; data comes in sub-blocks of a length byte and as many bytes, up to a
// length of 0.
#include "containers/gif_blocks.h"

#include <cstdint>

namespace chromvale::pictures::detail {
namespace {

constexpr std::uint8_t kExtension = 0x21;
constexpr std::uint8_t kImage = 0x2C;
constexpr std::uint8_t kTrailer = 0x3B;

// The bytes of the colour table that flags announce, if any.
std::uint64_t colour_table(std::uint8_t flags) {
  return (flags & 0x80) != 0 ? 3u << ((flags & 7) + 1) : 0;
}

// Past the sub-blocks at `at`; false where the file ends first.
bool skip_sub_blocks(FileWindow& file, std::uint64_t& at) {
  for (;;) {
    const std::optional<std::uint8_t> n = file.byte(at);
    if (!n) return false;
    at += 1 + *n;
    if (*n == 0) return true;
  }
}

}  // namespace

GifFacts walk_gif(FileWindow& file) {
  const std::optional<std::uint8_t> flags = file.byte(10);
  if (!flags || !file.holds(0, 13)) return {StructureEnd::FileEnds};
  std::uint64_t at = 13 + colour_table(*flags);
  for (;;) {
    const std::optional<std::uint8_t> introducer = file.byte(at);
    if (!introducer) return {StructureEnd::FileEnds};
    if (*introducer == kTrailer) return {StructureEnd::Whole};
    if (*introducer == kExtension) {
      at += 2;  // the introducer and the extension's label
    } else if (*introducer == kImage) {
      const std::optional<std::uint8_t> image_flags = file.byte(at + 9);
      if (!image_flags) return {StructureEnd::FileEnds};
      at += 10 + colour_table(*image_flags) + 1;  // the descriptor, its table, the code size
    } else {
      return {StructureEnd::Nonsense};
    }
    if (!skip_sub_blocks(file, at)) return {StructureEnd::FileEnds};
  }
}

}  // namespace chromvale::pictures::detail
