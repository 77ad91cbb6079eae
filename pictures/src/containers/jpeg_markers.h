// SPDX-License-Identifier: MIT
// A JPEG's markers, walked from the start of image: the segments by their lengths, the
// markers that have none, and after each start of scan the entropy-coded data up to the
// next marker. What the walk yields is the first frame header (the picture's size, its
// sample precision, its coding process and its components' sampling, all that decides
// what decoding it costs) and where the walk ends.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "containers/file_window.h"

namespace chromvale::pictures::detail {

// A component's sampling factors, as its frame header gives them.
struct JpegSampling {
  std::uint32_t horizontal = 1;
  std::uint32_t vertical = 1;
};

// The first start-of-frame segment.
struct JpegFrame {
  std::uint8_t marker = 0xC0;  // C0 to CF, but for C4, C8 and CC
  int precision = 8;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Every component, when the file holds the whole header; empty when it stops within it
  // (the marker and precision are then all that is known).
  std::vector<JpegSampling> components;
  std::uint64_t end = 0;  // the offset just after the segment, by its length

  // Huffman-coded, sequential (C0, C1) or progressive (C2): the frames libjpeg decodes
  // that need a bit of the file for every block.
  [[nodiscard]] bool huffman() const { return marker >= 0xC0 && marker <= 0xC2; }
  [[nodiscard]] bool lossless() const { return (marker & 3) == 3; }
  [[nodiscard]] bool hierarchical() const { return (marker & 7) >= 5; }
  // The 8 x 8 blocks of every component, which libjpeg keeps 128 bytes of each of for a
  // progressive frame (or a sequential one whose components come in scans of their own).
  [[nodiscard]] std::uint64_t blocks() const;
};

enum class JpegWalk {
  ToFirstFrame,  // up to the first frame header or the first scan: the headers only
  ToEnd,         // up to the end-of-image marker, through every scan's data
};

struct JpegFacts {
  // Whole: the walk reached what it walks to (the end-of-image marker, or for
  // ToFirstFrame a frame header or a scan). FileEnds: the file ends first, within a segment
  // or the entropy-coded data or before a marker. Nonsense: a byte that is not 0xFF where a
  // marker must be, a length below 2, a stuffed zero outside entropy-coded data.
  StructureEnd end = StructureEnd::FileEnds;
  std::optional<JpegFrame> frame;
};

JpegFacts walk_jpeg(FileWindow& file, JpegWalk how);

}  // namespace chromvale::pictures::detail
