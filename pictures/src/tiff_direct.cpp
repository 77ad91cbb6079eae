// SPDX-License-Identifier: MIT
// The first page of a TIFF through libtiff itself, for the layouts tiff_reader() keeps from
// libvips:
//   - samples (grey, palette, RGB, with or without alpha; 1 to 16 bits, any compression
//     libtiff decodes) block by block, a block being a tile or a strip, each plane's block
//     decoded into its own buffer and the band of rows built from them;
//   - YCbCr and old-style JPEG through libtiff's RGBA reader, which upsamples the chroma
//     and converts to RGB as libtiff does for every program that reads them, a strip or a
//     row of tiles at a time.
// The pixel rules are libvips' stream's: n-bit samples as round(v * 255 / (2^n - 1)) (16
// bits: the rule every reader shares), min-is-white inverted, palettes as libvips takes
// them (the high byte of each 16-bit entry, unless all are below 256), alpha as 0 for a
// stored 0 only, the orientation tag applied unless the caller counts as stored. Turning
// needs the whole picture: it is decoded into memory first and handed over in bands after.
//
// libtiff's complaints become the detail of the message: a file that ends before its strips
// or tiles do is truncated, one libtiff cannot make sense of is damaged.
#include "tiff_direct.h"

#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "band_buffers.h"
#include "chromvale/pixel_memory.h"
#include "decode_errors.h"
#include "sample_bytes.h"
#include "texts.h"

namespace chromvale::pictures::detail {
namespace {

// The most pixels a side of a page read here may have.
constexpr std::uint32_t kMostSide = std::uint32_t{1} << 30;
// The rows of a turned picture handed over at a time.
constexpr int kTurnedBandRows = 256;

// Where the decoded bands go: straight to the caller, or into the whole picture, which is
// then handed over turned.
class Output {
 public:
  Output(int width, int height, int orientation, bool alpha, const ReadOptions& options,
         const BandHandler& on_band, BandBuffers& buffers)
      : width_(width),
        height_(height),
        orientation_(options.as_stored ? 1 : orientation),
        alpha_(alpha && options.alpha),
        on_band_(on_band),
        buffers_(buffers) {
    if (orientation_ != 1) {
      whole_.reshape(width_, height_);
      if (alpha_) whole_alpha_.ensure(static_cast<std::size_t>(width_) * height_);
    }
  }

  BandRows begin(int top, int rows) {
    if (orientation_ != 1) {
      return {whole_.rows().row(top), whole_.stride(),
              alpha_ ? whole_alpha_.data() + static_cast<std::size_t>(width_) * top : nullptr};
    }
    return band_rows(buffers_, width_, rows, alpha_);
  }

  void end(int top, int rows) {
    if (orientation_ == 1) on_band_(band_of(buffers_, width_, rows, top, alpha_));
  }

  // After the last band: a turned picture is handed over now, as a viewer shows it.
  void finish() {
    if (orientation_ == 1) return;
    const bool swap = orientation_ >= 5;
    const int shown_width = swap ? height_ : width_;
    const int shown_height = swap ? width_ : height_;
    const ConstPixelRows stored = std::as_const(whole_).rows();
    for (int top = 0; top < shown_height; top += kTurnedBandRows) {
      const int rows = std::min(kTurnedBandRows, shown_height - top);
      const BandRows band = band_rows(buffers_, shown_width, rows, alpha_);
      for (int y = 0; y < rows; ++y) {
        std::uint8_t* out = band.bgr + band.stride * y;
        std::uint8_t* alpha_out =
            alpha_ ? band.alpha + static_cast<std::ptrdiff_t>(shown_width) * y : nullptr;
        for (int x = 0; x < shown_width; ++x, out += 3) {
          const auto [sx, sy] = source(x, top + y);
          std::memcpy(out, stored.row(sy) + static_cast<std::ptrdiff_t>(sx) * 3, 3);
          if (alpha_out != nullptr) {
            alpha_out[x] = whole_alpha_.data()[static_cast<std::size_t>(width_) * sy + sx];
          }
        }
      }
      on_band_(band_of(buffers_, shown_width, rows, top, alpha_));
    }
  }

