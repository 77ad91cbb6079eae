// SPDX-License-Identifier: MIT
// Decoding a BMP file into 24-bit pixel rows, from memory or from a file read as a stream.
//
// parse() reads the headers into a Layout that says where every pixel comes from; the
// check_ functions beside it validate each part apart from the reading, against the file's
// length where that is known, before the caller is asked for rows: a lying header costs no
// allocation. The pixel loops that follow, one for each depth and one for RLE, ask the
// source for each stretch of bytes they read and write only the first width * 3 bytes of
// each row. Every refusal is a ReadError with a message of the table in texts.h.
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "byte_source.h"
#include "chromvale/bmp.h"
#include "chromvale/samples.h"
#include "texts.h"

namespace chromvale::bmp {
namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr std::size_t kFileHeaderSize = 14;

using detail::fail_read;
using detail::MessageId;

// A pixel whose index lies past the palette: the uncompressed and the RLE loops refuse it alike.
[[noreturn]] void fail_palette_index(unsigned index, int count) {
  fail_read(MessageId::PaletteIndex, {std::to_string(index), std::to_string(count)});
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
  // The rule every reader scales wide samples by.
  [[nodiscard]] std::uint8_t scale(std::uint32_t v) const { return scale_to_byte(v, max_); }

  std::uint32_t mask_ = 0;
  int shift_ = 0;
  std::uint32_t max_ = 0;
  std::vector<std::uint8_t> table_;
};

struct Palette {
  std::array<std::array<std::uint8_t, 3>, 256> bgr{};
  int count = 0;
};

// The fields of the info header that decide the layout, as stored.
struct InfoFields {
  std::int64_t width = 0;
  std::int64_t height = 0;
  unsigned planes = 0;
  int bits = 0;
  std::uint32_t compression = 0;
  std::uint32_t colours_used = 0;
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
  std::size_t row_stride = 0;    // uncompressed only
  std::size_t row_bytes = 0;     // uncompressed only: the bytes a row's pixels occupy
  std::size_t pixel_extent = 0;  // uncompressed only: from data_offset to the last pixel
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
  fail_read(MessageId::HeaderSize, {std::to_string(size)});
}

Compression check_compression(std::uint32_t code, HeaderKind kind, int bits) {
  const auto needs_bits = [&](const char* name, int a, int b) {
    if (bits == a || bits == b) return;
    if (a == b)
      fail_read(MessageId::CompressionDepth, {name, std::to_string(a), std::to_string(bits)});
    fail_read(MessageId::CompressionDepths,
              {name, std::to_string(a), std::to_string(b), std::to_string(bits)});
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
      if (kind == HeaderKind::kOs2V2) fail_read(MessageId::Huffman);
      needs_bits("BITFIELDS", 16, 32);
      return Compression::kBitfields;
    case 4:
      fail_read(kind == HeaderKind::kOs2V2 ? MessageId::Rle24 : MessageId::EmbeddedJpeg);
    case 5:
      if (kind == HeaderKind::kWindows) fail_read(MessageId::EmbeddedPng);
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
  fail_read(MessageId::UnknownCompression, {std::to_string(code)});
}

struct FileHeader {
  std::uint32_t data_offset = 0;
  std::uint32_t header_size = 0;
  HeaderKind kind = HeaderKind::kWindows;
};

// The first 14 bytes decide whether this is a BMP at all, before anything more is read.
FileHeader read_file_header(detail::Source& source) {
  const Bytes start = source.at(0, kFileHeaderSize);
  if (start.size() < kFileHeaderSize) fail_read(MessageId::StreamRead);
  if (start[0] != 'B' || start[1] != 'M') fail_read(MessageId::NotBitmap);
  // The file size at offset 2 is often wrong and is not needed: the file's own end rules.
  FileHeader out;
  out.data_offset = u32(start.data() + 10);
  const Bytes size = source.at(kFileHeaderSize, 4);
  if (size.size() < 4) fail_read(MessageId::NoInfoHeader);
  out.header_size = u32(size.data());
  out.kind = header_kind(out.header_size);
  return out;
}

InfoFields read_info_fields(Bytes h, HeaderKind kind) {
  const auto field32 = [&](std::size_t at) -> std::uint32_t {
    return at + 4 <= h.size() ? u32(h.data() + at) : 0;
  };
  InfoFields f;
  if (kind == HeaderKind::kOs2V1) {
    f.width = u16(h.data() + 4);
    f.height = u16(h.data() + 6);
    f.planes = u16(h.data() + 8);
    f.bits = u16(h.data() + 10);
  } else {
    f.width = static_cast<std::int32_t>(u32(h.data() + 4));
    f.height = static_cast<std::int32_t>(u32(h.data() + 8));
    f.planes = u16(h.data() + 12);
    f.bits = u16(h.data() + 14);
    f.compression = field32(16);
    f.colours_used = field32(32);
  }
  return f;
}

void check_planes(unsigned planes) {
  if (planes != 1) fail_read(MessageId::Planes, {std::to_string(planes)});
}

void check_bits(int bits) {
  switch (bits) {
    case 1:
    case 2:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
      return;
    case 64:
      fail_read(MessageId::Depth64);
    default:
      fail_read(MessageId::UnknownDepth, {std::to_string(bits)});
  }
}

// Sets width, height and top_down from the stored fields, or refuses them.
void check_dimensions(const InfoFields& f, Layout& out) {
  if (f.width <= 0) fail_read(MessageId::WidthNotPositive, {std::to_string(f.width)});
  if (f.height == 0) fail_read(MessageId::HeightZero);
  out.top_down = f.height < 0;
  const std::int64_t height = f.height < 0 ? -f.height : f.height;  // int64: INT32_MIN is safe
  if (out.top_down && out.compression != Compression::kNone &&
      out.compression != Compression::kBitfields) {
    fail_read(MessageId::RleTopDown);
  }
  // Both sides are below 2^31, so the product fits.
  if (f.width * height > kMaxPixels) {
    fail_read(MessageId::TooManyPixels,
              {std::to_string(f.width), std::to_string(height), std::to_string(kMaxPixels)});
  }
  out.width = static_cast<int>(f.width);
  out.height = static_cast<int>(height);
}

// Bit-field masks sit in the header from 52 bytes on, and after a 40-byte header. Returns
// where the headers end.
std::size_t read_masks(detail::Source& source, const FileHeader& file, std::uint32_t code,
                       Layout& out) {
  std::size_t headers_end = kFileHeaderSize + file.header_size;
  if (out.bits == 16) out.masks = {0x7C00, 0x03E0, 0x001F};
  if (out.bits == 32) out.masks = {0xFF0000, 0xFF00, 0xFF};
  if (out.compression != Compression::kBitfields) return headers_end;
  constexpr std::size_t kMasksAt = kFileHeaderSize + 40;
  if (file.header_size == 40) headers_end += code == 6 ? 16 : 12;
  const std::size_t mask_bytes = file.header_size == 40 ? headers_end - kMasksAt : 12;
  const Bytes m = source.at(kMasksAt, mask_bytes);
  if (m.size() < mask_bytes) fail_read(MessageId::NoMasks);
  out.masks = {u32(m.data()), u32(m.data() + 4), u32(m.data() + 8)};
  return headers_end;
}

void check_pixel_offset(std::size_t data_offset, std::size_t headers_end,
                        std::optional<std::size_t> size) {
  if (data_offset < headers_end) fail_read(MessageId::PixelOffset, {std::to_string(data_offset)});
  if (size && data_offset > *size) fail_read(MessageId::NoPixelData);
}

// The palette fills the gap between the headers and the pixels. Fewer entries than the
// header claims (or than the depth allows) is a short palette, more an over-long one; only
// the first 2^bits can ever be addressed.
Palette read_palette(detail::Source& source, HeaderKind kind, const InfoFields& f,
                     std::size_t headers_end, std::size_t data_offset) {
  const std::size_t entry = kind == HeaderKind::kOs2V1 ? 3 : 4;
  const std::size_t addressable = std::size_t{1} << f.bits;
  std::size_t count =
      f.colours_used ? std::min<std::size_t>(f.colours_used, addressable) : addressable;
  count = std::min(count, (data_offset - headers_end) / entry);
  if (count == 0) fail_read(MessageId::NoPalette);
  const Bytes p = source.at(headers_end, count * entry);
  if (p.size() < count * entry) fail_read(MessageId::PaletteCut);
  Palette out;
  for (std::size_t i = 0; i < count; ++i) {
    out.bgr[i] = {p[i * entry], p[i * entry + 1], p[i * entry + 2]};
  }
  out.count = static_cast<int>(count);
  return out;
}

// Rows are padded to 4 bytes, but the last row's padding is often left out: its pixels are
// all that is required.
void set_pixel_extent(Layout& out) {
  // Every term is far below 2^64: width < 2^31, bits <= 32, height < 2^31.
  const std::uint64_t bits_per_row = static_cast<std::uint64_t>(out.width) * out.bits;
  out.row_stride = static_cast<std::size_t>((bits_per_row + 31) / 32 * 4);
  out.row_bytes = static_cast<std::size_t>((bits_per_row + 7) / 8);
  out.pixel_extent = out.row_stride * static_cast<std::size_t>(out.height - 1) + out.row_bytes;
}

void check_pixel_extent(const Layout& layout, std::size_t size) {
  const std::size_t there = size - layout.data_offset;
  if (layout.pixel_extent > there) {
    fail_read(MessageId::PixelsShort, {std::to_string(layout.pixel_extent), std::to_string(there)});
  }
}

Layout parse(detail::Source& source) {
  const FileHeader file = read_file_header(source);
  const Bytes h = source.at(kFileHeaderSize, file.header_size);
  if (h.size() < file.header_size) fail_read(MessageId::InfoHeaderCut);
  const InfoFields fields = read_info_fields(h.first(file.header_size), file.kind);

  Layout out;
  out.bits = fields.bits;
  check_planes(fields.planes);
  // The compression goes first: files holding a JPEG or PNG declare 0 bits per pixel.
  out.compression = check_compression(fields.compression, file.kind, fields.bits);
  check_bits(fields.bits);
  check_dimensions(fields, out);

  const std::size_t headers_end = read_masks(source, file, fields.compression, out);
  out.data_offset = file.data_offset;
  check_pixel_offset(out.data_offset, headers_end, source.size());
  if (out.bits <= 8) {
    out.palette = read_palette(source, file.kind, fields, headers_end, out.data_offset);
  }
  if (out.compression == Compression::kNone || out.compression == Compression::kBitfields) {
    set_pixel_extent(out);
    if (source.size()) check_pixel_extent(out, *source.size());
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

// Rows are fetched a few megabytes at a time: enough to make each read cheap, little
// against the picture's own memory.
constexpr std::size_t kReadAhead = std::size_t{4} << 20;

// 24-bit rows whose picture rows have the file's own stride need no conversion, so they
// go from the file into their place in the picture with no copy through the read buffer.
// A top-down file is read in chunks of 16 MiB. A bottom-up one with rows of kScatterRow
// bytes or more is read with one piece a row, 1,024 rows a call, so that the rows land
// turned over; narrower rows would cost more in pieces than the copy saves, so a chunk of
// them is read in one piece into the place of its rows and turned over there, while it
// is still in the core's cache. Only the last row's padding may be missing from the
// file, so it is never asked for.
constexpr std::size_t kScatterRow = 256;
constexpr std::size_t kDirectChunk = std::size_t{16} << 20;
constexpr std::size_t kCachedChunk = std::size_t{1} << 20;
constexpr int kPiecesAtOnce = 1024;  // the most pieces one system call takes

// Turns n rows of Stride bytes over in place; a fixed size makes each move a register.
template <std::size_t Stride>
void reverse_rows(std::uint8_t* first, std::size_t stride, int n) {
  const std::size_t size = Stride != 0 ? Stride : stride;
  std::uint8_t spare[Stride != 0 ? Stride : kScatterRow];
  for (int i = 0, j = n - 1; i < j; ++i, --j) {
    std::uint8_t* const a = first + size * static_cast<std::size_t>(i);
    std::uint8_t* const b = first + size * static_cast<std::size_t>(j);
    std::memcpy(spare, a, size);
    std::memcpy(a, b, size);
    std::memcpy(b, spare, size);
  }
}

void reverse_narrow_rows(std::uint8_t* first, std::size_t stride, int n) {
  switch (stride) {
    case 4:
      return reverse_rows<4>(first, stride, n);
    case 8:
      return reverse_rows<8>(first, stride, n);
    case 12:
      return reverse_rows<12>(first, stride, n);
    case 16:
      return reverse_rows<16>(first, stride, n);
    default:
      return reverse_rows<0>(first, stride, n);
  }
}

bool reads_direct(const Layout& layout, const PixelRows& rows) {
  return layout.bits == 24 && rows.stride == static_cast<std::ptrdiff_t>(layout.row_stride);
}

void read_rows_direct(detail::Source& source, const Layout& layout, const PixelRows& rows) {
  const std::size_t stride = layout.row_stride;
  const int height = layout.height;
  const bool scatter = !layout.top_down && stride >= kScatterRow;
  const std::size_t chunk = layout.top_down ? kDirectChunk : kCachedChunk;
  const int per_call =
      scatter ? kPiecesAtOnce : static_cast<int>(std::max<std::size_t>(1, chunk / stride));
  std::vector<iovec> pieces;
  for (int r = 0; r < height; r += per_call) {
    const int n = std::min(per_call, height - r);
    const bool last = r + n == height;
    const std::size_t want =
        stride * static_cast<std::size_t>(n) - (last ? stride - layout.row_bytes : 0);
    pieces.clear();
    if (layout.top_down) {
      pieces.push_back({rows.row(r), want});
    } else if (!scatter) {
      pieces.push_back({rows.row(height - r - n), want});
    } else {
      for (int k = 0; k < n; ++k) pieces.push_back({rows.row(height - 1 - r - k), stride});
      if (last) pieces.back().iov_len = layout.row_bytes;
    }
    // Only a file that shrank or a stream that ended early comes up short.
    if (source.scatter_to(layout.data_offset + stride * static_cast<std::size_t>(r), pieces) <
        want) {
      fail_read(MessageId::PixelsStopEarly);
    }
    if (!layout.top_down && !scatter) reverse_narrow_rows(rows.row(height - r - n), stride, n);
  }
}

// The rows of an uncompressed file in turn, each fetched from the source and handed to
// convert(src, dst) with its place in the picture. One instance per depth, so that the
// conversion is known at compile time inside the loop.
template <class Convert>
void for_each_row(detail::Source& source, const Layout& layout, const PixelRows& rows,
                  const Convert& convert) {
  for (int r = 0; r < layout.height; ++r) {
    const std::size_t offset = layout.row_stride * static_cast<std::size_t>(r);
    const Bytes bytes = source.at(layout.data_offset + offset, layout.row_bytes,
                                  std::min(kReadAhead, layout.pixel_extent - offset));
    // Only a file that shrank or a stream that ended early gets here.
    if (bytes.size() < layout.row_bytes) fail_read(MessageId::PixelsStopEarly);
    convert(bytes.data(), rows.row(layout.top_down ? r : layout.height - 1 - r));
  }
}

// Every 16-bit value as blue, green, red: 192 KiB that spare three channel lookups a pixel.
std::vector<std::array<std::uint8_t, 3>> table16(const std::array<std::uint32_t, 3>& masks) {
  const Channel r(masks[0]);
  const Channel g(masks[1]);
  const Channel b(masks[2]);
  std::vector<std::array<std::uint8_t, 3>> table(65536);
  for (std::uint32_t v = 0; v < 65536; ++v) table[v] = {b(v), g(v), r(v)};
  return table;
}

// One row of each depth that needs a conversion. The width and the table come in as values
// of their own, which the stores into the row cannot be taken to change.
void row16(const std::uint8_t* src, std::uint8_t* dst, int width,
           const std::array<std::uint8_t, 3>* table) {
  for (int x = 0; x < width; ++x) std::memcpy(dst + 3 * x, table[u16(src + 2 * x)].data(), 3);
}

void row32(const std::uint8_t* src, std::uint8_t* dst, int width) {
  for (int x = 0; x < width; ++x) std::memcpy(dst + 3 * x, src + 4 * x, 3);
}

void row32_masked(const std::uint8_t* src, std::uint8_t* dst, int width,
                  const std::array<Channel, 3>& channels) {
  for (int x = 0; x < width; ++x) {
    const std::uint32_t v = u32(src + 4 * x);
    dst[3 * x] = channels[2](v);
    dst[3 * x + 1] = channels[1](v);
    dst[3 * x + 2] = channels[0](v);
  }
}

template <int Bits>
void decode_palette(detail::Source& source, const Layout& layout, const PixelRows& rows) {
  const int width = layout.width;
  for_each_row(source, layout, rows, [&](const std::uint8_t* src, std::uint8_t* dst) {
    palette_row<Bits>(src, dst, width, layout.palette);
  });
}

void decode16(detail::Source& source, const Layout& layout, const PixelRows& rows) {
  const int width = layout.width;
  const std::vector<std::array<std::uint8_t, 3>> table = table16(layout.masks);
  for_each_row(source, layout, rows, [&](const std::uint8_t* src, std::uint8_t* dst) {
    row16(src, dst, width, table.data());
  });
}

void decode24(detail::Source& source, const Layout& layout, const PixelRows& rows) {
  const std::size_t row_bytes = rows.row_bytes();
  for_each_row(source, layout, rows, [&](const std::uint8_t* src, std::uint8_t* dst) {
    std::memcpy(dst, src, row_bytes);
  });
}

void decode32(detail::Source& source, const Layout& layout, const PixelRows& rows) {
  const int width = layout.width;
  const std::array<std::uint32_t, 3>& masks = layout.masks;  // red, green, blue
  if (masks[0] == 0xFF0000 && masks[1] == 0xFF00 && masks[2] == 0xFF) {
    for_each_row(source, layout, rows,
                 [&](const std::uint8_t* src, std::uint8_t* dst) { row32(src, dst, width); });
    return;
  }
  const std::array<Channel, 3> channels = {Channel(masks[0]), Channel(masks[1]), Channel(masks[2])};
  for_each_row(source, layout, rows, [&](const std::uint8_t* src, std::uint8_t* dst) {
    row32_masked(src, dst, width, channels);
  });
}

void decode_uncompressed(detail::Source& source, const Layout& layout, const PixelRows& rows) {
  if (reads_direct(layout, rows)) {
    read_rows_direct(source, layout, rows);
    return;
  }
  switch (layout.bits) {
    case 1:
      return decode_palette<1>(source, layout, rows);
    case 2:
      return decode_palette<2>(source, layout, rows);
    case 4:
      return decode_palette<4>(source, layout, rows);
    case 8:
      return decode_palette<8>(source, layout, rows);
    case 16:
      return decode16(source, layout, rows);
    case 24:
      return decode24(source, layout, rows);
    case 32:
      return decode32(source, layout, rows);
    default:
      return;  // parse() admits no other depth
  }
}

// RLE data in order, fetched from the source a stretch at a time.
class RleReader {
 public:
  RleReader(detail::Source& source, std::size_t start) : source_(source), at_(start) {}

  // The next n bytes, or nullptr where the data ends first. Does not move past them.
  const std::uint8_t* peek(std::size_t n) {
    if (at_ + n > window_at_ + window_.size()) {
      window_ = source_.at(at_, n, kReadAhead);
      window_at_ = at_;
      if (window_.size() < n) return nullptr;
    }
    return window_.data() + (at_ - window_at_);
  }
  const std::uint8_t* take(std::size_t n) {
    const std::uint8_t* p = peek(n);
    if (p == nullptr) fail_read(MessageId::RleCut);
    at_ += n;
    return p;
  }
  // A file may end right after the last literal without its pad byte.
  void skip_pad() {
    if (peek(1) != nullptr) ++at_;
  }

 private:
  detail::Source& source_;
  std::size_t at_;
  Bytes window_;
  std::size_t window_at_ = 0;
};

// Puts RLE pixels into a row, each looked up in the palette. Pixels past the right edge are
// dropped, never wrapped into the next row.
struct RlePainter {
  const Palette& palette;
  bool four;  // RLE4: two pixels a byte
  int width;

  [[nodiscard]] const std::uint8_t* colour(unsigned index) const {
    if (index >= static_cast<unsigned>(palette.count)) fail_palette_index(index, palette.count);
    return palette.bgr[index].data();
  }
  // An encoded run of count pixels: of the code's colour, or of its two colours in turn.
  void run(std::uint8_t* row, int& x, unsigned count, unsigned code) const {
    const int placed = std::min(static_cast<int>(count), width - x);
    if (placed == 0) return;
    const std::uint8_t* first = colour(four ? code >> 4 : code);
    const std::uint8_t* second = four && placed > 1 ? colour(code & 15) : first;
    for (int i = 0; i < placed; ++i, ++x) std::memcpy(row + 3 * x, i % 2 ? second : first, 3);
  }
  // A literal run of count pixels, their indices in data.
  void literal(std::uint8_t* row, int& x, const std::uint8_t* data, unsigned count) const {
    const unsigned placed = std::min(count, static_cast<unsigned>(width - x));
    if (four) {
      for (unsigned i = 0; i < placed; ++i, ++x) {
        std::memcpy(row + 3 * x, colour((data[i / 2] >> (i % 2 ? 0 : 4)) & 15), 3);
      }
    } else {
      for (unsigned i = 0; i < placed; ++i, ++x) std::memcpy(row + 3 * x, colour(data[i]), 3);
    }
  }
};

void decode_rle(detail::Source& source, const Layout& layout, const PixelRows& rows) {
  const int width = layout.width;
  const int height = layout.height;
  const RlePainter paint{layout.palette, layout.compression == Compression::kRle4, width};
  // Pixels the data skips stay black.
  for (int y = 0; y < height; ++y) std::memset(rows.row(y), 0, rows.row_bytes());

  RleReader in(source, layout.data_offset);
  int x = 0;
  int y = 0;  // counted from the bottom row, as the file stores them
  while (y < height) {
    const std::uint8_t* op = in.take(2);
    const unsigned count = op[0];
    const unsigned code = op[1];
    std::uint8_t* row = rows.row(height - 1 - y);
    if (count > 0) {
      paint.run(row, x, count, code);
      continue;
    }
    switch (code) {
      case 0:  // end of line
        x = 0;
        ++y;
        break;
      case 1:  // end of bitmap
        return;
      case 2: {  // delta
        const std::uint8_t* d = in.take(2);
        // Moving right past the edge only drops what follows on that row; moving below the
        // last row ends the picture, as other decoders read it.
        x = std::min(x + d[0], width);
        y += d[1];
        break;
      }
      default: {  // a literal run of `code` pixels, padded to a whole 16-bit word
        const std::size_t bytes = paint.four ? (code + 1) / 2 : code;
        paint.literal(row, x, in.take(bytes), code);
        if (bytes % 2) in.skip_pad();
        break;
      }
    }
  }
}

// A file held in memory.
class SpanSource final : public detail::Source {
 public:
  explicit SpanSource(Bytes file) : file_(file) {}
  Bytes at(std::size_t offset, std::size_t, std::size_t) override {
    return file_.subspan(std::min(offset, file_.size()));
  }
  std::size_t scatter_to(std::size_t offset, std::span<iovec> pieces) override {
    std::size_t done = 0;
    for (iovec& piece : pieces) {
      const Bytes from = at(offset + done, piece.iov_len, piece.iov_len);
      const std::size_t got = std::min(piece.iov_len, from.size());
      if (got > 0) std::memcpy(piece.iov_base, from.data(), got);
      done += got;
      if (got < piece.iov_len) break;
    }
    return done;
  }
  [[nodiscard]] std::optional<std::size_t> size() const override { return file_.size(); }

 private:
  Bytes file_;
};

}  // namespace

std::size_t detail::advance(std::span<iovec> pieces, std::size_t n) {
  std::size_t dropped = 0;
  for (iovec& piece : pieces) {
    if (n == 0) break;
    const std::size_t used = std::min(n, piece.iov_len);
    piece.iov_base = static_cast<std::uint8_t*>(piece.iov_base) + used;
    piece.iov_len -= used;
    n -= used;
    if (piece.iov_len > 0) break;
    ++dropped;
  }
  return dropped;
}

Size detail::decode(Source& source, const Allocator& allocate) {
  if (source.at(0, 1).empty()) return {};
  const Layout layout = parse(source);
  const PixelRows rows = allocate(layout.width, layout.height);
  if (rows.base == nullptr || rows.width != layout.width || rows.height != layout.height ||
      rows.stride < static_cast<std::ptrdiff_t>(rows.row_bytes())) {
    fail_read(MessageId::Allocation);
  }
  if (layout.compression == Compression::kRle8 || layout.compression == Compression::kRle4) {
    decode_rle(source, layout, rows);
  } else {
    decode_uncompressed(source, layout, rows);
  }
  return {layout.width, layout.height};
}

Size decode(std::span<const std::uint8_t> file, const Allocator& allocate) {
  SpanSource source(file);
  return detail::decode(source, allocate);
}

}  // namespace chromvale::bmp
