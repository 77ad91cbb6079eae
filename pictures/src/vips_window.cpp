// SPDX-License-Identifier: MIT
// Windows of a tiled TIFF through libvips. The file is opened for random access, and a
// region of libvips' pipeline is prepared over each band of the window, so only the tiles
// under it are decoded; the samples become blue, green, red bytes as the stream makes them
// (sample_bytes.h), CMYK through its profile. The Info, and whether the file is one libvips
// may read window by window at all, come from layout(), the stream's own header, once for
// each file as long as it does not change.
#include <vips/vips.h>

#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "chromvale/picture_windows.h"
#include "chromvale/pixel_memory.h"
#include "chromvale/pixel_rows.h"
#include "gdal_picture.h"
#include "sample_bytes.h"
#include "texts.h"
#include "vips_common.h"

namespace chromvale::pictures {
namespace {

// Rows of a window prepared at once: a band of a few tile rows, in bounded memory.
constexpr int kBandRows = 256;

[[noreturn]] void fail_window() {
  std::string words = detail::one_line(detail::take_vips_errors());
  if (words.empty()) words = detail::kNoReason;
  detail::fail(detail::MessageId::DataDamaged, {"tiff", words});
}

// The image whose samples are handed over: the file, of the format its layout found, or
// its CMYK turned into sRGB.
detail::ImageRef open_random(const std::filesystem::path& path, std::string_view format) {
  detail::ImageRef ref = detail::vips_load(path, format, VIPS_ACCESS_RANDOM);
  VipsImage* const image = ref.get();
  if (image == nullptr) fail_window();
  if (vips_image_get_interpretation(image) == VIPS_INTERPRETATION_CMYK &&
      vips_image_get_bands(image) >= 4) {
    VipsImage* srgb = nullptr;
    if (vips_colourspace(image, &srgb, VIPS_INTERPRETATION_sRGB, nullptr) != 0) fail_window();
    ref = detail::ImageRef(srgb);
  }
  return ref;
}

// A file as it is now: a window of the same file needs no second look at its header, which
// for a mosaic of thousands of tiles costs a tenth of a second.
struct FileState {
  std::string path;
  std::int64_t size = -1;
  std::int64_t modified_ns = -1;
  bool operator==(const FileState&) const = default;
};

std::optional<FileState> state_of(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileState{path.string(), info.st_size,
                   std::int64_t{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec};
}

// The layouts of the files whose windows were read last, shared by the threads.
class LayoutCache {
 public:
  std::optional<Layout> find(const FileState& state) {
    const std::lock_guard lock(mutex_);
    for (const auto& [s, l] : kept_) {
      if (s == state) return l;
    }
    return std::nullopt;
  }
  void keep(const FileState& state, const Layout& layout) {
    const std::lock_guard lock(mutex_);
    if (kept_.size() >= kKept) kept_.pop_front();
    kept_.emplace_back(state, layout);
  }

 private:
  static constexpr std::size_t kKept = 16;
  std::mutex mutex_;
  std::deque<std::pair<FileState, Layout>> kept_;
};

LayoutCache& layout_cache() {
  static LayoutCache cache;
  return cache;
}

// The layout of a file whose windows are read, looked at once while the file stays as it is.
Layout checked_layout(const std::filesystem::path& path) {
  const std::optional<FileState> state = state_of(path);
  if (state) {
    if (std::optional<Layout> kept = layout_cache().find(*state)) return *kept;
  }
  Layout found = layout(path);
  if (state) layout_cache().keep(*state, found);
  return found;
}

// The picture whose windows a thread reads, kept open with its region and its band's
// memory from window to window: a task reads many windows of one file, and opening it
// and growing the buffers afresh for each cost as much again as decoding its tiles
// where freed memory goes back to the system at once (as Dask's workers have it).
struct OpenWindows {
  std::optional<FileState> state;
  detail::ImageRef image;
  detail::RegionRef region;
  int bands = 0;
  bool wide = false;
  PixelMemory bgr;
};

OpenWindows& open_windows(const std::filesystem::path& path, std::string_view format) {
  thread_local OpenWindows open;
  const std::optional<FileState> state = state_of(path);
  if (state && open.state == state && open.region.get() != nullptr) return open;
  open = OpenWindows{};
  open.image = open_random(path, format);
  open.bands = vips_image_get_bands(open.image.get());
  open.wide = vips_image_get_format(open.image.get()) == VIPS_FORMAT_USHORT;
  open.region = detail::RegionRef(vips_region_new(open.image.get()));
  if (open.region.get() == nullptr) fail_window();
  open.state = state;
  return open;
}

}  // namespace

void read_window(const std::filesystem::path& path, int x0, int y0, int x1, int y1,
                 const BandHandler& on_band) {
  // layout() starts libvips with its loaders blocked but ours, and checks the samples.
  const Layout checked = checked_layout(path);
  if (x0 < 0 || y0 < 0 || x1 > checked.info.width || y1 > checked.info.height || x0 >= x1 ||
      y0 >= y1) {
    throw std::invalid_argument("read_window: the window does not lie within the picture");
  }
  if (checked.through_gdal) {
    detail::gdal_window(path, x0, y0, x1, y1, on_band);
    return;
  }
  vips_error_clear();
  OpenWindows& open = open_windows(path, checked.info.format);
  const int width = x1 - x0;
  const auto row_bytes = static_cast<std::size_t>(width) * 3;
  for (int top = y0; top < y1; top += kBandRows) {
    const int rows = std::min(kBandRows, y1 - top);
    VipsRect area{x0, top, width, rows};
    if (vips_region_prepare(open.region.get(), &area) != 0) {
      open = OpenWindows{};
      fail_window();
    }
    open.bgr.ensure(row_bytes * static_cast<std::size_t>(rows));
    for (int y = 0; y < rows; ++y) {
      const void* in = VIPS_REGION_ADDR(open.region.get(), x0, top + y);
      std::uint8_t* out = open.bgr.data() + row_bytes * static_cast<std::size_t>(y);
      // The colour first, one grey band or three, then any alpha, which a window leaves out.
      const bool grey = open.bands <= 2;
      if (open.wide) {
        detail::bgr_row(static_cast<const std::uint16_t*>(in), open.bands, grey, width, out,
                        nullptr);
      } else {
        detail::bgr_row(static_cast<const std::uint8_t*>(in), open.bands, grey, width, out,
                        nullptr);
      }
    }
    on_band({.rows = ConstPixelRows(open.bgr.data(), static_cast<std::ptrdiff_t>(row_bytes), width,
                                    rows),
             .first_row = top});
  }
}

}  // namespace chromvale::pictures
