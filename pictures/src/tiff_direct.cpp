// SPDX-License-Identifier: MIT
// The first page of a TIFF through libtiff itself. libvips 8.14 refuses tiles of separate
// planes ("tiled separate planes not supported"), chroma-subsampled YCbCr that is not
// JPEG-compressed (old-style JPEG among it), samples that are not whole bytes (but for
// 1, 2 and 4-bit grey and palettes) and tiles over 10000 pixels a side or 100 MB; and it
// hands over YCbCr without subsampling as if it were RGB. Those layouts are read here:
//   - samples (grey, palette, RGB, with or without alpha; 1 to 16 bits, any compression
//     libtiff decodes) block by block, a block being a tile or a strip, each plane's block
//     decoded into its own buffer and the band of rows built from them;
//   - YCbCr and old-style JPEG through libtiff's RGBA reader, which upsamples the chroma
//     and converts to RGB as libtiff does for every program that reads them, a strip or a
//     row of tiles at a time.
// The pixel rules are vips_stream's (sample_bytes.h): n-bit samples as
// round(v * 255 / (2^n - 1)), min-is-white inverted, palettes as libvips takes them
// (the high byte of each 16-bit entry, unless all are below 256), alpha as 0 for a stored
// 0 only, the orientation tag applied unless the caller counts as stored. Turning needs
// the whole picture: it is decoded into memory first and handed over in bands after.
//
// Before any of that, every TIFF is checked here: what no reader here reads is refused by
// name, a file that ends before its strips or tiles do is truncated, one libtiff cannot
// open is damaged, each with libtiff's words as the detail.
#include "tiff_direct.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "chromvale/pixel_memory.h"
#include "containers/tiff_directory.h"
#include "decode_errors.h"
#include "sample_bytes.h"
#include "texts.h"

namespace chromvale::pictures::detail {
namespace {

// A strip or tile decoded here may take this much memory; a larger one is refused by name.
constexpr std::uint64_t kMostBlockMegabytes = 512;
constexpr std::uint64_t kMostBlockBytes = kMostBlockMegabytes << 20;
// libvips' own limits on tiles, past which it refuses a file.
constexpr std::uint32_t kVipsMostTileSide = 10000;
constexpr std::uint64_t kVipsMostTileBytes = 100'000'000;
constexpr std::uint32_t kVipsMostSide = 10'000'000;
// The most pixels a side of a page read here may have.
constexpr std::uint32_t kMostSide = std::uint32_t{1} << 30;
// The rows of a turned picture handed over at a time.
constexpr int kTurnedBandRows = 256;

// libtiff's complaints about one file, kept for the message's detail; its warnings (an
// unknown tag, say) are dropped, as libvips' are.
struct Complaints {
  std::string text;

  static int error(TIFF* tif, void* self, const char* module, const char* format, va_list args) {
    auto& text = static_cast<Complaints*>(self)->text;
    char line[512];
    std::vsnprintf(line, sizeof line, format, args);
    if (text.size() < 1024) {
      if (!text.empty()) text += "; ";
      // The module is a function's name, or the file's, which the message shows already.
      const bool named = module != nullptr && *module != '\0' &&
                         (tif == nullptr || std::strcmp(module, TIFFFileName(tif)) != 0);
      if (named) text.append(module).append(": ");
      text += line;
    }
    return 1;  // handled: libtiff calls no other handler
  }
  static int warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }
};

// An open TIFF whose complaints land in its own Complaints, never on standard error or in
// libvips' buffer; closed on leaving scope.
class Tiff {
 public:
  explicit Tiff(const std::filesystem::path& path) {
    TIFFOpenOptions* const options = TIFFOpenOptionsAlloc();
    if (options == nullptr) return;
    TIFFOpenOptionsSetErrorHandlerExtR(options, &Complaints::error, &complaints_);
    TIFFOpenOptionsSetWarningHandlerExtR(options, &Complaints::warning, nullptr);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(kMostBlockBytes));
    // "m": no mapping, so that a file cut while it is read gives an error, not a signal.
    tif_ = TIFFOpenExt(path.c_str(), "rm", options);
    TIFFOpenOptionsFree(options);
  }
  Tiff(const Tiff&) = delete;
  Tiff& operator=(const Tiff&) = delete;
  ~Tiff() {
    if (tif_ != nullptr) TIFFClose(tif_);
  }

