// SPDX-License-Identifier: MIT
// Writes the fuzzer's seed files: one small valid BMP of each header kind, depth and
// compression the decoder reads, built by the same byte-level builder as the tests.
//   bmp_seeds <folder>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bmp_builder.h"

using namespace chromvale::bmp::fixtures;

namespace {

// Builds count palette entries whose three bytes all differ between entries, since 255 - i never
// repeats below 256; the casts wrap i * 3 and i * 7 past 255 for the larger palettes.
std::vector<Bgr> palette(int count) {
  std::vector<Bgr> out;
  for (int i = 0; i < count; ++i) {
    out.push_back({static_cast<std::uint8_t>(i * 3), static_cast<std::uint8_t>(255 - i),
                   static_cast<std::uint8_t>(i * 7)});
  }
  return out;
}

// A width of 5 leaves padding in every row of every depth.
std::vector<std::vector<std::uint32_t>> rows_of(int bits, int height) {
  std::vector<std::vector<std::uint32_t>> rows;
  // The largest sample a bits-wide field holds, so the modulo keeps every value in range; for bits
  // 4 and pixel (4, 1), (3908 + 131) % 16 gives 7.
  const std::uint64_t limit = bits >= 32 ? 0xFFFFFFFFull : (std::uint64_t{1} << bits) - 1;
  for (int y = 0; y < height; ++y) {
    std::vector<std::uint32_t> row;
    for (int x = 0; x < 5; ++x)
      row.push_back(static_cast<std::uint32_t>((x * 977 + y * 131) % (limit + 1)));
    rows.push_back(row);
  }
  return rows;
}

// Five pixels wide at any header size and depth, with a full palette of 1 << bits entries only up
// to 8 bits.
Layout plain(std::uint32_t header_size, int bits, int height = 3) {
  Layout s;
  s.header_size = header_size;
  s.width = 5;
  s.height = height;
  s.bits = static_cast<std::uint16_t>(bits);
  if (bits <= 8) s.palette = palette(1 << bits);
  // A negative height is kept in the layout for the top-down seeds, while the rows are generated
  // for its absolute value.
  s.pixels = pack(bits, rows_of(bits, height < 0 ? -height : height));
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);
  std::vector<std::pair<std::string, Layout>> seeds;

  // Every depth with the 40-byte header, then every header size at 8 bits.
  for (const int bits : {1, 2, 4, 8, 16, 24, 32})
    seeds.emplace_back("rgb" + std::to_string(bits), plain(40, bits));
  for (const std::uint32_t size : {12u, 16u, 24u, 52u, 56u, 64u, 108u, 124u}) {
    seeds.emplace_back("header" + std::to_string(size), plain(size, 8));
  }
  seeds.emplace_back("topdown24", plain(40, 24, -3));
  seeds.emplace_back("topdown8", plain(40, 8, -3));

  // A palette of 40 rather than 256 entries; the packed indices stop at 39, and the height drops
  // to 2 to match the two rows given.
  Layout short_palette = plain(40, 8);
  short_palette.palette = palette(40);
  short_palette.colours_used = 40;
  short_palette.pixels = pack(8, {{0, 1, 2, 3, 39}, {4, 5, 6, 7, 8}});
  short_palette.height = 2;
  seeds.emplace_back("shortpalette", short_palette);

  // The bitfield seeds keep plain's pixels and change only the compression code and masks, the
  // last two with a fourth mask.
  Layout bf16 = plain(40, 16);
  bf16.compression = 3;
  bf16.masks = {0xF800, 0x07E0, 0x001F};
  seeds.emplace_back("bitfields565", bf16);
  Layout bf32 = plain(40, 32);
  bf32.compression = 3;
  bf32.masks = {0x3FF00000, 0x000FFC00, 0x000003FF};
  seeds.emplace_back("bitfields1010102", bf32);
  Layout abf = plain(40, 32);
  abf.compression = 6;
  abf.masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
  seeds.emplace_back("alphabitfields", abf);
  Layout v5 = plain(124, 16);
  v5.compression = 3;
  v5.masks = {0x0F00, 0x00F0, 0x000F, 0xF000};
  seeds.emplace_back("v5bitfields4444", v5);

  // The RLE seeds replace the packed rows with hand-written compressed bytes, keeping plain's 5 by
  // 3 size and palette.
  Layout rle8 = plain(40, 8);
  rle8.compression = 1;
  rle8.pixels = {5, 1, 0, 0, 0, 3, 2, 3, 4, 0, 0, 2, 1, 0, 1, 9, 0, 0, 2, 7, 0, 1};
  seeds.emplace_back("rle8", rle8);
  Layout rle4 = plain(40, 4);
  rle4.compression = 2;
  rle4.pixels = {5, 0x12, 0, 0, 0, 5, 0x34, 0x56, 0x70, 0, 0, 2, 2, 1, 1, 0xF0, 0, 1};
  seeds.emplace_back("rle4", rle4);

  // Each layout becomes name.bmp in the folder, replacing any file of that name.
  for (const auto& [name, layout] : seeds) {
    const Bytes bytes = build(layout);
    std::ofstream out(folder / (name + ".bmp"), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  std::printf("%zu seeds in %s\n", seeds.size(), folder.c_str());
  return 0;
}
