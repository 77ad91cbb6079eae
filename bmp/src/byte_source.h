// SPDX-License-Identifier: MIT
// Where the decoder's bytes come from: a file held in memory, or a file read in pieces.
//
// The decoder asks for bytes in order, never going back before the start of what it last
// asked for, so a file can be read as a stream through a buffer of a few megabytes and no
// read goes further than the headers say the picture needs.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "chromvale/bmp.h"

namespace chromvale::bmp::detail {

class Source {
 public:
  virtual ~Source() = default;
  // The bytes from offset on: at least `least` of them, fewer only where the input ends
  // first, and no more read than `most` from offset where the input must be read. The span
  // stays valid until the next call.
  virtual std::span<const std::uint8_t> at(std::size_t offset, std::size_t least,
                                           std::size_t most) = 0;
  std::span<const std::uint8_t> at(std::size_t offset, std::size_t least) {
    return at(offset, least, least);
  }
  // Copies the bytes from offset on into the pieces in turn, straight from the input
  // where it must be read rather than through the buffer, and returns how many there
  // were: fewer than the pieces hold only where the input ends first. The pieces are used
  // up on the way. A later at() may not ask for bytes before those copied.
  virtual std::size_t scatter_to(std::size_t offset, std::span<iovec> pieces) = 0;
  // The whole length, where it is known before reading (a file in memory, a regular file).
  [[nodiscard]] virtual std::optional<std::size_t> size() const = 0;
};

// Moves the pieces on past n bytes, dropping those filled; returns how many are dropped.
std::size_t advance(std::span<iovec> pieces, std::size_t n);

// A zero-byte input is an empty picture: the result is {0, 0} and allocate is not called.
Size decode(Source& source, const Allocator& allocate);

}  // namespace chromvale::bmp::detail
