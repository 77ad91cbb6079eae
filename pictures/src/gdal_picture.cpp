// SPDX-License-Identifier: MIT
// A band of rows at a time: the samples of the bands wanted (the colour bands and alpha,
// or every band where the samples or a validity from the nodata values are asked for) are
// read as stored into one buffer, plane after plane; the 24-bit rows are made from them by
// the documented rule (a table of the levels of each stored value), the alpha bytes as
// every reader makes them (0 for a stored 0 only), and the validity from the mask band, or
// from the bands' values. A band of rows is whole rows of blocks, so GDAL decodes each
// block once, and the blocks GDAL holds are let go after each row of them.
#include "gdal_picture.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "band_buffers.h"
#include "band_names.h"
#include "chromvale/geo/failure.h"
#include "chromvale/geo/raster.h"
#include "chromvale/samples.h"
#include "decode_errors.h"
#include "sample_bytes.h"
#include "texts.h"

namespace chromvale::pictures::detail {
namespace {

// A band of rows is whole blocks, at least kLeastBandRows of them where the blocks are
// strips of few rows, and at most kMostBandRows where a block is taller.
constexpr int kLeastBandRows = 64;
constexpr int kMostBandRows = 1024;
// The rows of a window read at once.
constexpr int kWindowRows = 256;

[[noreturn]] void fail_geo(FileWindow& file, const geo::Failure& failure) {
  switch (failure.problem()) {
    case geo::Problem::SampleType:
      fail(MessageId::SampleFormat, Unread::UnknownSamples, {failure.what()});
    case geo::Problem::TooLarge:
      fail(MessageId::DataDamaged, {"tiff", failure.what()});
    default:
      fail_decode(file, "tiff", failure.what());
  }
}

int band_rows_of(const geo::RasterLayout& l) {
  int rows = l.block_height;
  while (rows < kLeastBandRows && rows < l.height) rows += l.block_height;
  return std::clamp(rows, 1, std::max(1, std::min(kMostBandRows, l.height)));
}

// What each stored value of a colour band becomes as an 8-bit level, and as an alpha byte.
struct LevelTables {
  std::vector<std::uint8_t> level;
  std::vector<std::uint8_t> alpha;
};

LevelTables tables_of(SampleType type, int bits) {
  LevelTables t;
  const std::uint32_t count = type == SampleType::U16 ? 65536 : 256;
  const std::uint32_t max = (std::uint32_t{1} << std::min(bits, 16)) - 1;
  t.level.resize(count);
  t.alpha.resize(count);
  for (std::uint32_t v = 0; v < count; ++v) {
    t.level[v] = scale_to_byte(std::min(v, max), max);
    t.alpha[v] = alpha_level(std::min(v, max), max);
  }
  return t;
}

template <class T>
T load(const std::byte* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Whether sample v of a band lacks a value.
template <class T>
bool lacks(T v, bool has_nodata, double nodata) {
  if constexpr (std::is_floating_point_v<T>) {
    if (std::isnan(v)) return true;
  }
  return has_nodata && static_cast<double>(v) == nodata;
}

// A pixel has data where one band or more has a value.
template <class T>
void validity_rows(const std::vector<SamplePlane>& planes, int rows, int width, std::uint8_t* out) {
  for (int y = 0; y < rows; ++y) {
    std::uint8_t* row = out + static_cast<std::ptrdiff_t>(width) * y;
    std::fill(row, row + width, std::uint8_t{0});
    for (const SamplePlane& p : planes) {
      const bool has_nodata = p.nodata.has_value();
      const double nodata = p.nodata.value_or(0);
      const std::byte* in = p.base + p.stride * y;
      for (int x = 0; x < width; ++x, in += p.step) {
        if (!lacks(load<T>(in), has_nodata, nodata)) row[x] = 1;
      }
    }
  }
}

void validity_of(SampleType type, const std::vector<SamplePlane>& planes, int rows, int width,
                 std::uint8_t* out) {
  switch (type) {
    case SampleType::U8:
      return validity_rows<std::uint8_t>(planes, rows, width, out);
    case SampleType::I8:
      return validity_rows<std::int8_t>(planes, rows, width, out);
    case SampleType::U16:
      return validity_rows<std::uint16_t>(planes, rows, width, out);
    case SampleType::I16:
      return validity_rows<std::int16_t>(planes, rows, width, out);
    case SampleType::U32:
      return validity_rows<std::uint32_t>(planes, rows, width, out);
    case SampleType::I32:
      return validity_rows<std::int32_t>(planes, rows, width, out);
    case SampleType::F32:
      return validity_rows<float>(planes, rows, width, out);
    case SampleType::F64:
      return validity_rows<double>(planes, rows, width, out);
  }
}

// The 24-bit rows from the colour planes (red, green, blue, or grey alone) through the
// levels table.
template <class T>
void level_rows(const SamplePlane* red, const SamplePlane* green, const SamplePlane* blue,
                const std::vector<std::uint8_t>& level, int rows, int width, std::uint8_t* bgr,
                std::ptrdiff_t stride) {
  for (int y = 0; y < rows; ++y) {
    std::uint8_t* out = bgr + stride * y;
    const std::byte* r = red->base + red->stride * y;
    const std::byte* g = green->base + green->stride * y;
    const std::byte* b = blue->base + blue->stride * y;
    for (int x = 0; x < width; ++x, out += 3) {
      out[0] = level[load<T>(b + blue->step * x)];
      out[1] = level[load<T>(g + green->step * x)];
      out[2] = level[load<T>(r + red->step * x)];
    }
  }
}

template <class T>
void alpha_rows(const SamplePlane& plane, const std::vector<std::uint8_t>& alpha, int rows,
                int width, std::uint8_t* out) {
  for (int y = 0; y < rows; ++y) {
    const std::byte* in = plane.base + plane.stride * y;
    std::uint8_t* row = out + static_cast<std::ptrdiff_t>(width) * y;
    for (int x = 0; x < width; ++x) row[x] = alpha[load<T>(in + plane.step * x)];
  }
}

// Reads a raster's bands of rows, or the rows of a window of it, into buffers.
class BandReader {
 public:
  BandReader(geo::Raster& raster, const NamedBands& named, std::vector<int> wanted, bool mask)
      : raster_(raster), named_(named), wanted_(std::move(wanted)), mask_(mask) {
    const geo::RasterLayout& l = raster.layout();
    type_ = l.bands.front().type;
    bytes_ = sample_bytes(type_);
    if (named.colour()) {
      const int colour = named.red >= 0 ? named.red : named.grey;
      tables_ = tables_of(type_, l.bands[static_cast<std::size_t>(colour)].bits);
    } else if (named.alpha >= 0 && has_levels(type_)) {
      tables_ = tables_of(type_, l.bands[static_cast<std::size_t>(named.alpha)].bits);
    }
  }

  // Reads the window's samples of the wanted bands; the planes are those of every band of
  // the picture, where read (else without a base).
  void read(const geo::Window& w, BandBuffers& buffers) {
    width_ = w.x1 - w.x0;
    rows_ = w.y1 - w.y0;
    const auto row_bytes = static_cast<std::ptrdiff_t>(width_) * bytes_;
    const std::ptrdiff_t band_bytes = row_bytes * rows_;
    planes_.assign(named_.bands.size(), SamplePlane{});
    if (!wanted_.empty()) {
      buffers.samples.ensure(static_cast<std::size_t>(band_bytes) * wanted_.size());
      raster_.read(w, wanted_, reinterpret_cast<std::byte*>(buffers.samples.data()), row_bytes,
                   band_bytes);
    }
    for (std::size_t k = 0; k < wanted_.size(); ++k) {
      const auto b = static_cast<std::size_t>(wanted_[k]);
      planes_[b] = {.base = reinterpret_cast<const std::byte*>(buffers.samples.data()) +
                            band_bytes * static_cast<std::ptrdiff_t>(k),
                    .type = type_,
                    .step = bytes_,
                    .stride = row_bytes,
                    .width = width_,
                    .height = rows_,
                    .nodata = named_.bands[b].nodata};
    }
    if (mask_) {
      buffers.validity.ensure(static_cast<std::size_t>(width_) * static_cast<std::size_t>(rows_));
      raster_.read_mask(w, buffers.validity.data(), width_);
    }
  }

  // The validity of the rows read: the mask's, or from the values of every band.
  Validity validity(BandBuffers& buffers) const {
    if (!mask_) {
      buffers.validity.ensure(static_cast<std::size_t>(width_) * static_cast<std::size_t>(rows_));
      validity_of(type_, planes_, rows_, width_, buffers.validity.data());
    }
    return {buffers.validity.data(), width_};
  }

  void levels(std::uint8_t* bgr, std::ptrdiff_t stride) const {
    const bool grey = named_.grey >= 0;
    const SamplePlane& r = planes_[static_cast<std::size_t>(grey ? named_.grey : named_.red)];
    const SamplePlane& g = planes_[static_cast<std::size_t>(grey ? named_.grey : named_.green)];
    const SamplePlane& b = planes_[static_cast<std::size_t>(grey ? named_.grey : named_.blue)];
    if (type_ == SampleType::U8) {
      level_rows<std::uint8_t>(&r, &g, &b, tables_.level, rows_, width_, bgr, stride);
    } else {
      level_rows<std::uint16_t>(&r, &g, &b, tables_.level, rows_, width_, bgr, stride);
    }
  }

  void alpha(std::uint8_t* out) const {
    const SamplePlane& a = planes_[static_cast<std::size_t>(named_.alpha)];
    if (type_ == SampleType::U8) {
      alpha_rows<std::uint8_t>(a, tables_.alpha, rows_, width_, out);
    } else if (type_ == SampleType::U16) {
      alpha_rows<std::uint16_t>(a, tables_.alpha, rows_, width_, out);
    } else {
      // Alpha of another type: 0 stays 0, anything else is opaque enough to count.
      for (int y = 0; y < rows_; ++y) {
        for (int x = 0; x < width_; ++x) {
          out[static_cast<std::ptrdiff_t>(width_) * y + x] = a.value(x, y) == 0 ? 0 : 255;
        }
      }
    }
  }

  [[nodiscard]] const std::vector<SamplePlane>& planes() const { return planes_; }

 private:
  geo::Raster& raster_;
  const NamedBands& named_;
  std::vector<int> wanted_;
  bool mask_;
  SampleType type_ = SampleType::U8;
  int bytes_ = 1;
  LevelTables tables_;
  int width_ = 0;
  int rows_ = 0;
  std::vector<SamplePlane> planes_;
};

std::vector<int> colour_bands(const NamedBands& named, bool alpha) {
  std::vector<int> out;
  for (const int b : {named.red, named.green, named.blue, named.grey}) {
    if (b >= 0) out.push_back(b);
  }
  if (alpha && named.alpha >= 0) out.push_back(named.alpha);
  return out;
}

std::vector<int> every_band(const NamedBands& named) {
  std::vector<int> out(named.bands.size());
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<int>(i);
  return out;
}

class GdalPicture final : public PictureReader {
 public:
  GdalPicture(const std::filesystem::path& path, FileWindow& file, const ReadOptions& options)
      : file_(file), options_(options) {
    try {
      raster_ = std::make_unique<geo::Raster>(file.descriptor(), path);
    } catch (const geo::Failure& failure) {
      fail_geo(file, failure);
    }
    const geo::RasterLayout& l = raster_->layout();
    named_ = name_bands(l.bands, options.band_names);
    info_.format = "tiff";
    info_.pages = l.pages;
    info_.width = l.width;
    info_.height = l.height;
    if (std::int64_t{info_.width} * info_.height > options_.max_pixels) {
      fail(MessageId::TooManyPixels, {std::to_string(info_.width), std::to_string(info_.height)});
    }
    info_.bands = named_.bands;
    info_.has_colour = named_.colour();
    info_.colour_space = named_.red >= 0 ? "srgb" : named_.grey >= 0 ? "grey" : "none";
    info_.has_alpha = named_.alpha >= 0;
    const SampleType type = l.bands.front().type;
    if (info_.has_colour) {
      const int colour = named_.red >= 0 ? named_.red : named_.grey;
      info_.scaled_levels =
          type != SampleType::U8 || l.bands[static_cast<std::size_t>(colour)].bits != 8;
    }
    info_.has_nodata = l.mask || is_float(type) ||
                       std::any_of(l.bands.begin(), l.bands.end(),
                                   [](const geo::RasterBand& b) { return b.nodata.has_value(); });
    validity_ = options.validity && info_.has_nodata;
    const bool every = options.samples || (validity_ && !l.mask);
    wanted_ = every ? every_band(named_) : colour_bands(named_, options.alpha);
    rows_ = band_rows_of(l);
  }

  [[nodiscard]] const Info& info() const override { return info_; }

  // GDAL's row of decoded blocks of every band (and the mask's), and the band's samples and
  // validity.
  [[nodiscard]] std::int64_t decoder_bytes() const {
    const geo::RasterLayout& l = raster_->layout();
    const std::int64_t bytes = sample_bytes(l.bands.front().type);
    const std::int64_t across = (std::int64_t{l.width} + l.block_width - 1) / l.block_width;
    const std::int64_t block_rows = (std::int64_t{rows_} + l.block_height - 1) / l.block_height;
    const std::int64_t blocks = across * l.block_width * block_rows * l.block_height;
    const std::int64_t cache =
        blocks * (bytes * static_cast<std::int64_t>(l.bands.size()) + (l.mask ? 1 : 0));
    const std::int64_t band = std::int64_t{l.width} * rows_;
    return cache + band * (bytes * static_cast<std::int64_t>(wanted_.size()) + 1);
  }

  [[nodiscard]] int tile_width() const {
    return raster_->layout().tiled ? raster_->layout().block_width : 0;
  }
  [[nodiscard]] int tile_height() const {
    return raster_->layout().tiled ? raster_->layout().block_height : 0;
  }

  void read(const BandHandler& on_band, BandBuffers& buffers) override {
    const geo::RasterLayout& l = raster_->layout();
    BandReader reader(*raster_, named_, wanted_, validity_ && l.mask);
    for (int top = 0; top < l.height; top += rows_) {
      const int rows = std::min(rows_, l.height - top);
      try {
        reader.read({0, top, l.width, top + rows}, buffers);
      } catch (const geo::Failure& failure) {
        fail_geo(file_, failure);
      }
      Band band;
      band.first_row = top;
      const bool want_alpha = options_.alpha && named_.alpha >= 0;
      const BandRows out = band_rows(buffers, l.width, rows, want_alpha);
      if (info_.has_colour) {
        reader.levels(out.bgr, out.stride);
        band.rows = ConstPixelRows(out.bgr, out.stride, l.width, rows);
      } else {
        band.rows = ConstPixelRows(nullptr, out.stride, l.width, rows);
      }
      if (want_alpha) {
        reader.alpha(out.alpha);
        band.alpha = out.alpha;
        band.alpha_stride = l.width;
      }
      if (options_.samples) band.samples = reader.planes();
      if (validity_) band.validity = reader.validity(buffers);
      on_band(band);
      // GDAL's blocks of these rows are done with once the band ends on a block's edge.
      if ((top + rows) % l.block_height == 0 || top + rows == l.height) raster_->drop_blocks();
    }
  }

 private:
  FileWindow& file_;
  ReadOptions options_;
  std::unique_ptr<geo::Raster> raster_;
  NamedBands named_;
  Info info_;
  std::vector<int> wanted_;
  bool validity_ = false;
  int rows_ = 1;
};

// A thread's raster whose windows it reads, kept open while the file stays as it is: a
// task reads many windows of one file.
struct OpenWindows {
  std::string path;
  std::int64_t size = -1;
  std::int64_t modified_ns = -1;
  std::unique_ptr<FileWindow> file;
  std::unique_ptr<geo::Raster> raster;
  NamedBands named;
  BandBuffers buffers;
};

OpenWindows& open_windows(const std::filesystem::path& path) {
  thread_local OpenWindows open;
  struct stat info {};
  const bool known = ::stat(path.c_str(), &info) == 0;
  const std::int64_t modified =
      std::int64_t{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec;
  if (known && open.raster && open.path == path.string() && open.size == info.st_size &&
      open.modified_ns == modified) {
    return open;
  }
  open = OpenWindows{};
  open.file = std::make_unique<FileWindow>(path);
  try {
    open.raster = std::make_unique<geo::Raster>(open.file->descriptor(), path);
  } catch (const geo::Failure& failure) {
    fail_geo(*open.file, failure);
  }
  open.named = name_bands(open.raster->layout().bands, {});
  if (known) {
    open.path = path.string();
    open.size = info.st_size;
    open.modified_ns = modified;
  }
  return open;
}

}  // namespace

void gdal_window(const std::filesystem::path& path, int x0, int y0, int x1, int y1,
                 const BandHandler& on_band) {
  OpenWindows& open = open_windows(path);
  const geo::RasterLayout& l = open.raster->layout();
  // The validity goes with every window, as the stream hands it to the batch: from the mask,
  // or from the values of every band.
  const bool nodata = l.mask || is_float(l.bands.front().type) ||
                      std::any_of(l.bands.begin(), l.bands.end(),
                                  [](const geo::RasterBand& b) { return b.nodata.has_value(); });
  BandReader reader(*open.raster, open.named,
                    nodata && !l.mask ? every_band(open.named) : colour_bands(open.named, false),
                    l.mask);
  const int width = x1 - x0;
  for (int top = y0; top < y1; top += kWindowRows) {
    const int rows = std::min(kWindowRows, y1 - top);
    try {
      reader.read({x0, top, x1, top + rows}, open.buffers);
    } catch (const geo::Failure& failure) {
      OpenWindows failed = std::move(open);
      open = OpenWindows{};
      fail_geo(*failed.file, failure);
    }
    const BandRows out = band_rows(open.buffers, width, rows, false);
    Band band{.rows = ConstPixelRows(nullptr, out.stride, width, rows), .first_row = top};
    if (open.named.colour()) {
      reader.levels(out.bgr, out.stride);
      band.rows.base = out.bgr;
    }
    if (nodata) band.validity = reader.validity(open.buffers);
    on_band(band);
  }
  open.raster->drop_blocks();
}

GdalOpened gdal_picture(const std::filesystem::path& path, FileWindow& file,
                        const ReadOptions& options) {
  auto picture = std::make_unique<GdalPicture>(path, file, options);
  GdalOpened out;
  out.decoder_bytes = picture->decoder_bytes();
  out.tile_width = picture->tile_width();
  out.tile_height = picture->tile_height();
  out.reader = std::move(picture);
  return out;
}

}  // namespace chromvale::pictures::detail