  [[nodiscard]] TIFF* get() const { return tif_; }
  // What libtiff said, or kNoReason.
  [[nodiscard]] std::string complaints() const {
    return complaints_.text.empty() ? std::string(kNoReason) : complaints_.text;
  }

 private:
  Complaints complaints_;
  TIFF* tif_ = nullptr;
};

// The fields of the first page that decide how it is read.
struct Layout {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t bits = 1;
  std::uint16_t samples = 1;
  std::uint16_t sample_format = SAMPLEFORMAT_UINT;
  std::uint16_t photometric = PHOTOMETRIC_MINISBLACK;
  std::uint16_t compression = COMPRESSION_NONE;
  std::uint16_t inkset = INKSET_CMYK;
  std::uint16_t orientation = ORIENTATION_TOPLEFT;
  bool separate = false;
  bool tiled = false;
  // A block is a tile, or a strip as wide as the picture.
  std::uint32_t block_width = 0;
  std::uint32_t block_height = 0;
  std::uint64_t block_bytes = 0;  // one plane's decoded block
  std::uint64_t row_bytes = 0;    // one row of it
};

Layout layout_of(TIFF* tif) {
  Layout l;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &l.width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &l.height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &l.bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &l.samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &l.sample_format);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &l.compression);
  TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &l.inkset);
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &l.orientation);
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &l.photometric)) {
    // libtiff's own guess for a file without the field, as libvips takes it.
    l.photometric = l.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
  }
  std::uint16_t planar = PLANARCONFIG_CONTIG;
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  l.separate = planar == PLANARCONFIG_SEPARATE;
  l.tiled = TIFFIsTiled(tif) != 0;
  if (l.tiled) {
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &l.block_width);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &l.block_height);
    l.block_bytes = TIFFTileSize64(tif);
    l.row_bytes = TIFFTileRowSize64(tif);
  } else {
    std::uint32_t rows = l.height;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows);
    l.block_width = l.width;
    l.block_height = std::clamp<std::uint32_t>(rows, 1, std::max<std::uint32_t>(l.height, 1));
    l.block_bytes = TIFFStripSize64(tif);
    l.row_bytes = TIFFScanlineSize64(tif);
  }
  return l;
}

// How a page is read: by libvips, here sample by sample, or here through libtiff's RGBA
// reader.
enum class Route { Vips, Samples, Rgba };

bool grey(const Layout& l) {
  return l.photometric == PHOTOMETRIC_MINISBLACK || l.photometric == PHOTOMETRIC_MINISWHITE;
}

// Bit widths that libvips unpacks for grey and palette pictures; colour needs whole bytes.
bool vips_reads_bits(const Layout& l) {
  if (grey(l) || l.photometric == PHOTOMETRIC_PALETTE) {
    return l.bits == 1 || l.bits == 2 || l.bits == 4 || l.bits == 8 || l.bits == 16;
  }
  return l.bits == 8 || l.bits == 16;
}

// Whether the page is past one of libvips' limits on sizes.
bool past_vips_limits(const Layout& l) {
  if (l.width >= kVipsMostSide || l.height >= kVipsMostSide) return true;
  return l.tiled && (l.block_width > kVipsMostTileSide || l.block_height > kVipsMostTileSide ||
                     l.block_bytes > kVipsMostTileBytes || l.row_bytes > kVipsMostTileBytes);
}

