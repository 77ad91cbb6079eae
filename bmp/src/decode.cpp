// Decoding a BMP file held in memory into 24-bit pixel rows.
//
// parse() turns the headers into a Layout that says where every pixel comes from, and checks
// everything that can be checked against the file's length before the caller is asked for
// rows: a lying header costs no allocation. The pixel loops that follow read only inside the
// span and write only the first width * 3 bytes of each row.
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "chromvale/bmp.h"
#include "decode_progress.h"

namespace chromvale::bmp {
namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr std::size_t kFileHeaderSize = 14;

[[noreturn]] void fail(ErrorKind kind, const std::string& japanese, std::string english) {
  throw ReadError(kind, japanese, std::move(english));
}

[[noreturn]] void fail_truncated(const char* japanese_part, const char* english_part) {
  fail(ErrorKind::kTruncated, std::string("ファイルが途中で切れています（") + japanese_part + "）",
       std::string("the file is cut short (") + english_part + ")");
}

[[noreturn]] void fail_palette_index(unsigned index, int count) {
  fail(ErrorKind::kPalette,
       "パレットにない色番号が使われています（番号 " + std::to_string(index) + "、パレットは " +
           std::to_string(count) + " 色）",
       "a pixel uses colour index " + std::to_string(index) + ", past the palette of " +
           std::to_string(count) + " colours");
}

std::uint16_t u16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t u32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

enum class HeaderKind { kOs2V1, kOs2V2, kWindows };
enum class Compression { kNone, kRle8, kRle4, kBitfields };

// One colour channel of a bit-field pixel, scaled exactly to 0..255.
class Channel {
 public:
  Channel() = default;
  explicit Channel(std::uint32_t mask)
      : mask_(mask), shift_(mask ? std::countr_zero(mask) : 0), max_(mask ? mask >> shift_ : 0) {
    // A table is quicker than a division per pixel and small for every mask seen in
    // practice; only masks wider than 20 bits fall back to arithmetic.
    if (max_ != 0 && max_ != 255 && max_ < (1u << 20)) {
      table_.resize(std::size_t{max_} + 1);
      for (std::uint32_t v = 0; v <= max_; ++v) table_[v] = scale(v);
    }
  }

  [[nodiscard]] std::uint8_t operator()(std::uint32_t pixel) const {
    const std::uint32_t v = (pixel & mask_) >> shift_;
    if (max_ == 255 || max_ == 0) return static_cast<std::uint8_t>(v);
    if (!table_.empty()) return table_[v];
    return scale(v);
  }

 private:
  // round(v * 255 / max), halves up, in integers.
  [[nodiscard]] std::uint8_t scale(std::uint32_t v) const {
    return static_cast<std::uint8_t>((std::uint64_t{v} * 510 + max_) / (std::uint64_t{max_} * 2));
  }

