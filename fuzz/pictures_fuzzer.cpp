// SPDX-License-Identifier: MIT
// Feeds arbitrary bytes to the picture reader's format dispatch and band handover: the
// bytes become a file in memory, which the reader opens by name like any other file. Every
// band must lie inside the picture it announced, follow the one before it, and be readable
// to its last byte; a refusal must say why. libvips itself is not instrumented, but a crash
// in it still ends the run.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "chromvale/pictures.h"

namespace {

// Small, so that a few bytes that claim a large picture cost milliseconds, not gigabytes.
constexpr std::int64_t kFuzzPixels = std::int64_t{1} << 20;

void check_band(const chromvale::pictures::Info& info, const chromvale::pictures::Band& band,
                int& next_row, unsigned& sink) {
  const chromvale::ConstPixelRows& rows = band.rows;
  if (rows.width != info.width || band.first_row != next_row || rows.height <= 0 ||
      band.first_row + rows.height > info.height) {
    std::abort();
  }
  for (int y = 0; y < rows.height; ++y) {
    for (std::size_t i = 0; i < rows.row_bytes(); ++i) sink += rows.row(y)[i];
    for (int x = 0; band.alpha != nullptr && x < rows.width; ++x) {
      sink += band.alpha[band.alpha_stride * y + x];
    }
  }
  next_row += rows.height;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const int fd = ::memfd_create("picture", 0);
  if (fd < 0) std::abort();
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) {
    std::abort();
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  chromvale::pictures::Info announced;
  int next_row = 0;
  unsigned sink = 0;
  try {
    const chromvale::pictures::Info info = chromvale::pictures::stream(
        path,
        [&](const chromvale::pictures::Info& i) {
          if (i.width <= 0 || i.height <= 0 || i.format.empty()) std::abort();
          announced = i;
        },
        [&](const chromvale::pictures::Band& band) { check_band(announced, band, next_row, sink); },
        {.max_pixels = kFuzzPixels, .alpha = (size & 1) != 0});
    if (next_row != info.height) std::abort();  // every row handed over
  } catch (const chromvale::pictures::Error& e) {
    if (e.what()[0] == '\0' || e.english().empty()) std::abort();
  }
  return static_cast<int>(sink & 0);
}
