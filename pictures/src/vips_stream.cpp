// SPDX-License-Identifier: MIT
// JPEG, PNG, TIFF, WebP, HEIF and GIF through libvips. The file is opened for sequential
// access and pulled with vips_sink_disc, which decodes bands of rows top to bottom on
// libvips' worker threads and hands each finished band to one callback in order (a
// narrow picture is pulled region by region on the calling thread instead); each band is
// converted there into blue, green, red bytes (and alpha bytes on request) and handed
// on. Only a band or two of the picture is ever in memory.
//
// The rules that make the bytes: 8-bit samples as stored, no colour management; 16-bit
// samples as round(v * 255 / 65535) (sample_bytes.h);
// grey as R = G = B; CMYK through its profile into sRGB; the EXIF orientation applied;
// page 0 of a multi-page file. A failure is an Error with its words from texts.cpp and
// libvips' own reason in the English text; its kind comes from what is known of the file,
// never from libvips' words: a PNG's chunks and a JPEG's frame are checked against what
// the file holds first (container_checks.h), a TIFF's layout is checked (and read, where
// libvips refuses it) by tiff_direct.cpp, and a picture that libvips fails to decode is
// truncated when its container stops before its structure does (decode_errors.h),
// damaged otherwise.
#include <vips/vips.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "container_checks.h"
#include "containers/file_window.h"
#include "containers/jpeg_markers.h"
#include "containers/png_chunks.h"
#include "containers/signatures.h"
#include "decode_errors.h"
#include "exif_time.h"
#include "sample_bytes.h"
#include "texts.h"
#include "tiff_direct.h"
#include "vips_common.h"
#include "vips_stream.h"

namespace chromvale::pictures::detail {
namespace {

// The loaders that may run, by their abstract class, and the format each reads.
struct Loader {
  const char* type;
  const char* format;
};
constexpr std::array kLoaders = {
    Loader{"VipsForeignLoadJpeg", "jpeg"}, Loader{"VipsForeignLoadPng", "png"},
    Loader{"VipsForeignLoadTiff", "tiff"}, Loader{"VipsForeignLoadWebp", "webp"},
    Loader{"VipsForeignLoadHeif", "heif"}, Loader{"VipsForeignLoadNsgif", "gif"},
};

// libvips' warnings (a bogus TIFF field, say) would land on a batch's standard error for
// every file; what matters reaches the caller as an Error. The last one on each thread is
// kept, for a loader that refuses a file with a warning and an empty error.
thread_local std::string last_warning;
void keep_warning(const gchar*, GLogLevelFlags, const gchar* message, gpointer) {
  last_warning = message != nullptr ? message : "";
}

// Starts libvips once: loaders unsafe for untrusted input blocked, and every loader but
// ours blocked too, so that no other format (SVG, PDF, a toolkit that shells out) can run
// whatever a file contains; no operation cache, which would keep files and pixels open.
void start_vips() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (VIPS_INIT("chromvale") != 0) return;
    vips_block_untrusted_set(TRUE);
    vips_operation_block_set("VipsForeignLoad", TRUE);
    for (const Loader& loader : kLoaders) vips_operation_block_set(loader.type, FALSE);
    vips_cache_set_max(0);
    g_log_set_handler("VIPS",
                      static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE),
                      keep_warning, nullptr);
  });
}

// A failure of libvips while reading the header or the pixels: truncated when the file
// stops before its own structure does, else damaged; libvips' messages are the detail.
[[noreturn]] void fail_vips_decode(FileWindow& file, std::string_view format,
                                   const std::string& messages) {
  std::string detail = one_line(messages);
  if (detail.empty()) detail = last_warning;
  fail_decode(file, format, detail);
}

// The same with the messages libvips has left.
[[noreturn]] void throw_decode_error(FileWindow& file, std::string_view format) {
  fail_vips_decode(file, format, take_vips_errors());
}

// The format that a loader (its class name, "VipsForeignLoadPngFile") reads.
const char* format_of(const char* loader) {
  const std::string_view name(loader);
  for (const Loader& l : kLoaders) {
    if (name.starts_with(l.type)) return l.format;
  }
  return nullptr;
}

// The picture as it will be handed over, and where its bytes come from.
struct Plan {
  Info info;
  ImageRef image;      // the pipeline's end: 1 to 4 bands of uchar or ushort
  bool cmyk = false;   // stored as CMYK, converted to sRGB through its profile
  bool grey = false;   // 1 colour band, else 3
  bool alpha = false;  // one more band after the colour
};

// Opens the file's first page for sequential access, failing on truncated data rather
// than filling the missing rows with grey.
ImageRef open_image(const std::filesystem::path& path, FileWindow& file, VipsAccess access,
                    std::string_view format) {
  VipsImage* image = vips_image_new_from_file(path.c_str(), "access", access, "fail_on",
                                              VIPS_FAIL_ON_TRUNCATED, nullptr);
  if (image == nullptr) throw_decode_error(file, format);
  return ImageRef(image);
}

