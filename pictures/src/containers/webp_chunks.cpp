// SPDX-License-Identifier: MIT
// "RIFF", a little-endian size of what follows, "WEBP", then chunks of a four-byte type, a
// little-endian size and the data, padded to an even length.
#include "containers/webp_chunks.h"

#include <cstdint>

namespace chromvale::pictures::detail {

WebpFacts walk_webp(FileWindow& file) {
  const std::optional<std::uint64_t> riff = file.number(4, 4, ByteOrder::Little);
  if (!riff) return {StructureEnd::FileEnds};
  if (*riff < 4) return {StructureEnd::Nonsense};
  if (!file.holds(0, 8 + *riff)) return {StructureEnd::FileEnds};
  const std::uint64_t end = 8 + *riff;
  for (std::uint64_t at = 12; at < end;) {
    const std::optional<std::uint64_t> length = file.number(at + 4, 4, ByteOrder::Little);
    if (!length || !file.holds(at, 8 + *length)) return {StructureEnd::FileEnds};
    at += 8 + *length + (*length & 1);
  }
  return {StructureEnd::Whole};
}

}  // namespace chromvale::pictures::detail
