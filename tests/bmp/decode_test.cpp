// SPDX-License-Identifier: MIT
// The BMP decoder on files built byte by byte: every header kind, depth and compression it
// reads, the exact bit-field scaling, RLE skips, palettes of the wrong length, and one case
// for each way a file is refused. Pictures are decoded into rows wider than the picture,
// whose guard bytes must come back untouched.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "bmp_builder.h"
#include "chromvale/bmp.h"

namespace chromvale::bmp {
namespace {

using fixtures::Bgr;
using fixtures::build;
using fixtures::Bytes;
using fixtures::Layout;
using fixtures::pack;

// Fill byte for the spare bytes past each row's picture width; decode_guarded afterwards checks
// that every one of them still holds it.
constexpr std::uint8_t kGuard = 0xEE;
// Expected colour of RLE pixels the data never sets. The guarded buffer starts as kGuard, so
// seeing black means decode wrote those pixels itself.
constexpr Bgr kBlack = {0, 0, 0};

// A palette whose entry 0 is not black, so a skipped RLE pixel cannot pass for index 0.
Bgr palette_colour(int i) {
  // Entry i is (i, 255 - i, (i * 37 + 10) % 256) in blue, green, red order. For example, entry 0
  // is {0, 255, 10} and entry 4 is {4, 251, 158}, so no two low entries look alike.
  return {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
          static_cast<std::uint8_t>((i * 37 + 10) % 256)};
}
// Builds the first count entries of palette_colour in index order, so a stored index n always maps
// to palette_colour(n).
std::vector<Bgr> palette(int count) {
  std::vector<Bgr> out;
  for (int i = 0; i < count; ++i) out.push_back(palette_colour(i));
  return out;
}

// Holds the decoded picture as tightly packed pixels, free of the decoder's stride, so tests can
// compare colours by coordinate.
struct Decoded {
  int width = 0;
  int height = 0;
  // Set only when decode calls the allocator; an empty file leaves it false.
  bool allocated = false;
  std::vector<Bgr> pixels;  // top row first

