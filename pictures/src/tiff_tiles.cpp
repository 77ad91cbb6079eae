// SPDX-License-Identifier: MIT
// A bounded walk over one TIFF directory: the header gives the byte order, the kind
// (42 classic, 43 BigTIFF) and the first directory's offset; each entry there is a tag,
// a type, a count and a value that fits in place for the three tags read here.
#include "tiff_tiles.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace chromvale::pictures::detail {
namespace {

// The tags read from the first directory. Any other tag is passed over, and a tag that is absent
// keeps its default in Fields or TiffTiles.
constexpr std::uint16_t kBitsPerSample = 258;
constexpr std::uint16_t kCompression = 259;
constexpr std::uint16_t kPhotometric = 262;
constexpr std::uint16_t kOrientation = 274;
constexpr std::uint16_t kSamplesPerPixel = 277;
constexpr std::uint16_t kPlanarConfig = 284;
constexpr std::uint16_t kTileWidth = 322;
constexpr std::uint16_t kTileLength = 323;
constexpr std::uint16_t kSampleFormat = 339;
// The values of those that libvips reads window by window.
constexpr int kMinIsBlack = 1;
constexpr int kRgb = 2;
constexpr int kYCbCr = 6;
constexpr int kJpeg = 7;
constexpr int kContiguous = 1;
constexpr int kUnsigned = 1;
constexpr int kUntyped = 4;
// The same limits on a tile that tiff_route.cpp keeps for libvips. A tile past either one is not
// plain.
constexpr int kVipsMostTileSide = 10000;
constexpr std::uint64_t kVipsMostTileBytes = 100'000'000;
// The only field types read. A listed tag stored as any other type keeps its default.
constexpr std::uint16_t kShort = 3;
constexpr std::uint16_t kLong = 4;
// More entries than any real first directory has; a larger count is a damaged file.
constexpr std::uint64_t kMostEntries = 4096;

// Lets the unique_ptr close the file on every early return.
struct Closer {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

class Bytes {
 public:
  explicit Bytes(bool big_endian) : big_(big_endian) {}
  // Builds a number from size bytes at p, most significant first: forward for big-endian, backward
  // for little-endian. For example, little-endian 2A 00 with size 2 takes p[1]=0x00, then
  // p[0]=0x2A, giving 42.
  [[nodiscard]] std::uint64_t get(const std::uint8_t* p, int size) const {
    std::uint64_t v = 0;
    for (int i = 0; i < size; ++i) {
      const int at = big_ ? i : size - 1 - i;
      v = (v << 8) | p[at];
    }
    return v;
  }

 private:
  bool big_;
};

// Reads exactly size bytes at offset. It is false for a failed seek or a short read, so a
// truncated file ends the walk with nothing.
bool read_at(std::FILE* file, std::uint64_t offset, std::uint8_t* out, std::size_t size) {
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) return false;
  if (std::fseek(file, static_cast<long>(offset), SEEK_SET) != 0) return false;
  return std::fread(out, 1, size, file) == size;
}

// The fields read, as the TIFF's defaults have them until the directory says otherwise.
struct Fields {
  int bits = 1;
  int compression = 1;
  // -1 marks Photometric as absent, so it can be inferred from the sample count after the walk.
  int photometric = -1;
  int samples = 1;
  int planar = kContiguous;
  int sample_format = kUnsigned;
};

bool plain(const Fields& f, const TiffTiles& tiles) {
  const bool model = (f.photometric == kMinIsBlack && f.samples <= 2) ||
                     (f.photometric == kRgb && f.samples >= 3) ||
                     (f.photometric == kYCbCr && f.compression == kJpeg);
  // The decoded bytes of one tile, for every sample. For example, 256 by 256 with 3 samples of 8
  // bits gives 256*256*3*8/8 = 196608.
  const std::uint64_t tile_bytes = std::uint64_t(tiles.width) * std::uint64_t(tiles.height) *
                                   std::uint64_t(f.samples) * std::uint64_t(f.bits) / 8;
  return model && (f.bits == 8 || f.bits == 16) && f.samples >= 1 && f.samples <= 4 &&
         f.planar == kContiguous && (f.sample_format == kUnsigned || f.sample_format == kUntyped) &&
         tiles.width <= kVipsMostTileSide && tiles.height <= kVipsMostTileSide &&
         tile_bytes <= kVipsMostTileBytes;
}

}  // namespace