 private:
  // The stored pixel shown at (x, y), by the orientation's meaning in TIFF and EXIF.
  [[nodiscard]] std::pair<int, int> source(int x, int y) const {
    const int w = width_ - 1;
    const int h = height_ - 1;
    switch (orientation_) {
      case 2:
        return {w - x, y};  // mirrored left to right
      case 3:
        return {w - x, h - y};  // turned half round
      case 4:
        return {x, h - y};  // mirrored top to bottom
      case 5:
        return {y, x};  // mirrored along the diagonal
      case 6:
        return {y, h - x};  // to be turned a quarter clockwise
      case 7:
        return {w - y, h - x};  // mirrored along the other diagonal
      case 8:
        return {w - y, x};  // to be turned a quarter anticlockwise
      default:
        return {x, y};
    }
  }

  int width_;
  int height_;
  int orientation_;
  bool alpha_;
  const BandHandler& on_band_;
  BandBuffers& buffers_;
  Image24 whole_;
  PixelMemory whole_alpha_;
};

// What each stored sample value becomes: an 8-bit level for grey and RGB (min-is-white
// inverted), the palette's colours, an alpha byte.
struct Levels {
  bool palette = false;
  bool colour = false;  // three colour samples, else one
  bool alpha = false;   // one more sample after the colour
  bool mono = false;    // a palette whose every colour is a grey
  std::vector<std::uint8_t> level;
  std::vector<std::uint8_t> alphas;
  std::vector<std::uint8_t> red, green, blue;  // the palette
};

Levels levels_of(TIFF* tif, const TiffLayout& l, const LibtiffFile& tiff) {
  Levels v;
  v.palette = l.photometric == PHOTOMETRIC_PALETTE;
  v.colour = l.photometric == PHOTOMETRIC_RGB;
  // Alpha only where the file says so: an unmarked extra sample is no alpha.
  v.alpha = l.samples > (v.colour ? 3 : 1) && l.extra_alpha;
  const std::uint32_t count = std::uint32_t{1} << l.bits;
  const std::uint32_t max = count - 1;
  const bool invert = l.photometric == PHOTOMETRIC_MINISWHITE;
  v.level.resize(count);
  v.alphas.resize(count);
  for (std::uint32_t s = 0; s < count; ++s) {
    v.level[s] = scale_to_byte(invert ? max - s : s, max);
    v.alphas[s] = alpha_level(s, max);
  }
  if (v.palette) {
    std::uint16_t* r = nullptr;
    std::uint16_t* g = nullptr;
    std::uint16_t* b = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b)) {
      fail(MessageId::DataDamaged,
           {"tiff", "a palette picture without its palette; " + tiff.complaints()});
    }
    // As libvips takes a palette, so that a palette picture gives the same colours in
    // every layout: the high bytes of the 16-bit entries, unless every entry is below
    // 256, as some writers store 8-bit palettes.
    const bool eight_bit = std::all_of(r, r + count, [](std::uint16_t e) { return e < 256; }) &&
                           std::all_of(g, g + count, [](std::uint16_t e) { return e < 256; }) &&
                           std::all_of(b, b + count, [](std::uint16_t e) { return e < 256; });
    const int shift = eight_bit ? 0 : 8;
    v.red.resize(count);
    v.green.resize(count);
    v.blue.resize(count);
    v.mono = true;
    for (std::uint32_t i = 0; i < count; ++i) {
      v.red[i] = static_cast<std::uint8_t>(r[i] >> shift);
      v.green[i] = static_cast<std::uint8_t>(g[i] >> shift);
      v.blue[i] = static_cast<std::uint8_t>(b[i] >> shift);
      v.mono = v.mono && r[i] == g[i] && g[i] == b[i];
    }
  }
  return v;
}

