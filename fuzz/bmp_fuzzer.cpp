// SPDX-License-Identifier: MIT
// Feeds arbitrary bytes to the BMP decoder. Any read or write outside the file's bytes or
// the picture's rows, any undefined behaviour, leak or hang is a finding; a refusal is not.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "chromvale/bmp.h"

namespace {

// Far below the decoder's own limit, so that a small file claiming a large RLE picture
// costs the fuzzer milliseconds rather than seconds and gigabytes.
constexpr std::int64_t kFuzzPixels = std::int64_t{1} << 22;

struct TooLargeForFuzzing {};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> pixels;
  try {
    chromvale::bmp::decode({data, size}, [&](int width, int height) {
      if (width <= 0 || height <= 0) std::abort();  // the decoder promised both above 0
      if (std::int64_t{width} * height > kFuzzPixels) throw TooLargeForFuzzing{};
      // An odd stride larger than width * 3, as a toolkit image may have: a decoder that
      // assumed the file's own row layout would write past the end.
      const std::ptrdiff_t stride = std::ptrdiff_t{width} * 3 + 1;
      pixels.resize(static_cast<std::size_t>(stride * height));
      return chromvale::PixelRows{pixels.data(), stride, width, height};
    });
  } catch (const chromvale::bmp::Error& e) {
    if (e.what()[0] == '\0' || e.english().empty()) std::abort();  // every refusal says why
  } catch (const TooLargeForFuzzing&) {
  }
  return 0;
}
