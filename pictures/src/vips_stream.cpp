// SPDX-License-Identifier: MIT
// A picture of a format libvips reads, through its loader: the header opened for
// sequential access, then the pixels pulled with vips_sink_disc, which decodes bands of
// rows top to bottom on libvips' worker threads and hands each finished band to one
// callback in order (a narrow picture is pulled region by region on the calling thread
// instead); each band is converted there into blue, green, red bytes (and alpha bytes on
// request) and handed on. Only a band or two of the picture is ever in memory.
//
// The rules that make the bytes: 8-bit samples as stored, no colour management; 16-bit
// samples as round(v * 255 / 65535) (sample_bytes.h); grey as R = G = B; CMYK through its
// profile into sRGB; the EXIF orientation applied; page 0 of a multi-page file. A failure
// is an Error with its words from texts.cpp and libvips' own reason in the English text;
// its kind comes from what is known of the file, never from libvips' words: a picture
// that libvips fails to decode is truncated when its container stops before its
// structure does (decode_errors.h), damaged otherwise.
#include "vips_stream.h"

#include <vips/vips.h>

#include <algorithm>
#include <exception>
#include <utility>

#include "band_buffers.h"
#include "decode_errors.h"
#include "exif_time.h"
#include "sample_bytes.h"
#include "texts.h"
#include "vips_common.h"

namespace chromvale::pictures::detail {
namespace {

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

// What the bands of a page stand for.
struct Bands {
  const char* colour_space = "srgb";
  bool cmyk = false;   // stored as CMYK, converted to sRGB through its profile
  bool grey = false;   // 1 colour band, else 3
  bool alpha = false;  // one more band after the colour
};

Bands bands_of(VipsImage* image) {
  const int bands = vips_image_get_bands(image);
  if (vips_image_get_interpretation(image) == VIPS_INTERPRETATION_CMYK && bands >= 4) {
    return {.colour_space = "cmyk→srgb", .cmyk = true, .alpha = bands >= 5};
  }
  if (bands <= 2) return {.colour_space = "grey", .grey = true, .alpha = bands == 2};
  if (bands <= 4) return {.colour_space = "srgb", .alpha = bands == 4};
  fail(MessageId::Channels, {std::to_string(bands)});
}

// libvips' sink hands its threads tiles of the shape the image asks for, and a strip-read
// file asks for strips of 1 to 16 rows: for a narrow picture that is a handover between
// threads every few pixels (a picture 1 pixel wide cost 27 times a square one of as many
// pixels). A narrow picture is pulled on this thread instead, in regions of up to
// kBandPixels pixels; regions taller than kMostBandRows cost libvips more per row.
constexpr int kNarrow = 1024;

class VipsPicture final : public PictureReader {
 public:
  VipsPicture(const std::filesystem::path& path, FileWindow& file, std::string_view format,
              const ReadOptions& options)
      : path_(path), file_(file), format_(format), options_(options) {
    info_.format = format_;
    image_ = open(VIPS_ACCESS_SEQUENTIAL);
    VipsImage* const image = image_.get();
    check_samples(image);
    bands_ = bands_of(image);
    info_.colour_space = bands_.colour_space;
    info_.has_alpha = bands_.alpha;
    info_.taken = taken(image);
    info_.scaled_levels = vips_image_get_format(image) == VIPS_FORMAT_USHORT;
    info_.pages = std::max(1, vips_image_get_n_pages(image));
    orientation_ = std::clamp(vips_image_get_orientation(image), 1, 8);
    info_.width = vips_image_get_width(image);
    info_.height = vips_image_get_height(image);
    if (swaps_axes(orientation_)) std::swap(info_.width, info_.height);
    if (std::int64_t{info_.width} * info_.height > options_.max_pixels) {
      fail(MessageId::TooManyPixels, {std::to_string(info_.width), std::to_string(info_.height)});
    }
  }

  [[nodiscard]] const Info& info() const override { return info_; }

  void read(const BandHandler& on_band, BandBuffers& buffers) override {
    finish_pipeline();
    on_band_ = &on_band;
    buffers_ = &buffers;
    run_sink();
    // A decode error in one of libvips' worker threads does not always make the sink fail
    // (seen with a cut single-strip TIFF and a cut PNG), but its message stays behind: a
    // read that left one, of a file that stops before its structure does, did not read the
    // whole picture. Other messages left are libvips' notes on a picture it read.
    const std::string left = take_vips_errors();
    if (!left.empty() && ends_early(file_, format_)) fail_vips_decode(file_, format_, left);
  }

