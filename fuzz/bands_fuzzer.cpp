// SPDX-License-Identifier: MIT
// Feeds arbitrary bytes to the many-band reader: the bytes become a file in memory, read
// with every band's samples, the validity and alpha asked for, so that GeoTIFFs go through
// GDAL's GeoTIFF driver and the reader's typed handover. Every band of rows must lie inside
// the picture it announced and follow the one before it; it must hand over one plane for
// each band the Info lists, each as wide and as tall as the band, readable to its last
// sample, with the validity's bytes beside; a refusal must say why. GDAL itself is not
// instrumented, but a crash in it still ends the run.
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "chromvale/pictures.h"

namespace {

// Small, so that a few bytes that claim a large picture cost milliseconds, not gigabytes.
constexpr std::int64_t kFuzzPixels = std::int64_t{1} << 20;

void check_band(const chromvale::pictures::Info& info, const chromvale::pictures::Band& band,
                int& next_row, double& sink) {
  const chromvale::ConstPixelRows& rows = band.rows;
  if (rows.width != info.width || band.first_row != next_row || rows.height <= 0 ||
      band.first_row + rows.height > info.height || (rows.base != nullptr) != info.has_colour ||
      band.samples.size() != info.bands.size()) {
    std::abort();
  }
  for (const chromvale::SamplePlane& plane : band.samples) {
    if (plane.width != rows.width || plane.height != rows.height || plane.base == nullptr) {
      std::abort();
    }
    for (int y = 0; y < plane.height; ++y) {
      for (int x = 0; x < plane.width; ++x) {
        const double v = plane.value(x, y);
        if (!std::isnan(v)) sink += v;
      }
    }
  }
  for (int y = 0; y < rows.height; ++y) {
    for (std::size_t i = 0; rows.base != nullptr && i < rows.row_bytes(); ++i) {
      sink += rows.row(y)[i];
    }
    for (int x = 0; band.alpha != nullptr && x < rows.width; ++x) {
      sink += band.alpha[band.alpha_stride * y + x];
    }
    for (int x = 0; !band.validity.all_valid() && x < rows.width; ++x) {
      sink += band.validity.row(y)[x];
    }
  }
  next_row += rows.height;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const int fd = ::memfd_create("raster", 0);
  if (fd < 0) std::abort();
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) {
    std::abort();
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  chromvale::pictures::Info announced;
  int next_row = 0;
  double sink = 0;
  try {
    const chromvale::pictures::Info info = chromvale::pictures::stream(
        path,
        [&](const chromvale::pictures::Info& i) {
          if (i.width <= 0 || i.height <= 0 || i.format.empty() || i.bands.empty()) std::abort();
          announced = i;
        },
        [&](const chromvale::pictures::Band& band) { check_band(announced, band, next_row, sink); },
        {.max_pixels = kFuzzPixels,
         .alpha = true,
         .samples = true,
         .validity = true,
         .without_levels = true});
    if (next_row != info.height) std::abort();  // every row handed over
  } catch (const chromvale::pictures::Error& e) {
    if (e.what()[0] == '\0' || e.english().empty()) std::abort();
  }
  return sink == 0.5 ? 1 : 0;
}