// Sample number i of a decoded row of bits-wide samples: bytes and native 16-bit words as
// they are, narrower and odd widths from the bit stream, most significant bit first.
template <int kBits>
std::uint32_t sample(const std::uint8_t* row, std::size_t i, int bits) {
  if constexpr (kBits == 8) {
    return row[i];
  } else if constexpr (kBits == 16) {
    std::uint16_t v;
    std::memcpy(&v, row + 2 * i, 2);
    return v;
  } else {
    const std::size_t bit = i * static_cast<std::size_t>(bits);
    const std::uint8_t* p = row + bit / 8;
    const auto skip = static_cast<int>(bit % 8);
    const int bytes = (skip + bits + 7) / 8;
    std::uint32_t window = 0;
    for (int k = 0; k < bytes; ++k) window = (window << 8) | p[k];
    return (window >> (bytes * 8 - skip - bits)) & ((std::uint32_t{1} << bits) - 1);
  }
}

// The pixels of one block column of a band: planes[s] is sample s's block (or every
// sample's, interleaved, when the samples are not separate).
template <int kBits>
void convert_block(const TiffLayout& l, const Levels& v, const std::uint8_t* const* planes,
                   const BandRows& out, int left, int columns, int rows, int width) {
  const int colour_samples = v.colour ? 3 : 1;
  const int used = colour_samples + (v.alpha ? 1 : 0);
  for (int y = 0; y < rows; ++y) {
    const std::size_t row_at = l.row_bytes * static_cast<std::size_t>(y);
    std::uint8_t* bgr = out.bgr + out.stride * y + static_cast<std::ptrdiff_t>(left) * 3;
    std::uint8_t* alpha =
        out.alpha != nullptr ? out.alpha + static_cast<std::ptrdiff_t>(width) * y + left : nullptr;
    for (int x = 0; x < columns; ++x, bgr += 3) {
      std::uint32_t s[4] = {};
      for (int k = 0; k < used; ++k) {
        const std::uint8_t* row = planes[l.separate ? k : 0] + row_at;
        const std::size_t index =
            l.separate ? static_cast<std::size_t>(x) : static_cast<std::size_t>(x) * l.samples + k;
        s[k] = sample<kBits>(row, index, l.bits);
      }
      if (v.palette) {
        bgr[0] = v.blue[s[0]];
        bgr[1] = v.green[s[0]];
        bgr[2] = v.red[s[0]];
      } else if (v.colour) {
        bgr[0] = v.level[s[2]];
        bgr[1] = v.level[s[1]];
        bgr[2] = v.level[s[0]];
      } else {
        bgr[0] = bgr[1] = bgr[2] = v.level[s[0]];
      }
      if (alpha != nullptr) alpha[x] = v.alphas[s[colour_samples]];
    }
  }
}

// Grey, palette and RGB pages, block by block: each band is one row of blocks.
void read_samples(TIFF* tif, const TiffLayout& l, const Levels& v, Output& output, FileWindow& file,
                  const LibtiffFile& tiff) {
  const int planes = l.separate ? l.samples : 1;
  PixelMemory memory(static_cast<std::size_t>(l.block_bytes) * static_cast<std::size_t>(planes));
  std::vector<const std::uint8_t*> plane(static_cast<std::size_t>(planes));
  const auto width = static_cast<int>(l.width);
  const auto height = static_cast<int>(l.height);
  const auto block_width = static_cast<int>(l.block_width);
  const auto block_height = static_cast<int>(l.block_height);
  for (int top = 0; top < height; top += block_height) {
    const int rows = std::min(block_height, height - top);
    const BandRows out = output.begin(top, rows);
    for (int left = 0; left < width; left += block_width) {
      for (int p = 0; p < planes; ++p) {
        std::uint8_t* const into = memory.data() + l.block_bytes * static_cast<std::size_t>(p);
        const auto x = static_cast<std::uint32_t>(left);
        const auto y = static_cast<std::uint32_t>(top);
        const auto s = static_cast<std::uint16_t>(p);
        const tmsize_t got = l.tiled
                                 ? TIFFReadEncodedTile(tif, TIFFComputeTile(tif, x, y, 0, s), into,
                                                       static_cast<tmsize_t>(l.block_bytes))
                                 : TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, y, s), into,
                                                        static_cast<tmsize_t>(l.block_bytes));
        // A strip that decodes to fewer rows than the page gives it is as short as a failed one.
        const auto needed =
            l.tiled ? l.block_bytes : l.row_bytes * static_cast<std::uint64_t>(rows);
        if (got < 0 || static_cast<std::uint64_t>(got) < needed)
          fail_decode(file, "tiff", tiff.complaints());
        plane[static_cast<std::size_t>(p)] = into;
      }
      const int columns = std::min(block_width, width - left);
      if (l.bits == 8) {
        convert_block<8>(l, v, plane.data(), out, left, columns, rows, width);
      } else if (l.bits == 16) {
        convert_block<16>(l, v, plane.data(), out, left, columns, rows, width);
      } else {
        convert_block<0>(l, v, plane.data(), out, left, columns, rows, width);
      }
    }
    output.end(top, rows);
  }
}