// Checks the sample format: 8 and 16 bits unsigned are read, anything else named.
void check_samples(VipsImage* image) {
  const VipsBandFormat f = vips_image_get_format(image);
  if (f == VIPS_FORMAT_UCHAR || f == VIPS_FORMAT_USHORT) return;
  const std::string bits = std::to_string(vips_format_sizeof(f) * 8);
  switch (f) {
    case VIPS_FORMAT_CHAR:
    case VIPS_FORMAT_SHORT:
    case VIPS_FORMAT_INT:
      fail(MessageId::SampleFormat, Unread::SignedSamples, {bits});
    case VIPS_FORMAT_UINT:
      fail(MessageId::SampleFormat, Unread::WideSamples, {bits});
    case VIPS_FORMAT_FLOAT:
    case VIPS_FORMAT_DOUBLE:
      fail(MessageId::SampleFormat, Unread::FloatSamples, {bits});
    default:
      fail(MessageId::SampleFormat, Unread::ComplexSamples, {bits});
  }
}

// Orientations 5 to 8 swap width and height.
bool swaps_axes(int orientation) {
  return orientation >= 5 && orientation <= 8;
}

// Builds the pipeline that ends in the bands to hand over, after the Info has been
// accepted.
void finish_pipeline(Plan& plan, const std::filesystem::path& path, FileWindow& file,
                     int orientation, const ReadOptions& options) {
  if (orientation != 1 && !options.as_stored) {
    // Turning a picture needs rows from anywhere in it, which a sequential read cannot
    // give; libvips decodes it whole (into memory, or a temporary file for a large one).
    plan.image = open_image(path, file, VIPS_ACCESS_RANDOM, plan.info.format);
    VipsImage* turned = nullptr;
    if (vips_autorot(plan.image.get(), &turned, nullptr) != 0) {
      throw_decode_error(file, plan.info.format);
    }
    plan.image = ImageRef(turned);
  }
  if (plan.cmyk) {
    VipsImage* srgb = nullptr;
    if (vips_colourspace(plan.image.get(), &srgb, VIPS_INTERPRETATION_sRGB, nullptr) != 0) {
      throw_decode_error(file, plan.info.format);
    }
    plan.image = ImageRef(srgb);
    check_samples(plan.image.get());
  }
}

// The EXIF field's value, or empty when the file has none.
std::string_view exif_field(VipsImage* image, const char* name) {
  const char* value = nullptr;
  if (vips_image_get_typeof(image, name) == 0 || vips_image_get_string(image, name, &value) != 0 ||
      value == nullptr) {
    vips_error_clear();
    return {};
  }
  return value;
}

std::string taken(VipsImage* image) {
  return iso_taken(exif_field(image, "exif-ifd2-DateTimeOriginal"),
                   exif_field(image, "exif-ifd2-OffsetTimeOriginal"));
}

Plan plan_picture(const std::filesystem::path& path, FileWindow& file, const char* format,
                  const ReadOptions& options, const InfoHandler& on_info) {
  Plan plan;
  plan.info.format = format;
  plan.image = open_image(path, file, VIPS_ACCESS_SEQUENTIAL, format);
  VipsImage* const image = plan.image.get();
  check_samples(image);
  const int bands = vips_image_get_bands(image);
  plan.cmyk = vips_image_get_interpretation(image) == VIPS_INTERPRETATION_CMYK && bands >= 4;
  if (plan.cmyk) {
    plan.info.colour_space = "cmyk→srgb";
    plan.alpha = bands >= 5;
  } else if (bands <= 2) {
    plan.info.colour_space = "grey";
    plan.grey = true;
    plan.alpha = bands == 2;
  } else if (bands <= 4) {
    plan.info.colour_space = "srgb";
    plan.alpha = bands == 4;
  } else {
    fail(MessageId::Channels, {std::to_string(bands)});
  }
  plan.info.has_alpha = plan.alpha;
  plan.info.taken = taken(image);
  plan.info.scaled_levels = vips_image_get_format(image) == VIPS_FORMAT_USHORT;
  plan.info.pages = std::max(1, vips_image_get_n_pages(image));
  const int orientation = std::clamp(vips_image_get_orientation(image), 1, 8);
  plan.info.width = vips_image_get_width(image);
  plan.info.height = vips_image_get_height(image);
  if (swaps_axes(orientation)) std::swap(plan.info.width, plan.info.height);
  if (std::int64_t{plan.info.width} * plan.info.height > options.max_pixels) {
    fail(MessageId::TooManyPixels,
         {std::to_string(plan.info.width), std::to_string(plan.info.height)});
  }
  on_info(plan.info);
  finish_pipeline(plan, path, file, orientation, options);
  return plan;
}

// What the sink's callback needs; the callback runs on libvips' writing thread.
struct Sink {
  const Plan& plan;
  const ReadOptions& options;
  const BandHandler& on_band;
  BandBuffers& buffers;
  std::exception_ptr failure;