// Refuses the sample formats no reader here reads, by name.
void check_sample_format(const Layout& l) {
  const std::string bits = std::to_string(l.bits);
  switch (l.sample_format) {
    case SAMPLEFORMAT_UINT:
    case SAMPLEFORMAT_VOID:  // untyped data, read as the unsigned integers it holds
      break;
    case SAMPLEFORMAT_INT:
      fail(MessageId::SampleFormat, Unread::SignedSamples, {bits});
    case SAMPLEFORMAT_IEEEFP:
      fail(MessageId::SampleFormat, Unread::FloatSamples, {bits});
    case SAMPLEFORMAT_COMPLEXINT:
    case SAMPLEFORMAT_COMPLEXIEEEFP:
      fail(MessageId::SampleFormat, Unread::ComplexSamples, {bits});
    default:
      fail(MessageId::SampleFormat, Unread::UnknownSamples, {std::to_string(l.sample_format)});
  }
  if (l.bits > 16) fail(MessageId::SampleFormat, Unread::WideSamples, {bits});
  if (l.bits == 0) fail(MessageId::DataDamaged, {"tiff", "BitsPerSample is 0"});
}

// Refuses the colour models no reader here reads, by name, and the counts of samples that
// contradict the model.
void check_photometric(const Layout& l) {
  switch (l.photometric) {
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE:
      if (l.samples > 2) fail(MessageId::Channels, {std::to_string(l.samples)});
      return;
    case PHOTOMETRIC_PALETTE:
      if (l.samples > 2) fail(MessageId::Channels, {std::to_string(l.samples)});
      return;
    case PHOTOMETRIC_RGB:
      if (l.samples < 3) fail(MessageId::DataDamaged, {"tiff", "RGB with fewer than 3 samples"});
      if (l.samples > 4) fail(MessageId::Channels, {std::to_string(l.samples)});
      return;
    case PHOTOMETRIC_YCBCR:
      return;  // libvips (JPEG-compressed) or libtiff's RGBA reader decides
    case PHOTOMETRIC_SEPARATED:
      if (l.inkset != INKSET_CMYK || l.samples < 4) fail(MessageId::Layout, Unread::Inks, {});
      if (l.samples > 5) fail(MessageId::Channels, {std::to_string(l.samples)});
      return;
    case PHOTOMETRIC_CIELAB:
    case PHOTOMETRIC_ICCLAB:
    case PHOTOMETRIC_ITULAB:
      fail(MessageId::Layout, Unread::Lab, {});
    case PHOTOMETRIC_LOGL:
    case PHOTOMETRIC_LOGLUV:
      fail(MessageId::Layout, Unread::LogLuv, {});
    case PHOTOMETRIC_CFA:
    case 34892:  // LinearRaw, of raw camera files
      fail(MessageId::Layout, Unread::RawCamera, {});
    default:
      fail(MessageId::Layout, Unread::Photometric, {std::to_string(l.photometric)});
  }
}

Route route_of(const Layout& l) {
  // The colour model first: a LogLuv page's signed samples are its encoding, not its kind.
  check_photometric(l);
  check_sample_format(l);
  const bool separate_tiles = l.tiled && l.separate;
  if (l.compression == COMPRESSION_OJPEG) {
    if (l.photometric == PHOTOMETRIC_SEPARATED) fail(MessageId::Layout, Unread::CmykLayout, {});
    return Route::Rgba;
  }
  if (l.photometric == PHOTOMETRIC_YCBCR && (l.compression != COMPRESSION_JPEG || separate_tiles)) {
    return Route::Rgba;
  }
  const bool direct = separate_tiles || !vips_reads_bits(l) || past_vips_limits(l);
  if (!direct) return Route::Vips;
  // CMYK needs libvips' conversion through a profile, which only its own reading gives.
  if (l.photometric == PHOTOMETRIC_SEPARATED) fail(MessageId::Layout, Unread::CmykLayout, {});
  return Route::Samples;
}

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