// libtiff's RGBA reader, ended on leaving scope.
struct RgbaImage {
  TIFFRGBAImage image{};
  bool begun = false;
  ~RgbaImage() {
    if (begun) TIFFRGBAImageEnd(&image);
  }
};

// YCbCr and old-style JPEG pages through libtiff's RGBA reader, a strip or a row of tiles
// at a time: it decodes whole strips and tiles, so a band of fewer rows would decode its
// strip again for the next band.
void read_rgba(TIFF* tif, const TiffLayout& l, Output& output, FileWindow& file,
               const LibtiffFile& tiff) {
  RgbaImage rgba;
  char reason[1024] = "";
  // The layout passed libtiff's own check; what its reader still cannot set up for is a
  // layout it has no routine for.
  if (TIFFRGBAImageBegin(&rgba.image, tif, 1, reason) == 0) {
    fail(MessageId::LayoutBecause,
         l.photometric == PHOTOMETRIC_YCBCR ? Unread::YCbCrLayout : Unread::OldJpegLayout, {},
         reason);
  }
  rgba.begun = true;
  // Asked for the orientation it has, the reader turns nothing: turning is Output's.
  rgba.image.req_orientation = rgba.image.orientation;
  const auto width = static_cast<int>(l.width);
  const auto height = static_cast<int>(l.height);
  const auto band_rows = static_cast<int>(l.block_height);
  PixelMemory raster(static_cast<std::size_t>(width) * static_cast<std::size_t>(band_rows) * 4);
  for (int top = 0; top < height; top += band_rows) {
    const int rows = std::min(band_rows, height - top);
    rgba.image.row_offset = top;
    rgba.image.col_offset = 0;
    auto* const pixels = reinterpret_cast<std::uint32_t*>(raster.data());
    if (TIFFRGBAImageGet(&rgba.image, pixels, l.width, static_cast<std::uint32_t>(rows)) == 0) {
      fail_decode(file, "tiff", tiff.complaints());
    }
    const BandRows out = output.begin(top, rows);
    for (int y = 0; y < rows; ++y) {
      const std::uint32_t* in = pixels + static_cast<std::size_t>(width) * y;
      std::uint8_t* bgr = out.bgr + out.stride * y;
      for (int x = 0; x < width; ++x, bgr += 3) {
        bgr[0] = static_cast<std::uint8_t>(TIFFGetB(in[x]));
        bgr[1] = static_cast<std::uint8_t>(TIFFGetG(in[x]));
        bgr[2] = static_cast<std::uint8_t>(TIFFGetR(in[x]));
      }
    }
    output.end(top, rows);
  }
}