std::optional<TiffTiles> tiff_tiles(const std::filesystem::path& path) {
  const std::unique_ptr<std::FILE, Closer> file(std::fopen(path.c_str(), "rb"));
  if (!file) return std::nullopt;
  std::uint8_t header[16];
  // The classic header is 8 bytes: byte order, kind, and the first directory's 4-byte offset.
  if (std::fread(header, 1, 8, file.get()) != 8) return std::nullopt;
  const bool big = header[0] == 'M' && header[1] == 'M';
  if (!big && !(header[0] == 'I' && header[1] == 'I')) return std::nullopt;
  const Bytes bytes(big);
  const std::uint64_t kind = bytes.get(header + 2, 2);
  if (kind != 42 && kind != 43) return std::nullopt;
  const bool wide = kind == 43;
  // BigTIFF's header is 16 bytes, with the offset as 8 bytes at byte 8, so the whole header is
  // read again from the start.
  if (wide && !read_at(file.get(), 0, header, 16)) return std::nullopt;
  const std::uint64_t directory = wide ? bytes.get(header + 8, 8) : bytes.get(header + 4, 4);
  // A classic directory has a 2-byte count and 12-byte entries (tag 2, type 2, count 4, value 4).
  // BigTIFF has an 8-byte count and 20-byte entries (count 8, value 8).
  const int count_size = wide ? 8 : 2;
  const std::size_t entry_size = wide ? 20 : 12;
  std::uint8_t count_bytes[8];
  if (!read_at(file.get(), directory, count_bytes, static_cast<std::size_t>(count_size))) {
    return std::nullopt;
  }
  const std::uint64_t entries = bytes.get(count_bytes, count_size);
  // Bounds the table allocation to at most 4096*20 = 81920 bytes.
  if (entries > kMostEntries) return std::nullopt;
  std::vector<std::uint8_t> table(entries * entry_size);
  if (!read_at(file.get(), directory + static_cast<std::uint64_t>(count_size), table.data(),
               table.size())) {
    return std::nullopt;
  }
  TiffTiles tiles;
  Fields fields;
  for (std::uint64_t e = 0; e < entries; ++e) {
    const std::uint8_t* entry = table.data() + e * entry_size;
    const auto tag = static_cast<std::uint16_t>(bytes.get(entry, 2));
    const auto type = static_cast<std::uint16_t>(bytes.get(entry + 2, 2));
    const std::uint64_t count = bytes.get(entry + 4, wide ? 8 : 4);
    if (type != kShort && type != kLong) continue;
    const int size = type == kShort ? 2 : 4;
    // The first value: in place when all fit there, else at the offset given there.
    std::uint8_t first[4];
    const std::uint8_t* value = entry + (wide ? 12 : 8);
    // For example, a classic BitsPerSample of type SHORT with count 3 needs 6 bytes, more than 4.
    // The value field then holds an offset, and only the first of the three values is read there.
    if (count * std::uint64_t(size) > (wide ? 8u : 4u)) {
      if (!read_at(file.get(), bytes.get(value, wide ? 8 : 4), first, std::size_t(size))) {
        return std::nullopt;
      }
      value = first;
    }
    // The mask clears the top bit, so the cast to int stays non-negative.
    const auto v = static_cast<int>(bytes.get(value, size) & 0x7fffffff);
    switch (tag) {
      case kTileWidth:
        tiles.width = v;
        break;
      case kTileLength:
        tiles.height = v;
        break;
      case kOrientation:
        tiles.orientation = v;
        break;
      case kBitsPerSample:
        fields.bits = v;
        break;
      case kCompression:
        fields.compression = v;
        break;
      case kPhotometric:
        fields.photometric = v;
        break;
      case kSamplesPerPixel:
        fields.samples = v;
        break;
      case kPlanarConfig:
        fields.planar = v;
        break;
      case kSampleFormat:
        fields.sample_format = v;
        break;
      default:
        break;
    }
  }
  // A page without Photometric is taken as RGB when it has three or more samples, else as
  // min-is-black.
  if (fields.photometric < 0) fields.photometric = fields.samples >= 3 ? kRgb : kMinIsBlack;
  // Decided only after every entry is read, since plain needs the tile size and all the sample
  // fields together.
  tiles.plain = plain(fields, tiles);
  return tiles;
}

}  // namespace chromvale::pictures::detail