Levels levels_of(TIFF* tif, const Layout& l, const Tiff& tiff) {
  Levels v;
  v.palette = l.photometric == PHOTOMETRIC_PALETTE;
  v.colour = l.photometric == PHOTOMETRIC_RGB;
  v.alpha = l.samples > (v.colour ? 3 : 1);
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
void convert_block(const Layout& l, const Levels& v, const std::uint8_t* const* planes,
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
void read_samples(TIFF* tif, const Layout& l, const Levels& v, Output& output, FileWindow& file,
                  const Tiff& tiff) {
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
void read_rgba(TIFF* tif, const Layout& l, Output& output, FileWindow& file, const Tiff& tiff) {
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

}  // namespace

std::optional<Info> tiff_direct(const std::filesystem::path& path, FileWindow& file,
                                const InfoHandler& on_info, const BandHandler& on_band,
                                const ReadOptions& options, BandBuffers& buffers) {
  if (walk_tiff(file).end == StructureEnd::FileEnds) {
    fail(MessageId::DataStopsEarly,
         {"tiff", "the file ends before its first directory, a field or a strip or tile does"});
  }
  const Tiff tiff(path);
  TIFF* const tif = tiff.get();
  if (tif == nullptr) fail(MessageId::DataDamaged, {"tiff", tiff.complaints()});
  const Layout l = layout_of(tif);
  const Route route = route_of(l);
  if (route == Route::Vips) return std::nullopt;

  if (l.width == 0 || l.height == 0 || l.block_width == 0 || l.block_height == 0 ||
      l.block_bytes == 0 || l.row_bytes == 0) {
    fail(MessageId::DataDamaged, {"tiff", "a page or a block of no size; " + tiff.complaints()});
  }
  // Sizes past any picture that max_pixels allows, kept within int arithmetic.
  if (l.width > kMostSide || l.height > kMostSide) {
    fail(MessageId::TooManyPixels, {std::to_string(l.width), std::to_string(l.height)});
  }
  if (l.block_bytes > kMostBlockBytes / std::max(1, l.separate ? int{l.samples} : 1)) {
    fail(MessageId::Layout, Unread::LargeBlocks, {std::to_string(kMostBlockMegabytes)});
  }
  Levels levels;
  if (route == Route::Rgba) {
    char reason[1024] = "";
    if (l.bits != 8) {
      fail(MessageId::LayoutBecause,
           l.photometric == PHOTOMETRIC_YCBCR ? Unread::YCbCrLayout : Unread::OldJpegLayout, {},
           std::to_string(l.bits) + "-bit samples");
    }
    if (TIFFRGBAImageOK(tif, reason) == 0) {
      fail(MessageId::LayoutBecause,
           l.photometric == PHOTOMETRIC_YCBCR ? Unread::YCbCrLayout : Unread::OldJpegLayout, {},
           reason);
    }
  } else {
    levels = levels_of(tif, l, tiff);
  }

  Info info;
  info.format = "tiff";
  info.colour_space = grey(l) || (levels.palette && levels.mono) ? "grey" : "srgb";
  info.has_alpha = route == Route::Samples && levels.alpha;
  info.scaled_levels = l.bits != 8 && !levels.palette;
  info.pages = std::max<int>(1, TIFFNumberOfDirectories(tif));
  const int orientation = std::clamp<int>(l.orientation, 1, 8);
  info.width = static_cast<int>(l.width);
  info.height = static_cast<int>(l.height);
  if (orientation >= 5) std::swap(info.width, info.height);
  if (std::int64_t{info.width} * info.height > options.max_pixels) {
    fail(MessageId::TooManyPixels, {std::to_string(info.width), std::to_string(info.height)});
  }
  on_info(info);

  Output output(static_cast<int>(l.width), static_cast<int>(l.height), orientation, info.has_alpha,
                options, on_band, buffers);
  if (route == Route::Rgba) {
    read_rgba(tif, l, output, file, tiff);
  } else {
    read_samples(tif, l, levels, output, file, tiff);
  }
  output.finish();
  return info;
}

}  // namespace chromvale::pictures::detail
