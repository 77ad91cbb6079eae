// SPDX-License-Identifier: MIT
// A box is a 32-bit big-endian size and a type; a size of 1 means a 64-bit size follows the
// type, and a size of 0 a box that runs to the end of the file.
#include "containers/heif_boxes.h"

#include <cstdint>

namespace chromvale::pictures::detail {

HeifFacts walk_heif(FileWindow& file) {
  for (std::uint64_t at = 0; at < file.size();) {
    const std::optional<std::uint64_t> size32 = file.number(at, 4, ByteOrder::Big);
    if (!size32) return {StructureEnd::FileEnds};
    std::uint64_t size = *size32;
    if (size == 0) return {StructureEnd::Whole};
    if (size == 1) {
      const std::optional<std::uint64_t> size64 = file.number(at + 8, 8, ByteOrder::Big);
      if (!size64) return {StructureEnd::FileEnds};
      size = *size64;
    }
    if (size < 8) return {StructureEnd::Nonsense};
    if (!file.holds(at, size)) return {StructureEnd::FileEnds};
    at += size;
  }
  return {StructureEnd::Whole};
}

}  // namespace chromvale::pictures::detail