// The page's header read, its pixels to come.
class TiffDirect final : public PictureReader {
 public:
  TiffDirect(std::unique_ptr<LibtiffFile> tiff, FileWindow& file, TiffReader reader,
             const ReadOptions& options)
      : tiff_(std::move(tiff)), file_(file), reader_(reader), options_(options) {
    TIFF* const tif = tiff_->get();
    const TiffLayout& l = tiff_->layout();
    check_blocks();
    if (reader_ == TiffReader::Rgba) {
      check_rgba();
    } else {
      levels_ = levels_of(tif, l, *tiff_);
    }
    info_.format = "tiff";
    info_.colour_space = grey_model(l) || (levels_.palette && levels_.mono) ? "grey" : "srgb";
    info_.has_alpha = reader_ == TiffReader::Samples && levels_.alpha;
    info_.scaled_levels = l.bits != 8 && !levels_.palette;
    info_.pages = std::max<int>(1, TIFFNumberOfDirectories(tif));
    orientation_ = std::clamp<int>(l.orientation, 1, 8);
    info_.width = static_cast<int>(l.width);
    info_.height = static_cast<int>(l.height);
    if (orientation_ >= 5) std::swap(info_.width, info_.height);
    if (std::int64_t{info_.width} * info_.height > options_.max_pixels) {
      fail(MessageId::TooManyPixels, {std::to_string(info_.width), std::to_string(info_.height)});
    }
  }

  [[nodiscard]] const Info& info() const override { return info_; }

  void read(const BandHandler& on_band, BandBuffers& buffers) override {
    const TiffLayout& l = tiff_->layout();
    Output output(static_cast<int>(l.width), static_cast<int>(l.height), orientation_,
                  info_.has_alpha, options_, on_band, buffers);
    if (reader_ == TiffReader::Rgba) {
      read_rgba(tiff_->get(), l, output, file_, *tiff_);
    } else {
      read_samples(tiff_->get(), l, levels_, output, file_, *tiff_);
    }
    output.finish();
  }

 private:
  // The sizes this reader works in: a page and its blocks of some size, within int
  // arithmetic, and a block within what libtiff allocates at once for all its planes.
  void check_blocks() const {
    const TiffLayout& l = tiff_->layout();
    if (l.width == 0 || l.height == 0 || l.block_width == 0 || l.block_height == 0 ||
        l.block_bytes == 0 || l.row_bytes == 0) {
      fail(MessageId::DataDamaged,
           {"tiff", "a page or a block of no size; " + tiff_->complaints()});
    }
    // Sizes past any picture that max_pixels allows, kept within int arithmetic.
    if (l.width > kMostSide || l.height > kMostSide) {
      fail(MessageId::TooManyPixels, {std::to_string(l.width), std::to_string(l.height)});
    }
    const int planes = l.separate ? int{l.samples} : 1;
    if (l.block_bytes > LibtiffFile::kMostBlockBytes / std::max(1, planes)) {
      fail(MessageId::Layout, Unread::LargeBlocks,
           {std::to_string(LibtiffFile::kMostBlockMegabytes)});
    }
  }

  // libtiff's RGBA reader takes 8-bit samples, of the layouts it has a routine for.
  void check_rgba() const {
    const TiffLayout& l = tiff_->layout();
    const Unread what =
        l.photometric == PHOTOMETRIC_YCBCR ? Unread::YCbCrLayout : Unread::OldJpegLayout;
    if (l.bits != 8)
      fail(MessageId::LayoutBecause, what, {}, std::to_string(l.bits) + "-bit samples");
    char reason[1024] = "";
    if (TIFFRGBAImageOK(tiff_->get(), reason) == 0) {
      fail(MessageId::LayoutBecause, what, {}, reason);
    }
  }

  std::unique_ptr<LibtiffFile> tiff_;
  FileWindow& file_;
  TiffReader reader_;
  ReadOptions options_;
  Levels levels_;
  Info info_;
  int orientation_ = 1;
};

}  // namespace

std::unique_ptr<PictureReader> tiff_direct(std::unique_ptr<LibtiffFile> tiff, FileWindow& file,
                                           TiffReader reader, const ReadOptions& options) {
  return std::make_unique<TiffDirect>(std::move(tiff), file, reader, options);
}

}  // namespace chromvale::pictures::detail
