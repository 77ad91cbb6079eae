// SPDX-License-Identifier: MIT
// Bands of rows from an array of any layout. Packed three-byte rows, in either channel
// order, are read where they lie in bands of about a million pixels. Every other layout is
// converted to BGR a band of about 32 K pixels (96 KB) at a time, so a band buffer stays
// in the core's cache between its conversion and the kernel that reads it, and converting
// costs little beside the kernel itself.
#include "image_bands.h"

#include "convert_simd.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>

namespace chromvale::python {
namespace {

constexpr std::int64_t kBandPixels = 32 * 1024;
// Rows read where they lie need no buffer to stay in cache, so their bands are larger:
// few enough that the kernel's setup per band costs nothing, enough to share out.
constexpr std::int64_t kInPlaceBandPixels = 1024 * 1024;

bool reads_in_place(const ArrayLayout& layout, bool copy) {
  return !copy && layout.is_packed_rows();
}

int rows_per_band(const ArrayLayout& layout, bool copy) {
  const std::int64_t pixels = reads_in_place(layout, copy) ? kInPlaceBandPixels : kBandPixels;
  return static_cast<int>(std::max<std::int64_t>(1, pixels / std::max(layout.width, 1)));
}

int band_count(const ArrayLayout& layout, bool copy) {
  const int rows = rows_per_band(layout, copy);
  return (layout.height + rows - 1) / rows;
}

// Byte offsets of blue, green and red within one pixel of the source.
struct ChannelOffsets {
  std::ptrdiff_t blue, green, red;
};

ChannelOffsets offsets(const ArrayLayout& layout) {
  const std::ptrdiff_t cs = layout.channel_stride;
  return layout.bgr ? ChannelOffsets{0, cs, 2 * cs} : ChannelOffsets{2 * cs, cs, 0};
}

// Any layout, one pixel at a time: for strides that no vector load fits.
void convert_row_strided(const std::uint8_t* src, std::ptrdiff_t step, ChannelOffsets o, int width,
                         std::uint8_t* out) {
  for (int x = 0; x < width; ++x, src += step, out += 3) {
    out[0] = src[o.blue];
    out[1] = src[o.green];
    out[2] = src[o.red];
  }
}

void convert_rows(const ArrayLayout& layout, int y0, const PixelRows& out) {
  const ChannelOffsets o = offsets(layout);
  const bool packed =
      layout.channel_stride == 1 && (layout.pixel_stride == 3 || layout.pixel_stride == 4);
  for (int y = 0; y < out.height; ++y) {
    const std::uint8_t* src = layout.data + static_cast<std::ptrdiff_t>(y0 + y) * layout.row_stride;
    if (packed) {
      packed_to_bgr(src, static_cast<int>(layout.pixel_stride), layout.bgr, out.row(y),
                    static_cast<std::size_t>(out.width));
    } else {
      convert_row_strided(src, layout.pixel_stride, o, out.width, out.row(y));
    }
  }
}

// Runs band(thread, index) for every band index on the given threads, the calling thread
// being one of them; the first exception stops the handing out of bands and is rethrown.
void run_bands(int bands, int threads, const std::function<void(int, int)>& band) {
  std::atomic<int> next{0};
  std::exception_ptr failure;
  std::mutex failure_mutex;
  const auto work = [&](int thread) {
    for (int i = next++; i < bands; i = next++) {
      try {
        band(thread, i);
      } catch (...) {
        const std::lock_guard lock(failure_mutex);
        if (!failure) failure = std::current_exception();
        next = bands;
      }
    }
  };
  std::vector<std::thread> others;
  others.reserve(static_cast<std::size_t>(threads - 1));
  for (int t = 1; t < threads; ++t) others.emplace_back(work, t);
  work(0);
  for (std::thread& t : others) t.join();
  if (failure) std::rethrow_exception(failure);
}

// Copy: every band goes through a buffer, so work may rewrite it; otherwise rows of packed
// three-byte pixels, in either order, are read where they lie.
int threads_for(const ArrayLayout& layout, int threads, bool copy) {
  const int wanted = threads > 0 ? threads : static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(band_count(layout, copy), 1, std::max(wanted, 1));
}

template <bool Copy, class Work>
void bands(const ArrayLayout& layout, int threads, const Work& work) {
  const int rows = rows_per_band(layout, Copy);
  const int used = threads_for(layout, threads, Copy);
  const bool in_place = reads_in_place(layout, Copy);
  const ChannelOrder order = layout.bgr ? ChannelOrder::Bgr : ChannelOrder::Rgb;
  std::vector<Image24> buffers(static_cast<std::size_t>(in_place ? 0 : used));
  run_bands(band_count(layout, Copy), used, [&](int thread, int i) {
    const int y0 = i * rows;
    const int height = std::min(rows, layout.height - y0);
    if constexpr (!Copy) {
      if (in_place) {
        work(thread, y0,
             ConstPixelRows(layout.data + y0 * layout.row_stride, layout.row_stride, layout.width,
                            height),
             order);
        return;
      }
    }
    Image24& buffer = buffers[static_cast<std::size_t>(thread)];
    buffer.reshape(layout.width, height);
    convert_rows(layout, y0, buffer.rows());
    work(thread, y0, buffer.rows(), ChannelOrder::Bgr);
  });
}

}  // namespace

bool ArrayLayout::is_packed_rows() const {
  return channel_stride == 1 && pixel_stride == 3 && row_stride >= std::ptrdiff_t{width} * 3;
}

int band_threads(const ArrayLayout& layout, int threads) {
  return threads_for(layout, threads, false);
}

void for_each_band(const ArrayLayout& layout, int threads,
                   const std::function<void(int, int, ConstPixelRows, ChannelOrder)>& work) {
  bands<false>(layout, threads, work);
}

void for_each_writable_band(const ArrayLayout& layout, int threads,
                            const std::function<void(int, PixelRows)>& work) {
  bands<true>(layout, threads,
              [&](int, int y0, const PixelRows& rows, ChannelOrder) { work(y0, rows); });
}

}  // namespace chromvale::python
