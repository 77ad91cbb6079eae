// SPDX-License-Identifier: MIT
// The rules by which libpng and libjpeg would spend memory on a field, held to the facts.
#include "container_checks.h"

#include <algorithm>
#include <string>

#include "texts.h"

namespace chromvale::pictures::detail {
namespace {

constexpr std::uint64_t kCrc = 4;

// Beyond this size of libjpeg's coefficient store a JPEG's frame must be one its bytes
// could hold; below it the cost is small whatever the file claims.
constexpr std::uint64_t kCoefficientBudget = std::uint64_t{64} << 20;
constexpr std::uint64_t kBytesPerBlock = 64 * 2;
constexpr std::uint64_t kBitsPerByte = 8;

}  // namespace

// libpng reads the chunks in order up to IEND and stops at the first whose type is not
// four letters, so a chunk after those is never read; nothing after IEND is either.
void check_png(const PngFacts& facts) {
  if (!facts.overrun || facts.overrun->type == "IEND") return;
  const PngOverrun& chunk = *facts.overrun;
  if (facts.odd_type_at && *facts.odd_type_at <= chunk.offset) return;
  fail(MessageId::ChunkPastEnd, {"png", chunk.type, std::to_string(chunk.length),
                                 std::to_string(chunk.left < kCrc ? 0 : chunk.left - kCrc)});
}

// A progressive frame (and a sequential one whose components come in scans of their own)
// makes libjpeg allocate 128 bytes for every 8 x 8 block of every component before it
// reads a scan, and zero them as it goes; a few hundred bytes that claim 60000 x 60000
// pixels cost 11 GB that way. A Huffman-coded frame needs at least one bit of the file for
// every block it holds (a DC code, even for a block of one flat colour), so a frame with
// more blocks than eight times the bytes after its header cannot be in the file: its data
// stops early. Arithmetic-coded frames can spend less than a bit on a block and are left to
// libjpeg, as are frames whose store stays within kCoefficientBudget. libjpeg decodes 8-bit
// sequential and progressive frames, Huffman or arithmetic coded; the others are refused
// by name rather than left to its error.
void check_jpeg(const JpegFacts& facts, std::uint64_t file_size) {
  if (!facts.frame) return;
  const JpegFrame& frame = *facts.frame;
  if (frame.huffman()) {
    const std::uint64_t blocks = frame.blocks();
    const std::uint64_t after = file_size - std::min(file_size, frame.end);
    if (blocks * kBytesPerBlock > kCoefficientBudget && blocks > after * kBitsPerByte) {
      fail(MessageId::FramePastEnd,
           {"jpeg", std::to_string(frame.width), std::to_string(frame.height),
            std::to_string((blocks + 7) / 8), std::to_string(after)});
    }
  }
  if (frame.lossless()) fail(MessageId::Layout, Unread::LosslessJpeg, {});
  if (frame.hierarchical()) fail(MessageId::Layout, Unread::HierarchicalJpeg, {});
  if (frame.precision != 8) {
    fail(MessageId::Layout, Unread::JpegPrecision, {std::to_string(frame.precision)});
  }
}

}  // namespace chromvale::pictures::detail
