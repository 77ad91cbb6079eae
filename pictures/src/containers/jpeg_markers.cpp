// SPDX-License-Identifier: MIT
// The marker syntax as libjpeg reads it: any number of 0xFF fill bytes before a marker's
// code; the start of image, the restart markers and TEM without a length; every other
// marker followed by a 2-byte big-endian length that counts itself; after a start of scan,
// entropy-coded data in which a 0xFF is a marker unless a 0 (a stuffed byte) or a restart
// code follows it.
#include "containers/jpeg_markers.h"

#include <algorithm>

namespace chromvale::pictures::detail {
namespace {

constexpr std::uint8_t kStartOfScan = 0xDA;
constexpr std::uint8_t kEndOfImage = 0xD9;

bool lengthless(std::uint8_t code) {
  return (code >= 0xD0 && code <= 0xD8) || code == 0x01;
}

bool restart(std::uint8_t code) {
  return code >= 0xD0 && code <= 0xD7;
}

// Start of frame: C0 to CF but for DHT (C4), JPG (C8) and DAC (CC).
bool frame_marker(std::uint8_t code) {
  return code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
}

// The frame header whose length field is at `at`, as far as the file holds it; nothing
// when the file ends before its precision.
std::optional<JpegFrame> read_frame(FileWindow& file, std::uint8_t code, std::uint64_t at,
                                    std::uint64_t length) {
  const std::optional<std::uint8_t> precision = file.byte(at + 2);
  if (!precision) return std::nullopt;
  JpegFrame frame;
  frame.marker = code;
  frame.precision = *precision;
  frame.end = at + length;
  // Height, width and the count of components, then 3 bytes for each.
  const std::uint8_t* sizes = file.at(at + 3, 5);
  if (sizes == nullptr) return frame;
  frame.height = std::uint32_t{sizes[0]} << 8 | sizes[1];
  frame.width = std::uint32_t{sizes[2]} << 8 | sizes[3];
  const std::size_t count = sizes[4];
  const std::uint8_t* components = file.at(at + 8, 3 * count);
  if (components == nullptr) return frame;
  for (std::size_t i = 0; i < count; ++i) {
    frame.components.push_back({.horizontal = std::uint32_t{components[3 * i + 1]} >> 4,
                                .vertical = std::uint32_t{components[3 * i + 1]} & 15});
  }
  return frame;
}

// From `at`, just after a start of scan's header, to the 0xFF of the marker that ends the
// entropy-coded data; nothing when the file ends first.
std::optional<std::uint64_t> after_scan(FileWindow& file, std::uint64_t at) {
  for (;;) {
    const std::optional<std::uint8_t> b = file.byte(at);
    if (!b) return std::nullopt;
    if (*b != 0xFF) {
      ++at;
      continue;
    }
    const std::optional<std::uint8_t> next = file.byte(at + 1);
    if (!next) return std::nullopt;
    if (*next == 0 || restart(*next)) {
      at += 2;
    } else if (*next == 0xFF) {
      ++at;
    } else {
      return at;
    }
  }
}

}  // namespace

std::uint64_t JpegFrame::blocks() const {
  std::uint64_t h_max = 1;
  std::uint64_t v_max = 1;
  for (const JpegSampling& c : components) {
    h_max = std::max<std::uint64_t>(h_max, c.horizontal);
    v_max = std::max<std::uint64_t>(v_max, c.vertical);
  }
  std::uint64_t total = 0;
  for (const JpegSampling& c : components) {
    const std::uint64_t samples_x = (std::uint64_t{width} * c.horizontal + h_max - 1) / h_max;
    const std::uint64_t samples_y = (std::uint64_t{height} * c.vertical + v_max - 1) / v_max;
    total += ((samples_x + 7) / 8) * ((samples_y + 7) / 8);
  }
  return total;
}

JpegFacts walk_jpeg(FileWindow& file, JpegWalk how) {
  JpegFacts facts;
  const auto ended = [&facts](StructureEnd end) {
    facts.end = end;
    return facts;
  };
  for (std::uint64_t at = 2;;) {  // after the start-of-image marker
    const std::optional<std::uint8_t> first = file.byte(at);
    if (!first) return ended(StructureEnd::FileEnds);
    if (*first != 0xFF) return ended(StructureEnd::Nonsense);
    std::optional<std::uint8_t> code;
    do {  // fill bytes: any number of 0xFF before the marker's code
      code = file.byte(++at);
      if (!code) return ended(StructureEnd::FileEnds);
    } while (*code == 0xFF);
    ++at;
    if (*code == kEndOfImage) return ended(StructureEnd::Whole);
    if (*code == 0) return ended(StructureEnd::Nonsense);
    if (lengthless(*code)) continue;
    const std::optional<std::uint64_t> length = file.number(at, 2, ByteOrder::Big);
    if (!length) return ended(StructureEnd::FileEnds);
    if (*length < 2) return ended(StructureEnd::Nonsense);
    if (frame_marker(*code) && !facts.frame) {
      facts.frame = read_frame(file, *code, at, *length);
      if (how == JpegWalk::ToFirstFrame) return ended(StructureEnd::Whole);
    }
    if (*code == kStartOfScan && how == JpegWalk::ToFirstFrame) {
      return ended(StructureEnd::Whole);
    }
    if (!file.holds(at, *length)) return ended(StructureEnd::FileEnds);
    at += *length;
    if (*code != kStartOfScan) continue;
    const std::optional<std::uint64_t> marker = after_scan(file, at);
    if (!marker) return ended(StructureEnd::FileEnds);
    at = *marker;
  }
}

}  // namespace chromvale::pictures::detail