  std::uint32_t mask_ = 0;
  int shift_ = 0;
  std::uint32_t max_ = 0;
  std::vector<std::uint8_t> table_;
};

struct Palette {
  std::array<std::array<std::uint8_t, 3>, 256> bgr{};
  int count = 0;
};

struct Layout {
  int width = 0;
  int height = 0;
  bool top_down = false;
  int bits = 0;
  Compression compression = Compression::kNone;
  std::array<std::uint32_t, 3> masks{};  // red, green, blue
  Palette palette;
  std::size_t data_offset = 0;
  std::size_t row_stride = 0;  // uncompressed only
};

HeaderKind header_kind(std::uint32_t size) {
  switch (size) {
    case 12:
      return HeaderKind::kOs2V1;
    case 40:
    case 52:
    case 56:
    case 108:
    case 124:
      return HeaderKind::kWindows;
    default:
      break;
  }
  // OS/2 2.x headers may be cut anywhere after the first 16 bytes; missing fields are 0.
  if (size >= 16 && size <= 64) return HeaderKind::kOs2V2;
  fail(ErrorKind::kHeaderSize,
       "対応していない情報ヘッダーのサイズです（" + std::to_string(size) + " バイト）",
       "the info header size " + std::to_string(size) + " bytes belongs to no BMP version");
}

Compression check_compression(std::uint32_t code, HeaderKind kind, int bits) {
  const auto needs_bits = [&](const char* name, int a, int b) {
    if (bits != a && bits != b) {
      const std::string depths =
          a == b ? std::to_string(a) : std::to_string(a) + " か " + std::to_string(b);
      const std::string depths_en =
          a == b ? std::to_string(a) : std::to_string(a) + " or " + std::to_string(b);
      fail(ErrorKind::kCompression,
           std::string("圧縮形式 ") + name + " は " + depths +
               " ビット/画素の画像にしか使えません（この画像は " + std::to_string(bits) +
               " ビット/画素）",
           std::string("compression ") + name + " needs " + depths_en +
               " bits per pixel, but the picture has " + std::to_string(bits));
    }
  };
  switch (code) {
    case 0:
      return Compression::kNone;
    case 1:
      needs_bits("RLE8", 8, 8);
      return Compression::kRle8;
    case 2:
      needs_bits("RLE4", 4, 4);
      return Compression::kRle4;
    case 3:
      if (kind == HeaderKind::kOs2V2) {
        fail(ErrorKind::kCompression, "ハフマン 1D 圧縮のビットマップには対応していません",
             "Huffman 1D compressed bitmaps are not supported");
      }
      needs_bits("BITFIELDS", 16, 32);
      return Compression::kBitfields;
    case 4:
      if (kind == HeaderKind::kOs2V2) {
        fail(ErrorKind::kCompression, "RLE24 圧縮のビットマップには対応していません",
             "RLE24 compressed bitmaps are not supported");
      }
      fail(ErrorKind::kCompression, "JPEG を埋め込んだビットマップには対応していません",
           "bitmaps holding an embedded JPEG image are not supported");
    case 5:
      if (kind == HeaderKind::kWindows) {
        fail(ErrorKind::kCompression, "PNG を埋め込んだビットマップには対応していません",
             "bitmaps holding an embedded PNG image are not supported");
      }
      break;
    case 6:
      if (kind == HeaderKind::kWindows) {
        needs_bits("ALPHABITFIELDS", 16, 32);
        return Compression::kBitfields;
      }
      break;
    default:
      break;
  }
  fail(ErrorKind::kCompression, "対応していない圧縮形式です（" + std::to_string(code) + "）",
       "compression " + std::to_string(code) + " is not supported");
}

Layout parse(Bytes file) {
  if (file.size() < kFileHeaderSize) {
    fail(ErrorKind::kStreamRead, "ストリームからの読み込みエラー", "error reading from the stream");
  }
  if (file[0] != 'B' || file[1] != 'M') {
    fail(ErrorKind::kNotBitmap, "ビットマップイメージが不正です", "the bitmap image is invalid");
  }
  // The file size at offset 2 is often wrong and is not needed: the span's length rules.
  const std::uint32_t data_offset = u32(file.data() + 10);
  if (file.size() < kFileHeaderSize + 4)
    fail_truncated("情報ヘッダーがありません", "no info header");
  const std::uint32_t header_size = u32(file.data() + kFileHeaderSize);
  const HeaderKind kind = header_kind(header_size);
  if (file.size() - kFileHeaderSize < header_size) {
    fail_truncated("情報ヘッダーが不完全です", "incomplete info header");
  }
  const std::uint8_t* h = file.data() + kFileHeaderSize;
  const auto field32 = [&](std::uint32_t at) -> std::uint32_t {
    return at + 4 <= header_size ? u32(h + at) : 0;
  };

  Layout out;
  std::int64_t width = 0;
  std::int64_t height = 0;
  unsigned planes = 0;
  std::uint32_t compression_code = 0;
  std::uint32_t colours_used = 0;
  if (kind == HeaderKind::kOs2V1) {
    width = u16(h + 4);
    height = u16(h + 6);
    planes = u16(h + 8);
    out.bits = u16(h + 10);
  } else {
    width = static_cast<std::int32_t>(u32(h + 4));
    height = static_cast<std::int32_t>(u32(h + 8));
    planes = u16(h + 12);
    out.bits = u16(h + 14);
    compression_code = field32(16);
    colours_used = field32(32);
  }

  if (planes != 1) {
    fail(ErrorKind::kPlanes,
         "プレーン数が不正です（" + std::to_string(planes) + "、1 でなければなりません）",
         "the plane count is " + std::to_string(planes) + ", it must be 1");
  }
  // The compression goes first: files holding a JPEG or PNG declare 0 bits per pixel.
  out.compression = check_compression(compression_code, kind, out.bits);
  switch (out.bits) {
    case 1:
    case 2:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
      break;
    case 64:
      fail(ErrorKind::kBitDepth, "64 ビット/画素のビットマップには対応していません",
           "bitmaps of 64 bits per pixel are not supported");
    default:
      fail(ErrorKind::kBitDepth,
           "対応していないビット深度です（" + std::to_string(out.bits) + " ビット/画素）",
           std::to_string(out.bits) + " bits per pixel is not a supported depth");
  }

  if (width <= 0) {
    fail(ErrorKind::kDimensions, "画像の幅が不正です（" + std::to_string(width) + "）",
         "the picture's width " + std::to_string(width) + " is not above 0");
  }
  if (height == 0) {
    fail(ErrorKind::kDimensions, "画像の高さが 0 です", "the picture's height is 0");
  }
  out.top_down = height < 0;
  height = height < 0 ? -height : height;  // int64, so INT32_MIN negates safely
  if (out.top_down && out.compression != Compression::kNone &&
      out.compression != Compression::kBitfields) {
    fail(ErrorKind::kCompression, "RLE 圧縮の画像は上から下への並びにできません",
         "RLE compressed pictures cannot be stored top-down");
  }
  // Both sides are below 2^31, so the product fits.
  if (width * height > kMaxPixels) {
    fail(ErrorKind::kTooLarge,
         "画像が大きすぎます（" + std::to_string(width) + " × " + std::to_string(height) +
             " 画素、上限は " + std::to_string(kMaxPixels) + " 画素）",
         "the picture of " + std::to_string(width) + " x " + std::to_string(height) +
             " pixels is over the limit of " + std::to_string(kMaxPixels) + " pixels");
  }
  out.width = static_cast<int>(width);
  out.height = static_cast<int>(height);

  // Bit-field masks sit in the header from 52 bytes on, and after a 40-byte header.
  std::size_t headers_end = kFileHeaderSize + header_size;
  if (out.bits == 16) out.masks = {0x7C00, 0x03E0, 0x001F};
  if (out.bits == 32) out.masks = {0xFF0000, 0xFF00, 0xFF};
  if (out.compression == Compression::kBitfields) {
    const std::uint8_t* m = h + 40;
    if (header_size == 40) {
      const std::size_t extra = compression_code == 6 ? 16 : 12;
      if (file.size() < headers_end + extra) {
        fail_truncated("ビットフィールドのマスクがありません", "no bit-field masks");
      }
      headers_end += extra;
    }
    out.masks = {u32(m), u32(m + 4), u32(m + 8)};
  }

  if (data_offset < headers_end) {
    fail(ErrorKind::kPixelOffset,
         "画素データの位置が不正です（" + std::to_string(data_offset) +
             " バイト目、ヘッダーの途中）",
         "the pixel data offset " + std::to_string(data_offset) + " points into the headers");
  }
  if (data_offset > file.size()) fail_truncated("画素データがありません", "no pixel data");
  out.data_offset = data_offset;

  if (out.bits <= 8) {
    // The palette fills the gap between the headers and the pixels. Fewer entries than the
    // header claims (or than the depth allows) is a short palette, more an over-long one;
    // only the first 2^bits can ever be addressed.
    const std::size_t entry = kind == HeaderKind::kOs2V1 ? 3 : 4;
    const std::size_t addressable = std::size_t{1} << out.bits;
    std::size_t count =
        colours_used ? std::min<std::size_t>(colours_used, addressable) : addressable;
    count = std::min(count, (data_offset - headers_end) / entry);
    if (count == 0) {
      fail(ErrorKind::kPalette, "パレットがありません", "the picture has no palette");
    }
    const std::uint8_t* p = file.data() + headers_end;
    for (std::size_t i = 0; i < count; ++i) {
      out.palette.bgr[i] = {p[i * entry], p[i * entry + 1], p[i * entry + 2]};
    }
    out.palette.count = static_cast<int>(count);
  }

  if (out.compression == Compression::kNone || out.compression == Compression::kBitfields) {
    // Every term is far below 2^64: width < 2^31, bits <= 32, height < 2^31.
    const std::uint64_t bits_per_row = static_cast<std::uint64_t>(width) * out.bits;
    out.row_stride = static_cast<std::size_t>((bits_per_row + 31) / 32 * 4);
    // The last row's padding is often left out; its pixels are all that is required.
    const std::uint64_t needed =
        std::uint64_t{out.row_stride} * (out.height - 1) + (bits_per_row + 7) / 8;
    if (needed > file.size() - data_offset) {
      fail(ErrorKind::kTruncated,
           "ファイルが途中で切れています（画素データが " + std::to_string(needed) +
               " バイト必要ですが " + std::to_string(file.size() - data_offset) +
               " バイトしかありません）",
           "the file is cut short: the pixel data needs " + std::to_string(needed) +
               " bytes but only " + std::to_string(file.size() - data_offset) + " are there");
    }
  }
  return out;
}

template <int Bits>
void palette_row(const std::uint8_t* src, std::uint8_t* dst, int width, const Palette& palette) {
  constexpr int kPerByte = 8 / Bits;
  constexpr unsigned kMask = (1u << Bits) - 1;
  for (int x = 0; x < width; ++x) {
    const int shift = 8 - Bits * (x % kPerByte + 1);
    const unsigned index = (src[x / kPerByte] >> shift) & kMask;
    if (index >= static_cast<unsigned>(palette.count)) fail_palette_index(index, palette.count);
    std::memcpy(dst + 3 * x, palette.bgr[index].data(), 3);
  }
}

void decode_uncompressed(Bytes file, const Layout& layout, const PixelRows& rows,
                         const detail::Progress& progress) {
  const int width = layout.width;
  // Filled only for the depths that need them.
  std::vector<std::array<std::uint8_t, 3>> lut16;
  std::array<Channel, 3> channels;  // red, green, blue
  const bool plain32 = layout.bits == 32 && layout.masks[0] == 0xFF0000 &&
                       layout.masks[1] == 0xFF00 && layout.masks[2] == 0xFF;
  if (layout.bits == 16) {
    const Channel r(layout.masks[0]);
    const Channel g(layout.masks[1]);
    const Channel b(layout.masks[2]);
    lut16.resize(65536);
    for (std::uint32_t v = 0; v < 65536; ++v) lut16[v] = {b(v), g(v), r(v)};
  } else if (layout.bits == 32 && !plain32) {
    channels = {Channel(layout.masks[0]), Channel(layout.masks[1]), Channel(layout.masks[2])};
  }

  for (int r = 0; r < layout.height; ++r) {
    if (progress && r % 64 == 0) progress(layout.data_offset + layout.row_stride * r);
    const std::uint8_t* src = file.data() + layout.data_offset + layout.row_stride * r;
    std::uint8_t* dst = rows.row(layout.top_down ? r : layout.height - 1 - r);
    switch (layout.bits) {
      case 1:
        palette_row<1>(src, dst, width, layout.palette);
        break;
      case 2:
        palette_row<2>(src, dst, width, layout.palette);
        break;
      case 4:
        palette_row<4>(src, dst, width, layout.palette);
        break;
      case 8:
        palette_row<8>(src, dst, width, layout.palette);
        break;
      case 16:
        for (int x = 0; x < width; ++x) std::memcpy(dst + 3 * x, lut16[u16(src + 2 * x)].data(), 3);
        break;
      case 24:
        std::memcpy(dst, src, rows.row_bytes());
        break;
      case 32:
        if (plain32) {
          for (int x = 0; x < width; ++x) std::memcpy(dst + 3 * x, src + 4 * x, 3);
        } else {
          for (int x = 0; x < width; ++x) {
            const std::uint32_t v = u32(src + 4 * x);
            dst[3 * x] = channels[2](v);
            dst[3 * x + 1] = channels[1](v);
            dst[3 * x + 2] = channels[0](v);
          }
        }
        break;
      default:
        break;  // parse() admits no other depth
    }
  }
}

void decode_rle(Bytes file, const Layout& layout, const PixelRows& rows,
                const detail::Progress& progress) {
  const int width = layout.width;
  const int height = layout.height;
  const bool four = layout.compression == Compression::kRle4;
  const Palette& palette = layout.palette;
  const auto colour = [&](unsigned index) -> const std::uint8_t* {
    if (index >= static_cast<unsigned>(palette.count)) fail_palette_index(index, palette.count);
    return palette.bgr[index].data();
  };
  // Pixels the data skips stay black.
  for (int y = 0; y < height; ++y) std::memset(rows.row(y), 0, rows.row_bytes());

  std::size_t at = layout.data_offset;
  const std::size_t end = file.size();
  int x = 0;
  int y = 0;  // counted from the bottom row, as the file stores them
  while (y < height) {
    if (end - at < 2)
      fail(ErrorKind::kRle, "RLE 圧縮のデータが途中で切れています", "the RLE data stops early");
    const unsigned count = file[at];
    const unsigned code = file[at + 1];
    at += 2;
    std::uint8_t* row = rows.row(height - 1 - y);
    if (count > 0) {
      // Pixels past the right edge are dropped, never wrapped into the next row.
      const int placed = std::min(static_cast<int>(count), width - x);
      if (placed == 0) continue;
      const std::uint8_t* first = colour(four ? code >> 4 : code);
      const std::uint8_t* second = four && placed > 1 ? colour(code & 15) : first;
      for (int i = 0; i < placed; ++i, ++x) std::memcpy(row + 3 * x, i % 2 ? second : first, 3);
      continue;
    }
    switch (code) {
      case 0:  // end of line
        x = 0;
        ++y;
        if (progress && y % 64 == 0) progress(at);
        break;
      case 1:  // end of bitmap
        return;
      case 2: {  // delta
        if (end - at < 2) {
          fail(ErrorKind::kRle, "RLE 圧縮のデータが途中で切れています", "the RLE data stops early");
        }
        // Moving right past the edge only drops what follows on that row; moving below the
        // last row ends the picture, as other decoders read it.
        x = std::min(x + file[at], width);
        y += file[at + 1];
        at += 2;
        break;
      }
      default: {  // a literal run of `code` pixels, padded to a whole 16-bit word
        const std::size_t bytes = four ? (code + 1) / 2 : code;
        const std::size_t padded = (bytes + 1) & ~std::size_t{1};
        if (end - at < bytes) {
          fail(ErrorKind::kRle, "RLE 圧縮のデータが途中で切れています", "the RLE data stops early");
        }
        const unsigned placed = std::min(code, static_cast<unsigned>(width - x));
        for (unsigned i = 0; i < placed; ++i, ++x) {
          const unsigned index = four ? (file[at + i / 2] >> (i % 2 ? 0 : 4)) & 15 : file[at + i];
          std::memcpy(row + 3 * x, colour(index), 3);
        }
        // A file may end right after the last literal without its pad byte.
        at += std::min(padded, end - at);
        break;
      }
    }
  }
}

}  // namespace

Size detail::decode(std::span<const std::uint8_t> file, const Allocator& allocate,
                    const Progress& progress) {
  if (file.empty()) return {};
  const Layout layout = parse(file);
  const PixelRows rows = allocate(layout.width, layout.height);
  if (rows.base == nullptr || rows.width != layout.width || rows.height != layout.height ||
      rows.stride < static_cast<std::ptrdiff_t>(rows.row_bytes())) {
    fail(ErrorKind::kAllocation, "画像のメモリーを確保できませんでした",
         "no memory of the right size was given for the picture");
  }
  if (layout.compression == Compression::kRle8 || layout.compression == Compression::kRle4) {
    decode_rle(file, layout, rows, progress);
  } else {
    decode_uncompressed(file, layout, rows, progress);
  }
  return {layout.width, layout.height};
}

Size decode(std::span<const std::uint8_t> file, const Allocator& allocate) {
  return detail::decode(file, allocate, {});
}

}  // namespace chromvale::bmp
