// SPDX-License-Identifier: MIT
// After the 8-byte signature, chunks of a 4-byte length, a 4-byte type, the data and a
// 4-byte CRC. The walk goes on past a chunk whose type is not letters, by its length, so
// that where the file ends is found whatever the chunks are called.
#include "containers/png_chunks.h"

#include <algorithm>
#include <cstring>

namespace chromvale::pictures::detail {
namespace {

constexpr std::uint64_t kSignature = 8;
constexpr std::uint64_t kHeader = 8;  // length and type
constexpr std::uint64_t kCrc = 4;
constexpr std::uint64_t kMostLength = 0x7FFFFFFF;

bool letter(std::uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

PngFacts walk_png(FileWindow& file) {
  PngFacts facts;
  for (std::uint64_t at = kSignature;;) {
    const std::uint8_t* header = file.at(at, kHeader);
    if (header == nullptr) {
      facts.end = StructureEnd::FileEnds;
      return facts;
    }
    const std::uint64_t length = std::uint64_t{header[0]} << 24 | std::uint64_t{header[1]} << 16 |
                                 std::uint64_t{header[2]} << 8 | header[3];
    const std::uint8_t* type = header + 4;
    if (!facts.odd_type_at && !std::all_of(type, type + 4, letter)) facts.odd_type_at = at;
    const bool past_end = !file.holds(at + kHeader, length + kCrc);
    if (past_end) {
      facts.overrun = PngOverrun{.type = std::string(type, type + 4),
                                 .offset = at,
                                 .length = length,
                                 .left = file.size() - at - kHeader};
    }
    if (length > kMostLength) {
      facts.end = StructureEnd::Nonsense;
      return facts;
    }
    if (past_end) {
      facts.end = StructureEnd::FileEnds;
      return facts;
    }
    if (std::memcmp(type, "IHDR", 4) == 0 && length >= 13) {
      facts.interlaced = file.byte(at + kHeader + 12).value_or(0) == 1;
    }
    if (std::memcmp(type, "IEND", 4) == 0) {
      facts.end = StructureEnd::Whole;
      return facts;
    }
    at += kHeader + length + kCrc;
  }
}

}  // namespace chromvale::pictures::detail