  // Indexes row-major without bounds checks: in a 3-wide picture, (1, 1) is element 4.
  [[nodiscard]] Bgr at(int x, int y) const {
    return pixels[static_cast<std::size_t>(y * width + x)];
  }
};

// Decodes into rows 5 bytes wider than the picture and checks that nothing outside the
// picture's width * 3 bytes of each row was written.
Decoded decode_guarded(const Bytes& file) {
  // Holds the result; width and height stay 0 unless decode reports a size.
  Decoded d;
  std::vector<std::uint8_t> buffer;
  std::ptrdiff_t stride = 0;
  // The allocator captures buffer and stride by reference, so the rows it hands out stay valid
  // after decode returns and can be read back below.
  const Size size = decode(file, [&](int w, int h) {
    d.allocated = true;
    // Five spare bytes per row. For a 3-wide picture the stride is 14, and bytes 9 to 13 of each
    // row are guards.
    stride = static_cast<std::ptrdiff_t>(w) * 3 + 5;
    // Every byte, pixel or spare, starts as kGuard. Any pixel the decoder left unwritten would
    // therefore read back as 0xEE rather than black.
    buffer.assign(static_cast<std::size_t>(stride * h), kGuard);
    return PixelRows{buffer.data(), stride, w, h};
  });
  // Taken from decode's return value rather than from the allocator's arguments. If the allocator
  // was never called, the size is 0 x 0 and both loops below do nothing.
  d.width = size.width;
  d.height = size.height;
  for (int y = 0; y < d.height; ++y) {
    const std::uint8_t* row = buffer.data() + y * stride;
    for (int x = 0; x < d.width; ++x)
      d.pixels.push_back({row[3 * x], row[3 * x + 1], row[3 * x + 2]});
    // Checks stride - width * 3 bytes per row, five here. EXPECT_EQ rather than ASSERT lets every
    // overwritten byte be reported.
    for (std::ptrdiff_t i = std::ptrdiff_t{d.width} * 3; i < stride; ++i) {
      EXPECT_EQ(row[i], kGuard) << "guard byte " << i << " of row " << y << " was written";
    }
  }
  return d;
}

// Expects decode to refuse the file; returns the error for closer checks.
ReadError refused(const Bytes& file, bool* allocated = nullptr) {
  // Records whether decode reached the allocator before throwing; Refusals uses this to tell
  // header faults from faults in the pixel data.
  bool called = false;
  std::vector<std::uint8_t> buffer;
  try {
    // This allocator gives rows exactly width * 3 bytes wide with no spare bytes, since only the
    // error matters here.
    decode(file, [&](int w, int h) {
      called = true;
      buffer.assign(static_cast<std::size_t>(w) * 3 * static_cast<std::size_t>(h), 0);
      return PixelRows{buffer.data(), std::ptrdiff_t{w} * 3, w, h};
    });
  } catch (const ReadError& e) {
    // Written only on the refusal path; when a file is accepted, *allocated keeps the caller's
    // initial value.
    if (allocated) *allocated = called;
    return e;
  }
  // Reached only when decode returned normally. The returned error carries Fault::Other so the
  // caller still has an error object to inspect.
  ADD_FAILURE() << "the file was accepted";
  return ReadError(Fault::Other, {});
}

// An 8-bit picture of 3 x 2: bottom row indices 1, 2, 3, top row 4, 5, 6.
Layout small_paletted(std::uint32_t header_size) {
  // Rows are stored bottom-up, so the first packed row {1, 2, 3} becomes picture row 1 and {4, 5,
  // 6} becomes row 0.
  Layout s;
  s.header_size = header_size;
  s.width = 3;
  s.height = 2;
  s.bits = 8;
  // A 12-byte header gets all 256 entries and a count of 0. Every other header size gets 7 entries
  // with colours_used 7, enough for indices up to 6.
  s.palette = palette(header_size == 12 ? 256 : 7);
  s.colours_used = header_size == 12 ? 0 : 7;
  s.pixels = pack(8, {{1, 2, 3}, {4, 5, 6}});
  return s;
}

// An input of zero bytes must decode to 0 x 0 without ever asking for rows.
TEST(Decode, ZeroBytesIsAnEmptyPictureWithoutAllocating) {
  bool called = false;
  const Size size = decode({}, [&](int, int) {
    called = true;
    return PixelRows{};
  });
  EXPECT_EQ(size.width, 0);
  EXPECT_EQ(size.height, 0);
  EXPECT_FALSE(called);
}

class HeaderKinds : public ::testing::TestWithParam<std::uint32_t> {};

// The second stored row is the top one, so row 0 holds entries 4 to 6 and row 1 holds entries 1 to
// 3.
TEST_P(HeaderKinds, ReadsAPalettedPicture) {
  const Decoded d = decode_guarded(build(small_paletted(GetParam())));
  ASSERT_EQ(d.width, 3);
  ASSERT_EQ(d.height, 2);
  for (int x = 0; x < 3; ++x) {
    EXPECT_EQ(d.at(x, 0), palette_colour(4 + x));
    EXPECT_EQ(d.at(x, 1), palette_colour(1 + x));
  }
}

// OS/2 1.x, OS/2 2.x cut at several lengths, BITMAPINFOHEADER and its 52/56 variants,
// V4 and V5.
INSTANTIATE_TEST_SUITE_P(AllVersions, HeaderKinds,
                         ::testing::Values(12u, 16u, 20u, 24u, 36u, 40u, 52u, 56u, 64u, 108u,
                                           124u));

// One case per supported depth: a single stored row, and either explicit colours or, when expected
// is empty, the palette colours of the values.
struct DepthCase {
  const char* name;
  int bits;
  std::vector<std::uint32_t> values;  // one row as stored
  std::vector<Bgr> expected;          // empty: the palette colours of the values
};
// Lets gtest print the case name instead of dumping the struct's bytes.
void PrintTo(const DepthCase& c, std::ostream* os) {
  *os << c.name;
}

class Depths : public ::testing::TestWithParam<DepthCase> {};

TEST_P(Depths, DecodesEveryPixelOfARow) {
  const DepthCase& c = GetParam();
  Layout s;
  // The picture is as wide as the value list and one row high, so a 10-value 1-bit row spans two
  // bytes.
  s.width = static_cast<std::int32_t>(c.values.size());
  s.height = 1;
  s.bits = static_cast<std::uint16_t>(c.bits);
  // Paletted depths get all 2^bits entries, so every value the depth can store has a colour.
  if (c.bits <= 8) s.palette = palette(1 << c.bits);
  s.pixels = pack(c.bits, {c.values});
  const Decoded d = decode_guarded(build(s));
  ASSERT_EQ(d.width, s.width);
  for (int x = 0; x < d.width; ++x) {
    // Where expected is empty, value v must come out as palette_colour(v).
    const Bgr want =
        c.expected.empty() ? palette_colour(static_cast<int>(c.values[x])) : c.expected[x];
    EXPECT_EQ(d.at(x, 0), want) << "pixel " << x;
  }
}

// In bits16_default_555, 0x7C00 sets only red, giving {0, 0, 255}. 0x8000 sets only the unused top
// bit, giving black. In bits24, the low byte of 0x123456 is blue. In bits32, the top byte 0xAA is
// dropped.
INSTANTIATE_TEST_SUITE_P(
    AllDepths, Depths,
    ::testing::Values(DepthCase{"bits1_across_bytes", 1, {1, 0, 1, 1, 0, 0, 1, 0, 1, 1}, {}},
                      DepthCase{"bits2", 2, {3, 2, 1, 0, 3}, {}},
                      DepthCase{"bits4_odd_width", 4, {15, 0, 7}, {}},
                      DepthCase{"bits8", 8, {255, 0, 128}, {}},
                      // 5-5-5 by default: 31 is 255, 16 is 131.6 rounded up, 1 is 8.2 rounded down.
                      DepthCase{"bits16_default_555",
                                16,
                                {0x7FFF, 0x7C00, 0x0010, 0x0001, 0x8000},
                                {{255, 255, 255}, {0, 0, 255}, {132, 0, 0}, {8, 0, 0}, {0, 0, 0}}},
                      DepthCase{"bits24",
                                24,
                                {0x123456, 0xFFFFFF, 0x000001},
                                {{0x56, 0x34, 0x12}, {255, 255, 255}, {1, 0, 0}}},
                      DepthCase{"bits32_alpha_ignored",
                                32,
                                {0xAA123456, 0x00FFFFFF},
                                {{0x56, 0x34, 0x12}, {255, 255, 255}}}),
    [](const auto& test) { return std::string(test.param.name); });

// Compression 3 is BI_BITFIELDS and 6 is BI_ALPHABITFIELDS. With 0 the masks are written but must
// not be used.
struct BitfieldCase {
  const char* name;
  std::uint32_t header_size;
  int bits;
  std::uint32_t compression;
  std::vector<std::uint32_t> masks;  // red, green, blue, (alpha)
  std::uint32_t value;
  Bgr expected;
};
void PrintTo(const BitfieldCase& c, std::ostream* os) {
  *os << c.name;
}

class Bitfields : public ::testing::TestWithParam<BitfieldCase> {};

TEST_P(Bitfields, ScaleEachChannelExactly) {
  const BitfieldCase& c = GetParam();
  Layout s;
  s.header_size = c.header_size;
  s.bits = static_cast<std::uint16_t>(c.bits);
  s.compression = c.compression;
  s.masks = c.masks;
  // A single one-pixel row; the test asserts that the picture comes out 1 wide.
  s.pixels = pack(c.bits, {{c.value}});
  const Decoded d = decode_guarded(build(s));
  ASSERT_EQ(d.width, 1);
  EXPECT_EQ(d.at(0, 0), c.expected);
}

// As a worked example, rgb565_small 0x0830 has red 1/31, green 1/63 and blue 16/31. These give
// 8.2, 4.05 and 131.6, which round to red 8, green 4 and blue 132. In ten_bits, red 512/1023 gives
// 127.6, which rounds to 128, and blue 1/1023 gives 0.25, which rounds to 0.
INSTANTIATE_TEST_SUITE_P(
    Masks, Bitfields,
    ::testing::Values(
        BitfieldCase{"rgb565_white", 40, 16, 3, {0xF800, 0x07E0, 0x001F}, 0xFFFF, {255, 255, 255}},
        BitfieldCase{"rgb565_small", 40, 16, 3, {0xF800, 0x07E0, 0x001F}, 0x0830, {132, 4, 8}},
        BitfieldCase{"one_bit_masks", 40, 16, 3, {0x4, 0x2, 0x1}, 0x5, {255, 0, 255}},
        BitfieldCase{"zero_mask_is_black", 40, 16, 3, {0xF800, 0x07E0, 0}, 0xFFFF, {0, 255, 255}},
        // 2^31 * 255 / (2^32 - 1) is 127.50000003: it rounds up; one less rounds down.
        BitfieldCase{
            "mask_of_32_bits_half", 40, 32, 3, {0xFFFFFFFF, 0, 0}, 0x80000000, {0, 0, 128}},
        BitfieldCase{
            "mask_of_32_bits_below", 40, 32, 3, {0xFFFFFFFF, 0, 0}, 0x7FFFFFFF, {0, 0, 127}},
        BitfieldCase{
            "mask_of_32_bits_full", 40, 32, 3, {0, 0xFFFFFFFF, 0}, 0xFFFFFFFF, {0, 255, 0}},
        BitfieldCase{"ten_bits",
                     40,
                     32,
                     3,
                     {0x3FF00000, 0x000FFC00, 0x000003FF},
                     (512u << 20) | (1023u << 10) | 1u,
                     {0, 255, 128}},
        BitfieldCase{"eighteen_bits",
                     40,
                     32,
                     3,
                     {0xFE000000, 0x01FFFF80, 0x0000007F},
                     (1u << 25) | (0x20000u << 7) | 0x7Fu,
                     {255, 128, 2}},
        BitfieldCase{"alphabitfields_after_header",
                     40,
                     32,
                     6,
                     {0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000},
                     0x80112233,
                     {0x11, 0x22, 0x33}},
        BitfieldCase{"masks_in_52_byte_header",
                     52,
                     32,
                     3,
                     {0x0000FF00, 0x00FF0000, 0xFF000000},
                     0x11223344,
                     {0x11, 0x22, 0x33}},
        BitfieldCase{"masks_in_v4_header",
                     108,
                     16,
                     3,
                     {0x0F00, 0x00F0, 0x000F, 0xF000},
                     0xF8F1,
                     {17, 255, 136}},
        BitfieldCase{"v5_masks_unused_without_bitfields",
                     124,
                     32,
                     0,
                     {0xFF, 0xFF00, 0xFF0000},
                     0x00112233,
                     {0x33, 0x22, 0x11}}),
    [](const auto& test) { return std::string(test.param.name); });

// With a negative height the first stored row is the top one. The 8-bit and 24-bit paths are both
// checked.
TEST(Decode, TopDownRowsComeOutInFileOrder) {
  for (const int bits : {8, 24}) {
    Layout s;
    s.width = 2;
    s.height = -2;
    s.bits = static_cast<std::uint16_t>(bits);
    if (bits == 8) s.palette = palette(4);
    s.pixels = bits == 8 ? pack(8, {{0, 1}, {2, 3}})
                         : pack(24, {{0x000000, 0x010101}, {0x020202, 0x030303}});
    const Decoded d = decode_guarded(build(s));
    ASSERT_EQ(d.height, 2) << bits;
    // At 24 bits, a stored value of 0x0v0v0v has v in every channel, so one helper gives the
    // expected colour for either depth.
    const auto colour = [&](int v) {
      return bits == 8 ? palette_colour(v)
                       : Bgr{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v),
                             static_cast<std::uint8_t>(v)};
    };
    EXPECT_EQ(d.at(0, 0), colour(0));
    EXPECT_EQ(d.at(1, 0), colour(1));
    EXPECT_EQ(d.at(0, 1), colour(2));
    EXPECT_EQ(d.at(1, 1), colour(3));
  }
}

// Each 1-pixel 24-bit row is 3 bytes plus 1 of padding. Dropping the final byte removes only the
// last stored row's padding, and 7 bytes must still decode.
TEST(Decode, LastRowMayLackItsPadding) {
  Layout s;
  s.width = 1;
  s.height = 2;
  s.pixels = pack(24, {{0x0000FF}, {0xFF0000}});
  s.pixels.resize(s.pixels.size() - 1);
  const Decoded d = decode_guarded(build(s));
  // 0xFF0000 puts 255 in the red byte. It is the second stored row, so it lands in the top row.
  EXPECT_EQ(d.at(0, 0), (Bgr{0, 0, 255}));
  EXPECT_EQ(d.at(0, 1), (Bgr{255, 0, 0}));
}

// An RLE stream plus the expected indices of every pixel. Entries of -1 are pixels the stream
// never sets, which must be black.
struct RleCase {
  const char* name;
  int bits;
  int width;
  int height;
  Bytes data;
  std::vector<std::vector<int>> rows;  // palette indices from the top row; -1 is skipped
};
void PrintTo(const RleCase& c, std::ostream* os) {
  *os << c.name;
}

class Rle : public ::testing::TestWithParam<RleCase> {};

TEST_P(Rle, DecodesRunsAndLeavesSkippedPixelsBlack) {
  const RleCase& c = GetParam();
  Layout s;
  s.width = c.width;
  s.height = c.height;
  s.bits = static_cast<std::uint16_t>(c.bits);
  // Compression 1 is RLE8 and 2 is RLE4, chosen to match the depth.
  s.compression = c.bits == 8 ? 1 : 2;
  // A full palette, so no case can fail because an index falls outside it.
  s.palette = palette(1 << c.bits);
  s.pixels = c.data;
  const Decoded d = decode_guarded(build(s));
  ASSERT_EQ(d.width, c.width);
  ASSERT_EQ(d.height, c.height);
  for (int y = 0; y < c.height; ++y) {
    for (int x = 0; x < c.width; ++x) {
      const int index = c.rows[y][x];
      EXPECT_EQ(d.at(x, y), index < 0 ? kBlack : palette_colour(index)) << "x " << x << " y " << y;
    }
  }
}

// In rle8_runs_and_literal, {4, 1} fills the bottom row with index 1 and {0, 0} ends that line.
// {0, 3, 2, 3, 4, 0} is a literal of three indices padded to an even length. {1, 5} sets the last
// top pixel, and {0, 1} ends the bitmap. In rle8_delta, {0, 2, 2, 1} moves 2 right and 1 row up,
// from x 1 on the bottom row to x 3 on the middle row.
INSTANTIATE_TEST_SUITE_P(
    Codes, Rle,
    ::testing::Values(RleCase{"rle8_runs_and_literal",
                              8,
                              4,
                              2,
                              {4, 1, 0, 0, 0, 3, 2, 3, 4, 0, 1, 5, 0, 1},
                              {{2, 3, 4, 5}, {1, 1, 1, 1}}},
                      RleCase{"rle8_delta",
                              8,
                              4,
                              3,
                              {1, 1, 0, 2, 2, 1, 1, 2, 0, 1},
                              {{-1, -1, -1, -1}, {-1, -1, -1, 2}, {1, -1, -1, -1}}},
                      RleCase{"rle8_early_end_of_line",
                              8,
                              3,
                              2,
                              {1, 7, 0, 0, 2, 8, 0, 0, 0, 1},
                              {{8, 8, -1}, {7, -1, -1}}},
                      RleCase{
                          "rle8_early_end_of_bitmap", 8, 2, 2, {2, 9, 0, 1}, {{-1, -1}, {9, 9}}},
                      RleCase{"rle8_all_rows_without_end_marker", 8, 1, 1, {1, 3, 0, 0}, {{3}}},
                      RleCase{"rle4_alternating_run", 4, 5, 1, {5, 0x12, 0, 1}, {{1, 2, 1, 2, 1}}},
                      RleCase{"rle4_literal_even_bytes",
                              4,
                              5,
                              1,
                              {0, 3, 0x34, 0x50, 2, 0x67, 0, 1},
                              {{3, 4, 5, 6, 7}}},
                      RleCase{"rle4_literal_padded",
                              4,
                              5,
                              1,
                              {0, 5, 0x12, 0x34, 0x50, 0x00, 0, 1},
                              {{1, 2, 3, 4, 5}}},
                      RleCase{"rle4_delta",
                              4,
                              4,
                              2,
                              {0, 2, 3, 1, 1, 0xF0, 0, 1},
                              {{-1, -1, -1, 15}, {-1, -1, -1, -1}}},
                      // What other encoders write: a delta to the row just below the last
                      // one before the end of the bitmap, and runs that overshoot the right
                      // edge, whose extra pixels are dropped rather than wrapped.
                      RleCase{"rle8_delta_to_just_below_the_last_row",
                              8,
                              2,
                              2,
                              {2, 1, 0, 0, 0, 2, 0, 1, 0, 1},
                              {{-1, -1}, {1, 1}}},
                      RleCase{"rle4_delta_to_just_below_the_last_row",
                              4,
                              3,
                              1,
                              {3, 0x12, 0, 2, 0, 1, 0, 1},
                              {{1, 2, 1}}},
                      RleCase{"delta_far_below_the_last_row", 8, 2, 1, {0, 2, 0, 9}, {{-1, -1}}},
                      RleCase{"rle8_run_overshoots_the_right_edge",
                              8,
                              3,
                              2,
                              {5, 1, 0, 0, 3, 2, 0, 1},
                              {{2, 2, 2}, {1, 1, 1}}},
                      RleCase{"rle8_literal_overshoots_the_right_edge",
                              8,
                              2,
                              2,
                              {0, 3, 1, 2, 3, 0, 0, 0, 1, 3, 0, 1},
                              {{3, -1}, {1, 2}}},
                      RleCase{"rle4_odd_width_run_overshoots_by_one",
                              4,
                              3,
                              2,
                              {4, 0x12, 0, 0, 4, 0x34, 0, 1},
                              {{3, 4, 3}, {1, 2, 1}}},
                      RleCase{"rle4_literal_overshoots_the_right_edge",
                              4,
                              3,
                              1,
                              {0, 4, 0x12, 0x34, 0, 1},
                              {{1, 2, 3}}},
                      RleCase{"run_after_a_delta_past_the_right_edge",
                              8,
                              2,
                              2,
                              {0, 2, 3, 0, 1, 1, 0, 0, 1, 2, 0, 1},
                              {{2, -1}, {-1, -1}}},
                      RleCase{"run_without_end_of_line_stays_on_its_row",
                              8,
                              2,
                              2,
                              {2, 1, 2, 3, 0, 1},
                              {{-1, -1}, {1, 1}}}),
    [](const auto& test) { return std::string(test.param.name); });

// Two colours with a count of 2: indices 0 and 1 decode, and index 2 in the next file is refused.
TEST(Palette, ShortPaletteAcceptsItsIndicesAndRefusesTheNext) {
  Layout s = small_paletted(40);
  s.palette = palette(2);
  s.colours_used = 2;
  s.pixels = pack(8, {{0, 1, 1}, {1, 0, 0}});
  EXPECT_EQ(decode_guarded(build(s)).at(1, 1), palette_colour(1));

  s.pixels = pack(8, {{0, 1, 2}, {1, 0, 0}});
  const ReadError e = refused(build(s));
  EXPECT_EQ(e.fault(), Fault::Palette);
  // The message must mention the offending index 2 and the palette's 2 colours.
  EXPECT_NE(std::string(e.what()).find("番号 2"), std::string::npos) << e.what();
  EXPECT_NE(std::string(e.what()).find("2 色"), std::string::npos) << e.what();
}

// With 12 bytes the header has no colour count. The decoder must take the palette length from the
// pixel offset, which leaves room for only 3 entries.
TEST(Palette, LengthComesFromThePixelOffsetWhenTheHeaderDoesNotSay) {
  // An OS/2 1.x file with room for 3 of its 256 entries.
  Layout s = small_paletted(12);
  s.palette = palette(3);
  s.pixels = pack(8, {{0, 1, 2}, {2, 1, 0}});
  // Row 0 is the second stored row, {2, 1, 0}.
  EXPECT_EQ(decode_guarded(build(s)).at(0, 0), palette_colour(2));
  s.pixels = pack(8, {{0, 1, 2}, {3, 1, 0}});
  EXPECT_EQ(refused(build(s)).fault(), Fault::Palette);
}

// A 1-bit picture can address only 2 entries, so a count of 300, or of 2^32 - 1 with only 2
// entries written, must still decode.
TEST(Palette, OverLongAndAbsurdCountsUseTheAddressableEntries) {
  for (const std::uint32_t used : {300u, 0xFFFFFFFFu}) {
    Layout s;
    s.width = 2;
    s.bits = 1;
    s.colours_used = used;
    s.palette = palette(used == 300 ? 300 : 2);
    s.pixels = pack(1, {{1, 0}});
    const Decoded d = decode_guarded(build(s));
    EXPECT_EQ(d.at(0, 0), palette_colour(1)) << used;
    EXPECT_EQ(d.at(1, 0), palette_colour(0)) << used;
  }
}

// Index 5 in an RLE run lies past the 2-colour palette. It is reported as a palette fault, not as
// bad RLE data.
TEST(Palette, RleIndexPastThePaletteIsRefused) {
  Layout s;
  s.bits = 8;
  s.compression = 1;
  s.palette = palette(2);
  s.colours_used = 2;
  s.pixels = {1, 5, 0, 1};
  EXPECT_EQ(refused(build(s)).fault(), Fault::Palette);
}

// Thirteen bytes are one short of the 14-byte file header, so the stream read itself fails, with
// this exact text.
TEST(Errors, ExactTextsForShortAndForeignFiles) {
  const ReadError short_file = refused(Bytes(13, 'B'));
  EXPECT_EQ(short_file.fault(), Fault::StreamRead);
  EXPECT_STREQ(short_file.what(), "ストリームからの読み込みエラー");

  Bytes foreign = build(Layout{});
  // Changing the second signature byte from 'M' makes a file that is otherwise well built into a
  // foreign one.
  foreign[1] = 'A';
  const ReadError not_bmp = refused(foreign);
  EXPECT_EQ(not_bmp.fault(), Fault::NotBitmap);
  EXPECT_STREQ(not_bmp.what(), "ビットマップイメージが不正です");

  // Fourteen bytes of anything else is not a bitmap either, even before a header.
  EXPECT_EQ(refused(Bytes(14, 0)).fault(), Fault::NotBitmap);
}

// A file that must be refused, the fault expected, and a fragment its Japanese message must
// contain.
struct RefusalCase {
  const char* name;
  Bytes file;
  Fault fault;
  const char* japanese;  // part of what()
};
void PrintTo(const RefusalCase& c, std::ostream* os) {
  *os << c.name;
}

// Starts from a valid 2 x 2 24-bit picture of zeros and edits the layout before building. The
// header can then claim sizes the 16 pixel bytes do not back.
Bytes with(const std::function<void(Layout&)>& change) {
  Layout s;
  s.width = 2;
  s.height = 2;
  s.pixels = pack(24, {{0, 0}, {0, 0}});
  change(s);
  return build(s);
}

// Truncates a built file to size bytes, for example 16, which is the file header plus 2 bytes of
// the info header.
Bytes cut(Bytes b, std::size_t size) {
  b.resize(size);
  return b;
}

class Refusals : public ::testing::TestWithParam<RefusalCase> {};

// Every refusal needs a fault, a Japanese and a separate English text, and has to happen before or
// after allocation as its kind requires.
TEST_P(Refusals, SayWhatIsWrongBeforeAllocating) {
  const RefusalCase& c = GetParam();
  // Starts true so that a path which never records allocation cannot pass for an early refusal.
  bool allocated = true;
  const ReadError e = refused(c.file, &allocated);
  EXPECT_EQ(e.fault(), c.fault) << e.what();
  EXPECT_NE(std::string(e.what()).find(c.japanese), std::string::npos) << e.what();
  EXPECT_FALSE(e.english().empty());
  EXPECT_NE(e.english(), std::string_view(e.what()));
  // Only RLE data can be found wrong after the rows are asked for.
  EXPECT_EQ(allocated, c.fault == Fault::Rle);
}

// Compression 4 and 5 with 0 bits are embedded JPEG and PNG. With a 64-byte OS/2 header, 3 and 4
// mean Huffman and RLE24. 16385 x 16384 is 16384 pixels over the limit of 268435456 (16384^2). A
// height of INT32_MIN is too large, not a dimension fault. Cutting at 58 leaves one of the three
// masks.
INSTANTIATE_TEST_SUITE_P(
    Headers, Refusals,
    ::testing::Values(
        RefusalCase{"no_info_header", cut(build(Layout{}), 16), Fault::Truncated,
                    "途中で切れています"},
        RefusalCase{"info_header_cut", cut(build(Layout{}), 30), Fault::Truncated,
                    "途中で切れています"},
        RefusalCase{"header_size_66", with([](Layout& s) { s.header_size = 66; }),
                    Fault::HeaderSize, "66 バイト"},
        RefusalCase{"header_size_200", with([](Layout& s) { s.header_size = 200; }),
                    Fault::HeaderSize, "ヘッダーのサイズ"},
        RefusalCase{"planes_2", with([](Layout& s) { s.planes = 2; }), Fault::Planes, "プレーン数"},
        RefusalCase{"bits_3", with([](Layout& s) { s.bits = 3; }), Fault::BitDepth,
                    "3 ビット/画素"},
        RefusalCase{"bits_64", with([](Layout& s) { s.bits = 64; }), Fault::BitDepth,
                    "64 ビット/画素"},
        RefusalCase{"jpeg", with([](Layout& s) { s.bits = 0, s.compression = 4; }),
                    Fault::Compression, "JPEG"},
        RefusalCase{"png", with([](Layout& s) { s.bits = 0, s.compression = 5; }),
                    Fault::Compression, "PNG"},
        RefusalCase{"os2_huffman",
                    with([](Layout& s) { s.header_size = 64, s.bits = 1, s.compression = 3; }),
                    Fault::Compression, "ハフマン"},
        RefusalCase{"os2_rle24", with([](Layout& s) { s.header_size = 64, s.compression = 4; }),
                    Fault::Compression, "RLE24"},
        RefusalCase{"unknown_compression", with([](Layout& s) { s.compression = 7; }),
                    Fault::Compression, "対応していない圧縮形式です（7）"},
        RefusalCase{"rle8_on_4_bits", with([](Layout& s) { s.bits = 4, s.compression = 1; }),
                    Fault::Compression, "RLE8"},
        RefusalCase{"bitfields_on_24_bits", with([](Layout& s) { s.compression = 3; }),
                    Fault::Compression, "BITFIELDS"},
        RefusalCase{"rle_top_down", with([](Layout& s) {
                      // The palette is given so that only the negative height can cause the
                      // refusal.
                      s.bits = 8, s.compression = 1, s.height = -2, s.palette = palette(2);
                    }),
                    Fault::Compression, "上から下"},
        RefusalCase{"width_0", with([](Layout& s) { s.width = 0; }), Fault::Dimensions, "幅"},
        RefusalCase{"width_negative", with([](Layout& s) { s.width = -1; }), Fault::Dimensions,
                    "幅"},
        RefusalCase{"height_0", with([](Layout& s) { s.height = 0; }), Fault::Dimensions, "高さ"},
        RefusalCase{"height_int_min", with([](Layout& s) { s.height = INT32_MIN; }),
                    Fault::TooLarge, "大きすぎます"},
        RefusalCase{"both_int_max",
                    with([](Layout& s) { s.width = INT32_MAX, s.height = INT32_MAX; }),
                    Fault::TooLarge, "大きすぎます"},
        RefusalCase{"just_over_the_limit",
                    with([](Layout& s) { s.width = 16385, s.height = 16384; }), Fault::TooLarge,
                    "上限は 268435456 画素"},
        // At the limit the size is fine, and the missing pixels are what is wrong.
        RefusalCase{"at_the_limit_but_cut",
                    with([](Layout& s) { s.width = 16384, s.height = 16384; }), Fault::Truncated,
                    "画素データ"},
        RefusalCase{"masks_missing",
                    cut(with([](Layout& s) { s.bits = 32, s.compression = 3; }), 58),
                    Fault::Truncated, "マスク"},
        RefusalCase{"offset_into_headers", with([](Layout& s) { s.data_offset = 20; }),
                    Fault::PixelOffset, "画素データの位置"},
        RefusalCase{"offset_past_the_end", with([](Layout& s) { s.data_offset = 1000; }),
                    Fault::Truncated, "画素データ"},
        RefusalCase{"pixels_one_byte_short", cut(with([](Layout&) {}), 14 + 40 + 11),
                    Fault::Truncated, "バイトしかありません"},
        RefusalCase{"no_palette", with([](Layout& s) { s.bits = 8; }), Fault::Palette,
                    "パレットがありません"}),
    [](const auto& test) { return std::string(test.param.name); });

// Builds an RLE8 file with a 4-entry palette around raw RLE data, for refusals found only while
// the data is decoded.
Bytes rle8(int width, int height, Bytes data) {
  Layout s;
  s.width = width;
  s.height = height;
  s.bits = 8;
  s.compression = 1;
  s.palette = palette(4);
  s.pixels = std::move(data);
  return build(s);
}

// Each stream ends mid-code: a lone count, a delta without its dy, a literal of 4 with 2 bytes, or
// one row done and then nothing. The last contrasts with rle8_all_rows_without_end_marker, whose
// single row completes the picture.
INSTANTIATE_TEST_SUITE_P(
    RleData, Refusals,
    ::testing::Values(
        RefusalCase{"cut_inside_a_code", rle8(2, 1, {2}), Fault::Rle, "途中で切れています"},
        RefusalCase{"cut_inside_a_delta", rle8(2, 1, {0, 2, 1}), Fault::Rle, "途中で切れています"},
        RefusalCase{"cut_inside_a_literal", rle8(4, 1, {0, 4, 1, 2}), Fault::Rle,
                    "途中で切れています"},
        RefusalCase{"ends_before_the_last_row", rle8(1, 2, {1, 1, 0, 0}), Fault::Rle,
                    "途中で切れています"}),
    [](const auto& test) { return std::string(test.param.name); });

// The allocator answers 2 x 1 for a 2 x 2 file. The mismatch must be an allocation fault of the
// memory kind.
TEST(Decode, AllocatorGivingTheWrongSizeIsRefused) {
  const Bytes file = with([](Layout&) {});
  std::uint8_t pixel[3] = {};
  try {
    decode(file, [&](int, int) { return PixelRows{pixel, 3, 2, 1}; });
    ADD_FAILURE() << "accepted";
  } catch (const ReadError& e) {
    EXPECT_EQ(e.fault(), Fault::Allocation);
    EXPECT_EQ(e.kind(), ErrorKind::Memory);
  }
}

// A caller that reads every format tells refusals apart by the kind they all share.
TEST(Errors, EachFaultHasTheKindEveryReaderShares) {
  // Changing the first signature byte makes the file a non-bitmap, which maps to NotAPicture.
  Bytes foreign = build(Layout{});
  foreign[0] = 'X';
  struct Case {
    const char* name;
    Bytes file;
    ErrorKind kind;
  };
  // Each entry maps a specific fault to the ErrorKind every reader shares, for example RLE data
  // cut short to Corrupt and both kinds of unsupported compression to Unsupported.
  const std::vector<Case> cases = {
      {"shorter_than_a_file_header", Bytes(13, 'B'), ErrorKind::Truncated},
      {"pixels_cut", cut(with([](Layout&) {}), 14 + 40 + 11), ErrorKind::Truncated},
      {"not_a_bitmap", foreign, ErrorKind::NotAPicture},
      {"over_the_limit", with([](Layout& s) { s.width = 16385, s.height = 16384; }),
       ErrorKind::TooLarge},
      {"bits_64", with([](Layout& s) { s.bits = 64; }), ErrorKind::Unsupported},
      {"embedded_png", with([](Layout& s) { s.bits = 0, s.compression = 5; }),
       ErrorKind::Unsupported},
      {"planes_2", with([](Layout& s) { s.planes = 2; }), ErrorKind::Corrupt},
      {"offset_into_headers", with([](Layout& s) { s.data_offset = 20; }), ErrorKind::Corrupt},
      {"rle_cut", rle8(2, 1, {2}), ErrorKind::Corrupt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The base-class reference binds to the temporary ReadError and extends its lifetime, so
    // kind() is checked through chromvale::Error.
    const chromvale::Error& e = refused(c.file);
    EXPECT_EQ(e.kind(), c.kind) << e.english();
  }
}

}  // namespace
}  // namespace chromvale::bmp
