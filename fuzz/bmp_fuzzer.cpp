// SPDX-License-Identifier: MIT
// Feeds arbitrary bytes to the BMP decoder. Any read or write outside the file's bytes or
// the picture's rows, any undefined behaviour, leak or hang is a finding; a refusal is not.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

#include <sanitizer/asan_interface.h>

#include "chromvale/bmp.h"
#include "chromvale/pixel_rows.h"

namespace {

// Far below the decoder's own limit, so that a small file claiming a large RLE picture
// costs the fuzzer milliseconds rather than seconds and gigabytes.
constexpr std::int64_t kFuzzPixels = std::int64_t{1} << 22;

struct TooLargeForFuzzing {};

// One block for every input, grown when a picture needs more: allocating and clearing
// megabytes for each input cost the fuzzer most of its time in page faults and memset.
// The rows start where the block starts and the bytes after them are poisoned, so a
// write past either end of the rows is still caught.
std::uint8_t* rows_memory(std::size_t bytes) {
  static std::unique_ptr<std::uint8_t[]> block;
  static std::size_t size = 0;
  if (bytes > size) {
    ASAN_UNPOISON_MEMORY_REGION(block.get(), size);
    block.reset();
    block = std::make_unique_for_overwrite<std::uint8_t[]>(bytes);
    size = bytes;
  }
  ASAN_UNPOISON_MEMORY_REGION(block.get(), size);
  ASAN_POISON_MEMORY_REGION(block.get() + bytes, size - bytes);
  return block.get();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    chromvale::bmp::decode({data, size}, [&](int width, int height) {
      if (width <= 0 || height <= 0) std::abort();  // the decoder promised both above 0
      if (std::int64_t{width} * height > kFuzzPixels) throw TooLargeForFuzzing{};
      // Odd-sized inputs get an odd stride larger than width * 3, as a toolkit image may
      // have: a decoder that assumed the file's own row layout would write past the end.
      // Even-sized ones get the file's own padded stride, which 24-bit rows are read
      // straight into.
      const std::ptrdiff_t stride =
          size % 2 ? std::ptrdiff_t{width} * 3 + 1 : chromvale::padded_stride(width);
      std::uint8_t* const pixels = rows_memory(static_cast<std::size_t>(stride * height));
      return chromvale::PixelRows{pixels, stride, width, height};
    });
  } catch (const chromvale::bmp::Error& e) {
    if (e.what()[0] == '\0' || e.english().empty()) std::abort();  // every refusal says why
  } catch (const TooLargeForFuzzing&) {
  }
  return 0;
}