 private:
  [[noreturn]] void fail_here() const { fail_vips_decode(file_, format_, take_vips_errors()); }

  ImageRef open(VipsAccess access) const {
    ImageRef image = vips_load(path_, format_, access);
    if (image.get() == nullptr) fail_here();
    return image;
  }

  // The pipeline's end, once the Info has been accepted: the picture turned as a viewer
  // shows it, CMYK made sRGB.
  void finish_pipeline() {
    if (orientation_ != 1 && !options_.as_stored) {
      // Turning a picture needs rows from anywhere in it, which a sequential read cannot
      // give; libvips decodes it whole (into memory, or a temporary file for a large one).
      image_ = open(VIPS_ACCESS_RANDOM);
      VipsImage* turned = nullptr;
      if (vips_autorot(image_.get(), &turned, nullptr) != 0) fail_here();
      image_ = ImageRef(turned);
    }
    if (bands_.cmyk) {
      VipsImage* srgb = nullptr;
      if (vips_colourspace(image_.get(), &srgb, VIPS_INTERPRETATION_sRGB, nullptr) != 0) {
        fail_here();
      }
      image_ = ImageRef(srgb);
      check_samples(image_.get());
    }
  }

  template <class Sample>
  void convert(VipsRegion* region, const VipsRect& area) {
    const int width = area.width;
    const int bands = (bands_.grey ? 1 : 3) + (bands_.alpha ? 1 : 0);
    const bool want_alpha = bands_.alpha && options_.alpha;
    const BandRows out = band_rows(*buffers_, width, area.height, want_alpha);
    for (int y = 0; y < area.height; ++y) {
      const auto* in =
          reinterpret_cast<const Sample*>(VIPS_REGION_ADDR(region, area.left, area.top + y));
      bgr_row(in, bands, bands_.grey, width, out.bgr + out.stride * y,
              want_alpha ? out.alpha + static_cast<std::ptrdiff_t>(width) * y : nullptr);
    }
    (*on_band_)(band_of(*buffers_, width, area.height, area.top, want_alpha));
  }

  // The sink's callback, on libvips' writing thread.
  static int write(VipsRegion* region, VipsRect* area, void* self) {
    auto* picture = static_cast<VipsPicture*>(self);
    try {
      if (vips_image_get_format(region->im) == VIPS_FORMAT_UCHAR) {
        picture->convert<std::uint8_t>(region, *area);
      } else {
        picture->convert<std::uint16_t>(region, *area);
      }
      return 0;
    } catch (...) {
      picture->failure_ = std::current_exception();
      return -1;
    }
  }

  void pull_regions() {
    VipsImage* const image = image_.get();
    const int width = vips_image_get_width(image);
    const int height = vips_image_get_height(image);
    const int rows = std::clamp(kBandPixels / width, 16, kMostBandRows);
    const RegionRef owned(vips_region_new(image));
    VipsRegion* const region = owned.get();
    if (region == nullptr) fail_here();
    for (int top = 0; top < height; top += rows) {
      VipsRect area{0, top, width, std::min(rows, height - top)};
      if (vips_region_prepare(region, &area) != 0) fail_here();
      if (write(region, &area, this) != 0) std::rethrow_exception(failure_);
    }
  }

  void run_sink() {
    if (vips_image_get_width(image_.get()) < kNarrow || vips_concurrency_get() == 1) {
      pull_regions();
      return;
    }
    if (vips_sink_disc(image_.get(), &VipsPicture::write, this) != 0) {
      if (failure_) {
        vips_error_clear();
        std::rethrow_exception(failure_);
      }
      fail_here();
    }
  }

  std::filesystem::path path_;
  FileWindow& file_;
  std::string format_;
  ReadOptions options_;
  Info info_;
  ImageRef image_;  // the pipeline's end: 1 to 4 bands of uchar or ushort
  Bands bands_;
  int orientation_ = 1;
  const BandHandler* on_band_ = nullptr;
  BandBuffers* buffers_ = nullptr;
  std::exception_ptr failure_;
};

}  // namespace

std::unique_ptr<PictureReader> vips_picture(const std::filesystem::path& path, FileWindow& file,
                                            std::string_view format, const ReadOptions& options) {
  return std::make_unique<VipsPicture>(path, file, format, options);
}

void fail_vips_decode(FileWindow& file, std::string_view format, const std::string& messages) {
  std::string detail = one_line(messages);
  if (detail.empty()) detail = vips_last_warning();
  fail_decode(file, format, detail);
}

}  // namespace chromvale::pictures::detail