  template <class Sample>
  void convert(VipsRegion* region, const VipsRect& area) {
    const int width = area.width;
    const int bands = (plan.grey ? 1 : 3) + (plan.alpha ? 1 : 0);
    const bool want_alpha = plan.alpha && options.alpha;
    const BandRows out = band_rows(buffers, width, area.height, want_alpha);
    for (int y = 0; y < area.height; ++y) {
      const auto* in =
          reinterpret_cast<const Sample*>(VIPS_REGION_ADDR(region, area.left, area.top + y));
      bgr_row(in, bands, plan.grey, width, out.bgr + out.stride * y,
              want_alpha ? out.alpha + static_cast<std::ptrdiff_t>(width) * y : nullptr);
    }
    on_band(band_of(buffers, width, area.height, area.top, want_alpha));
  }

  static int write(VipsRegion* region, VipsRect* area, void* self) {
    auto* sink = static_cast<Sink*>(self);
    try {
      if (vips_image_get_format(region->im) == VIPS_FORMAT_UCHAR) {
        sink->convert<std::uint8_t>(region, *area);
      } else {
        sink->convert<std::uint16_t>(region, *area);
      }
      return 0;
    } catch (...) {
      sink->failure = std::current_exception();
      return -1;
    }
  }
};

// libvips' sink hands its threads tiles of the shape the image asks for, and a strip-read
// file asks for strips of 1 to 16 rows: for a narrow picture that is a handover between
// threads every few pixels (a picture 1 pixel wide cost 27 times a square one of as many
// pixels). A narrow picture is pulled on this thread instead, in regions of up to a
// quarter of a million pixels; regions taller than kMostRows cost libvips more per row.
constexpr int kNarrow = 1024;
constexpr int kPullPixels = 1 << 18;
constexpr int kMostRows = 1024;

void pull_regions(VipsImage* image, Sink& sink, FileWindow& file, std::string_view format) {
  const int width = vips_image_get_width(image);
  const int height = vips_image_get_height(image);
  const int rows = std::clamp(kPullPixels / width, 16, kMostRows);
  const RegionRef owned(vips_region_new(image));
  VipsRegion* const region = owned.get();
  if (region == nullptr) throw_decode_error(file, format);
  for (int top = 0; top < height; top += rows) {
    VipsRect area{0, top, width, std::min(rows, height - top)};
    if (vips_region_prepare(region, &area) != 0) throw_decode_error(file, format);
    if (Sink::write(region, &area, &sink) != 0) std::rethrow_exception(sink.failure);
  }
}

void run_sink(VipsImage* image, Sink& sink, FileWindow& file, std::string_view format) {
  if (vips_image_get_width(image) < kNarrow || vips_concurrency_get() == 1) {
    pull_regions(image, sink, file, format);
    return;
  }
  if (vips_sink_disc(image, &Sink::write, &sink) != 0) {
    if (sink.failure) {
      vips_error_clear();
      std::rethrow_exception(sink.failure);
    }
    throw_decode_error(file, format);
  }
}

}  // namespace

Info vips_stream(const std::filesystem::path& path, const InfoHandler& on_info,
                 const BandHandler& on_band, const ReadOptions& options, BandBuffers& buffers) {
  start_vips();
  // Every look into the file is through one window of it.
  FileWindow file(path);
  const char* loader = vips_foreign_find_load(path.c_str());
  const char* format = loader != nullptr ? format_of(loader) : nullptr;
  if (format == nullptr) {
    // A file that starts as one of the formats read but that libvips' loaders did not take
    // (a TIFF whose directory is cut, say) is a broken picture, not something else.
    const std::string why = take_vips_errors();
    const char* const broken = format_by_signature(file);
    // libtiff's own words say more than libvips' "not a known file format".
    if (broken != nullptr && std::string_view(broken) == "tiff") {
      if (auto info = tiff_direct(path, file, on_info, on_band, options, buffers)) return *info;
    }
    if (broken != nullptr) fail_vips_decode(file, broken, why);
    fail(MessageId::NotAPicture);
  }
  // libvips keeps one message buffer for the process: a picture starts it empty and,
  // read, leaves it empty, so that its harmless notes never join another picture's error.
  vips_error_clear();
  last_warning.clear();
  const std::string_view name(format);
  // A length field that claims more than the file holds is refused before a decoder
  // allocates what it claims.
  if (name == "png") check_png(walk_png(file));
  if (name == "jpeg") check_jpeg(walk_jpeg(file, JpegWalk::ToFirstFrame), file.size());
  if (name == "tiff") {
    if (auto info = tiff_direct(path, file, on_info, on_band, options, buffers)) return *info;
  }
  const Plan plan = plan_picture(path, file, format, options, on_info);
  Sink sink{plan, options, on_band, buffers, nullptr};
  run_sink(plan.image.get(), sink, file, plan.info.format);
  // A decode error in one of libvips' worker threads does not always make the sink fail
  // (seen with a cut single-strip TIFF and a cut PNG), but its message stays behind: a read
  // that left one, of a file that stops before its structure does, did not read the whole
  // picture. Other messages left are libvips' notes on a picture it read.
  const std::string left = take_vips_errors();
  if (!left.empty() && ends_early(file, format)) fail_vips_decode(file, format, left);
  return plan.info;
}

void vips_set_threads(int threads) {
  start_vips();
  vips_concurrency_set(std::max(1, threads));
}

void vips_start() {
  start_vips();
}

}  // namespace chromvale::pictures::detail
