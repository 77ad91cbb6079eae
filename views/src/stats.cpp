// Sorting every pixel into its class in one pass. The measures come from the pass tables
// and the thresholds from the membership test itself, so a pixel lands in class k exactly
// when hue_pass(rows, k) turns it white.
//
// The scalar code is kept free of unpredictable branches: the saturation thresholds
// become one bound on the smallest channel per largest channel, the hue formula is chosen
// by selects, and the hue and its class are read from one table by the formula's index.
// Counts go into one set of counters per lane, so that runs of one class do not queue
// behind a single counter.
//
// On processors with AVX2 the vector code sorts sixteen pixels at once (eight with the
// histogram). It decides each threshold in narrow integer arithmetic, which is exact
// except on a thin set of pixels it can recognise (a luma just below a threshold, a
// saturation or hue exactly on a bound, where the extended-precision measures may come
// out a hair low); a group holding such a pixel is sorted again by the scalar code.
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>

#include "chromvale/colour.h"
#include "chromvale/pass_tables.h"
#include "chromvale/stats.h"

namespace chromvale::views {
namespace {

using colour::PassTables;

constexpr int kFormulaEntries = 256 * 256;
constexpr int kRedFormula = 0;
constexpr int kGreenFormula = 1;
constexpr int kBlueFormula = 2;

// A table entry holds the hue in its low 9 bits and the hue class above them.
constexpr int kHueBits = 9;
constexpr int kHueMask = (1 << kHueBits) - 1;

constexpr int kFirstBandStart18 = colour::kFirstBandStart;
constexpr int kBandWidth36 = colour::kBandWidth;

// Everything a pixel's class needs besides its channels, derived once from the pass
// tables and the membership test.
class ClassTables {
 public:
  static const ClassTables& get() {
    static const ClassTables tables;
    return tables;
  }

  // Hue | class << 9 by formula * 65536 + PassTables::index(range, diff). Two spare
  // entries at the end let a gather read four bytes at the last index.
  std::array<std::uint16_t, 3 * kFormulaEntries + 2> hue_entry{};
  // Saturation falls as the smallest channel rises, so for each largest channel the
  // saturation thresholds are bounds on the smallest: saturation >= 26 exactly when
  // min <= coloured_max_min[max], and saturation <= 24 exactly when min >= white_min_min[max].
  std::array<int, 256> coloured_max_min{};
  std::array<int, 256> white_min_min{};
  // The hue classes of the vector code, which never computes a hue. For a pixel whose
  // largest channel picks formula f, with u = 60 * diff / range (the hue less the
  // formula's offset), v = u + shift[f] puts every class bound at one of kEdges, so the
  // class is base[f] plus the number of edges at or below v, wrapped into 1..10.
  static constexpr int kEdges[4] = {-30, 6, 42, 78};
  std::array<int, 3> shift{};
  std::array<int, 3> base{};
  // Luma >= L exactly when the 2^-56 fixed-point luma sum is >= L << 56.
  static constexpr std::uint64_t kMemberLuma56 = std::uint64_t{colour::kMemberMinLuma} << 56;
  static constexpr std::uint64_t kWhiteLuma56 = std::uint64_t{colour::kWhiteMinFirst} << 56;

 private:
  ClassTables() {
    const PassTables& pass = PassTables::get();
    std::array<int, kHueBins> class_of_hue{};
    for (int h = 0; h < kHueBins; ++h) {
      for (int k = colour::kFirstHueClass; k <= colour::kLastHueClass; ++k) {
        if (colour::Hue_con(h, colour::kMemberMinSaturation, k, colour::kMemberMinLuma) == 255) {
          class_of_hue[static_cast<std::size_t>(h)] = k;
        }
      }
    }
    // Each formula's hues, read back through PassTables::hue from a pixel whose largest
    // channel picks that formula, so the tables cannot disagree with the passes. Entries
    // that no pixel reaches (a tie for the largest channel, which the order of the tests
    // gives to another formula) get the other formula's hue and are never read.
    const auto set = [&](int formula, int i, int h) {
      hue_entry[static_cast<std::size_t>(formula * kFormulaEntries + i)] =
          static_cast<std::uint16_t>(h | class_of_hue[static_cast<std::size_t>(h)] << kHueBits);
    };
    for (int range = 1; range < 256; ++range) {
      for (int diff = -range; diff <= range; ++diff) {
        const int i = PassTables::index(range, diff);
        const int plus = diff > 0 ? diff : 0;
        const int minus = diff > 0 ? 0 : -diff;
        set(kRedFormula, i, pass.hue(range, plus, minus));    // diff = g - b
        set(kGreenFormula, i, pass.hue(minus, range, plus));  // diff = b - r
        set(kBlueFormula, i, pass.hue(plus, minus, range));   // diff = r - g
      }
    }
    // The bounds fall where hue - 18 is a multiple of 36; formula f's hue is its offset
    // plus u, so in u they lie at -(offset - 18) mod 36 plus multiples of 36.
    constexpr int kOffsets[3] = {0, 120, 240};  // red (360 below 0), green, blue
    const auto residue = [](int v) { return ((v % kBandWidth36) + kBandWidth36) % kBandWidth36; };
    for (int f = 0; f < 3; ++f) {
      const int first_bound = residue(kFirstBandStart18 - kOffsets[f]);  // in u, mod 36
      shift[static_cast<std::size_t>(f)] = residue(kEdges[1] - first_bound);
      // The class of a hue just below the lowest edge.
      const int below = kEdges[0] - shift[static_cast<std::size_t>(f)] - 1;
      base[static_cast<std::size_t>(f)] =
          class_of_hue[static_cast<std::size_t>((kOffsets[f] + below + 360) % 360)];
    }
    for (int mx = 0; mx < 256; ++mx) {
      int coloured = -1;
      int white = 256;
      for (int mn = 0; mn <= mx; ++mn) {
        const int sat = pass.saturation(mx, mn);
        if (sat >= colour::kMemberMinSaturation) coloured = mn;
        if (sat <= colour::kWhiteMaxSaturation && white == 256) white = mn;
      }
      coloured_max_min[static_cast<std::size_t>(mx)] = coloured;
      white_min_min[static_cast<std::size_t>(mx)] = white;
    }
  }
};

// Per-lane counters. A picture has at most bmp's 2^28 pixels, and a caller with more
// rows than that still cannot overflow a lane within one call of count_span.
constexpr int kLanes = 8;
struct LaneCounts {
  std::array<std::array<std::uint32_t, 16>, kLanes> classes{};
  std::array<std::array<std::uint32_t, kHueBins + 1>, kLanes> hues{};  // bin 360: no hue
};

struct Sorted {
  int k;        // the class slot
  int hue_bin;  // the hue for a pixel of a hue class, else the spare bin kHueBins
};

inline Sorted sort_pixel(const ClassTables& t, const std::uint8_t* p) {
  const int b = p[0];
  const int g = p[1];
  const int r = p[2];
  const int mx = colour::Max(r, g, b);
  const int mn = colour::Min(r, g, b);
  const int range = mx - mn;
  // The same order of tests as the hue formula: green first, then blue, then red.
  const bool green = mx == g;
  const bool blue = !green && mx == b;
  const int diff = green ? b - r : (blue ? r - g : g - b);
  const int formula = green ? kGreenFormula : (blue ? kBlueFormula : kRedFormula);
  const int entry = t.hue_entry[static_cast<std::size_t>(formula * kFormulaEntries +
                                                         PassTables::index(range, diff))];
  const std::uint64_t luma56 = static_cast<std::uint64_t>(r) * colour::kLumaR56 +
                               static_cast<std::uint64_t>(g) * colour::kLumaG56 +
                               static_cast<std::uint64_t>(b) * colour::kLumaB56;
  const bool coloured = mn <= t.coloured_max_min[static_cast<std::size_t>(mx)] &&
                        luma56 >= ClassTables::kMemberLuma56;
  const bool white =
      mn >= t.white_min_min[static_cast<std::size_t>(mx)] && luma56 >= ClassTables::kWhiteLuma56;
  const int k = coloured ? entry >> kHueBits : (white ? colour::kWhiteClass : kNoClass);
  return {k, coloured ? entry & kHueMask : kHueBins};
}

template <bool with_hues>
inline void add_pixel(const ClassTables& t, const std::uint8_t* p, int lane, LaneCounts& c) {
  const Sorted s = sort_pixel(t, p);
  ++c.classes[static_cast<std::size_t>(lane)][static_cast<std::size_t>(s.k)];
  if constexpr (with_hues)
    ++c.hues[static_cast<std::size_t>(lane)][static_cast<std::size_t>(s.hue_bin)];
}

// Sorts pixels x0 .. width-1 of one row.
template <bool with_hues>
void count_scalar(const ClassTables& t, const std::uint8_t* row, int x0, int width, LaneCounts& c) {
  const std::uint8_t* p = row + static_cast<std::ptrdiff_t>(x0) * 3;
  int x = x0;
  for (; x + 4 <= width; x += 4, p += 12) {
    add_pixel<with_hues>(t, p, 0, c);
    add_pixel<with_hues>(t, p + 3, 1, c);
    add_pixel<with_hues>(t, p + 6, 2, c);
    add_pixel<with_hues>(t, p + 9, 3, c);
  }
  for (; x < width; ++x, p += 3) add_pixel<with_hues>(t, p, 0, c);
}

#if defined(__x86_64__) && defined(__GNUC__)
#define CHROMVALE_STATS_AVX2 1

// The edges of the 16-bit class test lie a band width apart.
static_assert(ClassTables::kEdges[1] - ClassTables::kEdges[0] == colour::kBandWidth &&
              ClassTables::kEdges[2] - ClassTables::kEdges[1] == colour::kBandWidth &&
              ClassTables::kEdges[3] - ClassTables::kEdges[2] == colour::kBandWidth);

// Kept opaque to the compiler, so that it multiplies by these constants instead of
// rebuilding each product from shifts and adds, and keeps them rather than rebuilding
// them inside the loop.
__attribute__((target("avx2"), always_inline)) inline void opaque_one(__m256i& v) {
  __asm__("" : "+x"(v));
}
template <class... V>
__attribute__((target("avx2"), always_inline)) inline void opaque(V&... v) {
  (opaque_one(v), ...);
}

// Adds the byte counters of packed (class k in byte k % 4 of packed[k / 4]) into the lane
// counters and clears them.
__attribute__((target("avx2"))) void unpack_counts(__m256i* packed, LaneCounts& c) {
  alignas(32) std::uint32_t lanes[kLanes];
  for (int j = 0; j < 3; ++j) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), packed[j]);
    for (int lane = 0; lane < kLanes; ++lane) {
      for (int f = 0; f < 4; ++f) {
        c.classes[static_cast<std::size_t>(lane)][static_cast<std::size_t>(4 * j + f)] +=
            (lanes[lane] >> (8 * f)) & 0xFF;
      }
    }
    packed[j] = _mm256_setzero_si256();
  }
}

// Class k of each lane adds 1 to byte k % 4 of packed[k / 4]. A shift of 32 or more, or a
// negative one, gives 0, so only the right word counts. word is 32 in every lane.
__attribute__((target("avx2"), always_inline)) inline void count_packed(__m256i* packed, __m256i k,
                                                                        __m256i one, __m256i word) {
  const __m256i bit = _mm256_slli_epi32(k, 3);
  packed[0] = _mm256_add_epi32(packed[0], _mm256_sllv_epi32(one, bit));
  packed[1] = _mm256_add_epi32(packed[1], _mm256_sllv_epi32(one, _mm256_sub_epi32(bit, word)));
  packed[2] = _mm256_add_epi32(
      packed[2], _mm256_sllv_epi32(one, _mm256_sub_epi32(bit, _mm256_add_epi32(word, word))));
}

// Eight pixels from q as b | g << 8 | r << 16 in 32-bit lanes; reads 28 bytes.
__attribute__((target("avx2"), always_inline)) inline __m256i load_group(const std::uint8_t* q,
                                                                         __m256i spread) {
  const __m256i bytes = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 12)), 1);
  return _mm256_shuffle_epi8(bytes, spread);
}

// The counts and the hue histogram, eight pixels at a time in 32-bit lanes; returns the
// first pixel it did not sort. Each group reads 28 bytes from its first pixel, so the
// last group stops two pixels short of the row's end.
//
// The histogram needs the hue itself, which a gather reads from the hue table by the
// same index as the scalar code. The thresholds are decided in integer arithmetic: luma
// as A = R*wr + G*wg + B*wb with each weight the 2^-56 weight shifted down by 35, whose
// terms each fall short by less than 255 units, so the exact sum lies in [A, A + 765)
// units of 2^-21 and A decides "luma >= L" unless it lies within 765 below L << 21; and
// saturation as 100 * range against 26 * max and 25 * max, where equality is the one case
// in which the extended-precision saturation may come out a hair low. A group with a
// pixel in either case is sorted again by the scalar code.
__attribute__((target("avx2"))) int count_hues_avx2(const ClassTables& t, const std::uint8_t* row,
                                                    int width, LaneCounts& c) {
  constexpr int kLumaShift = 35;
  constexpr int kLumaSlack = 3 * 255;
  constexpr int kLumaR21 = static_cast<int>(colour::kLumaR56 >> kLumaShift);
  constexpr int kLumaG21 = static_cast<int>(colour::kLumaG56 >> kLumaShift);
  constexpr int kLumaB21 = static_cast<int>(colour::kLumaB56 >> kLumaShift);
  constexpr int kMemberLuma21 = colour::kMemberMinLuma << (56 - kLumaShift);
  constexpr int kWhiteLuma21 = colour::kWhiteMinFirst << (56 - kLumaShift);
  static_assert(255LL * (kLumaR21 + kLumaG21 + kLumaB21) < (1LL << 31));

  // Within each 128-bit half: four pixels' blue, green and red bytes, one pixel a lane.
  __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0, 1, 2,
                                    -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  __m256i byte = _mm256_set1_epi32(0xFF);
  __m256i wr = _mm256_set1_epi32(kLumaR21);
  __m256i wg = _mm256_set1_epi32(kLumaG21);
  __m256i wb = _mm256_set1_epi32(kLumaB21);
  __m256i member_sure = _mm256_set1_epi32(kMemberLuma21 - 1);
  __m256i member_unsure = _mm256_set1_epi32(kMemberLuma21 - kLumaSlack);
  __m256i white_sure = _mm256_set1_epi32(kWhiteLuma21 - 1);
  __m256i white_unsure = _mm256_set1_epi32(kWhiteLuma21 - kLumaSlack);
  __m256i sat_scale = _mm256_set1_epi32(100);
  __m256i member_sat = _mm256_set1_epi32(colour::kMemberMinSaturation);
  __m256i white_sat = _mm256_set1_epi32(colour::kWhiteMaxSaturation + 1);
  __m256i one = _mm256_set1_epi32(1);
  __m256i hue_mask = _mm256_set1_epi32(kHueMask);
  __m256i low16 = _mm256_set1_epi32(0xFFFF);
  __m256i no_hue = _mm256_set1_epi32(kHueBins);
  __m256i white_k = _mm256_set1_epi32(colour::kWhiteClass);
  __m256i green_base = _mm256_set1_epi32(kGreenFormula * kFormulaEntries);
  __m256i blue_base = _mm256_set1_epi32(kBlueFormula * kFormulaEntries);
  __m256i word = _mm256_set1_epi32(8 * 4);
  opaque(spread, byte, wr, wg, wb, member_sure, member_unsure, white_sure, white_unsure, sat_scale,
         member_sat, white_sat, one, hue_mask, low16, no_hue, white_k, green_base, blue_base, word);
  const __m256i zero = _mm256_setzero_si256();
  const auto* entries = reinterpret_cast<const int*>(t.hue_entry.data());

  // A lane's byte counter takes one pixel a group, so they are emptied every 255 groups.
  __m256i packed[3] = {zero, zero, zero};
  int packed_groups = 0;
  alignas(32) std::int32_t bins[kLanes];
  int x = 0;
  const std::uint8_t* p = row;
  for (; x + kLanes + 2 <= width; x += kLanes, p += 3 * kLanes) {
    const __m256i bgr = load_group(p, spread);
    const __m256i b = _mm256_and_si256(bgr, byte);
    const __m256i g = _mm256_and_si256(_mm256_srli_epi32(bgr, 8), byte);
    const __m256i r = _mm256_srli_epi32(bgr, 16);
    const __m256i mx = _mm256_max_epi32(_mm256_max_epi32(r, g), b);
    const __m256i mn = _mm256_min_epi32(_mm256_min_epi32(r, g), b);
    const __m256i range = _mm256_sub_epi32(mx, mn);

    const __m256i range100 = _mm256_mullo_epi32(range, sat_scale);
    const __m256i member_edge = _mm256_mullo_epi32(mx, member_sat);
    const __m256i white_edge = _mm256_mullo_epi32(mx, white_sat);
    const __m256i sat_coloured = _mm256_cmpgt_epi32(range100, member_edge);
    const __m256i sat_white = _mm256_cmpgt_epi32(white_edge, range100);

    const __m256i luma =
        _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(r, wr), _mm256_mullo_epi32(g, wg)),
                         _mm256_mullo_epi32(b, wb));
    const __m256i member_lit = _mm256_cmpgt_epi32(luma, member_sure);
    const __m256i white_lit = _mm256_cmpgt_epi32(luma, white_sure);
    __m256i unsure =
        _mm256_or_si256(_mm256_andnot_si256(member_lit, _mm256_cmpgt_epi32(luma, member_unsure)),
                        _mm256_andnot_si256(white_lit, _mm256_cmpgt_epi32(luma, white_unsure)));
    unsure = _mm256_or_si256(unsure, _mm256_cmpeq_epi32(range100, member_edge));
    unsure = _mm256_or_si256(unsure, _mm256_and_si256(_mm256_cmpeq_epi32(range100, white_edge),
                                                      _mm256_cmpgt_epi32(range, zero)));
    if (!_mm256_testz_si256(unsure, unsure)) {
      for (int lane = 0; lane < kLanes; ++lane) add_pixel<true>(t, p + 3 * lane, lane, c);
      continue;
    }
    const __m256i coloured = _mm256_and_si256(sat_coloured, member_lit);
    const __m256i white = _mm256_and_si256(sat_white, white_lit);

    // The formula of the largest channel, green before blue before red.
    const __m256i green = _mm256_cmpeq_epi32(mx, g);
    const __m256i blue = _mm256_andnot_si256(green, _mm256_cmpeq_epi32(mx, b));
    __m256i diff = _mm256_sub_epi32(g, b);
    diff = _mm256_blendv_epi8(diff, _mm256_sub_epi32(r, g), blue);
    diff = _mm256_blendv_epi8(diff, _mm256_sub_epi32(b, r), green);
    const __m256i base =
        _mm256_or_si256(_mm256_and_si256(green, green_base), _mm256_and_si256(blue, blue_base));
    const __m256i index = _mm256_add_epi32(_mm256_add_epi32(base, _mm256_mullo_epi32(range, range)),
                                           _mm256_add_epi32(range, diff));
    const __m256i entry = _mm256_and_si256(_mm256_i32gather_epi32(entries, index, 2), low16);

    __m256i k = _mm256_and_si256(white, white_k);
    k = _mm256_blendv_epi8(k, _mm256_srli_epi32(entry, kHueBits), coloured);
    count_packed(packed, k, one, word);
    if (++packed_groups == 255) {
      unpack_counts(packed, c);
      packed_groups = 0;
    }
    const __m256i bin = _mm256_blendv_epi8(no_hue, _mm256_and_si256(entry, hue_mask), coloured);
    _mm256_store_si256(reinterpret_cast<__m256i*>(bins), bin);
    for (int lane = 0; lane < kLanes; ++lane) {
      ++c.hues[static_cast<std::size_t>(lane)][static_cast<std::size_t>(bins[lane])];
    }
  }
  unpack_counts(packed, c);
  return x;
}

// The counts alone, sixteen pixels at a time in 16-bit lanes; returns the first pixel it
// did not sort. Each pair of groups of eight reads 52 bytes from its first pixel, so the
// last pair stops two pixels short of the row's end.
//
// Luma is tested as A = sum of mulhi(channel << 8, weight >> 40): each of the three terms
// falls short of the exact luma * 256 by less than 2, so A decides "luma >= L" unless it
// lies within 6 below L * 256. The hue class comes from comparing 60 diff + shift range
// with each edge times range, all exact in 16 bits; a pixel exactly on an edge, like one
// with a saturation of exactly 25 or 26, sends its group to the table path.
__attribute__((target("avx2"))) int count_classes_avx2(const ClassTables& t,
                                                       const std::uint8_t* row, int width,
                                                       LaneCounts& c) {
  constexpr int kLuma8Slack = 6;
  const auto luma_weight = [](std::uint64_t w56) {
    return static_cast<short>(static_cast<std::uint16_t>(w56 >> 40));
  };
  // Signed 16-bit compares of unsigned values: flip the top bit of both sides.
  const auto flip = [](int v) {
    return static_cast<short>(static_cast<std::uint16_t>(v ^ 0x8000));
  };
  __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0, 1, 2,
                                    -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  __m256i low16 = _mm256_set1_epi32(0xFFFF);
  __m256i low8 = _mm256_set1_epi16(0xFF);
  __m256i wr = _mm256_set1_epi16(luma_weight(colour::kLumaR56));
  __m256i wg = _mm256_set1_epi16(luma_weight(colour::kLumaG56));
  __m256i wb = _mm256_set1_epi16(luma_weight(colour::kLumaB56));
  __m256i top = _mm256_set1_epi16(flip(0));
  __m256i member_sure = _mm256_set1_epi16(flip(colour::kMemberMinLuma * 256 - 1));
  __m256i member_unsure = _mm256_set1_epi16(flip(colour::kMemberMinLuma * 256 - kLuma8Slack));
  __m256i white_sure = _mm256_set1_epi16(flip(colour::kWhiteMinFirst * 256 - 1));
  __m256i white_unsure = _mm256_set1_epi16(flip(colour::kWhiteMinFirst * 256 - kLuma8Slack));
  __m256i sat_scale = _mm256_set1_epi16(100);
  __m256i member_sat = _mm256_set1_epi16(colour::kMemberMinSaturation);
  __m256i white_sat = _mm256_set1_epi16(colour::kWhiteMaxSaturation + 1);
  __m256i sixty = _mm256_set1_epi16(60);
  __m256i shift_red = _mm256_set1_epi16(static_cast<short>(t.shift[kRedFormula]));
  __m256i shift_green = _mm256_set1_epi16(static_cast<short>(t.shift[kGreenFormula]));
  __m256i shift_blue = _mm256_set1_epi16(static_cast<short>(t.shift[kBlueFormula]));
  __m256i base_red = _mm256_set1_epi16(static_cast<short>(t.base[kRedFormula]));
  __m256i base_green = _mm256_set1_epi16(static_cast<short>(t.base[kGreenFormula]));
  __m256i base_blue = _mm256_set1_epi16(static_cast<short>(t.base[kBlueFormula]));
  __m256i edge0 = _mm256_set1_epi16(static_cast<short>(ClassTables::kEdges[0]));
  __m256i edge1 = _mm256_set1_epi16(static_cast<short>(ClassTables::kEdges[1]));
  __m256i edge2 = _mm256_set1_epi16(static_cast<short>(ClassTables::kEdges[2]));
  __m256i edge3 = _mm256_set1_epi16(static_cast<short>(ClassTables::kEdges[3]));
  __m256i last_band = _mm256_set1_epi16(colour::kLastHueClass);
  __m256i one = _mm256_set1_epi16(1);
  __m256i white_k = _mm256_set1_epi16(colour::kWhiteClass);
  __m256i one32 = _mm256_set1_epi32(1);
  __m256i word = _mm256_set1_epi32(8 * 4);
  opaque(spread, low16, low8, wr, wg, wb, top, member_sure, member_unsure, white_sure, white_unsure,
         sat_scale, member_sat, white_sat, sixty, shift_red, shift_green, shift_blue, base_red,
         base_green, base_blue, edge0, edge1, edge2, edge3, last_band, one, white_k, one32, word);
  const __m256i zero = _mm256_setzero_si256();

  // Each iteration adds two to a lane's byte at most, so the bytes are emptied every 127.
  __m256i packed[3] = {zero, zero, zero};
  int packed_rounds = 0;
  int x = 0;
  const std::uint8_t* p = row;
  for (; x + 2 * kLanes + 2 <= width; x += 2 * kLanes, p += 6 * kLanes) {
    const __m256i first = load_group(p, spread);
    const __m256i second = load_group(p + 3 * kLanes, spread);
    // Sixteen pixels in 16-bit lanes, in an order of their own, which counts do not mind.
    const __m256i bg =
        _mm256_packus_epi32(_mm256_and_si256(first, low16), _mm256_and_si256(second, low16));
    const __m256i r =
        _mm256_packus_epi32(_mm256_srli_epi32(first, 16), _mm256_srli_epi32(second, 16));
    const __m256i b = _mm256_and_si256(bg, low8);
    const __m256i g = _mm256_srli_epi16(bg, 8);
    const __m256i mx = _mm256_max_epi16(_mm256_max_epi16(r, g), b);
    const __m256i mn = _mm256_min_epi16(_mm256_min_epi16(r, g), b);
    const __m256i range = _mm256_sub_epi16(mx, mn);

    const __m256i range100 = _mm256_mullo_epi16(range, sat_scale);
    const __m256i member_edge = _mm256_mullo_epi16(mx, member_sat);
    const __m256i white_edge = _mm256_mullo_epi16(mx, white_sat);
    const __m256i sat_coloured = _mm256_cmpgt_epi16(range100, member_edge);
    const __m256i sat_white = _mm256_cmpgt_epi16(white_edge, range100);

    const __m256i luma = _mm256_xor_si256(
        _mm256_add_epi16(_mm256_add_epi16(_mm256_mulhi_epu16(_mm256_slli_epi16(r, 8), wr),
                                          _mm256_mulhi_epu16(_mm256_slli_epi16(g, 8), wg)),
                         _mm256_mulhi_epu16(_mm256_slli_epi16(b, 8), wb)),
        top);
    const __m256i member_lit = _mm256_cmpgt_epi16(luma, member_sure);
    const __m256i white_lit = _mm256_cmpgt_epi16(luma, white_sure);
    __m256i unsure =
        _mm256_or_si256(_mm256_andnot_si256(member_lit, _mm256_cmpgt_epi16(luma, member_unsure)),
                        _mm256_andnot_si256(white_lit, _mm256_cmpgt_epi16(luma, white_unsure)));
    unsure = _mm256_or_si256(unsure, _mm256_cmpeq_epi16(range100, member_edge));
    unsure = _mm256_or_si256(unsure, _mm256_and_si256(_mm256_cmpeq_epi16(range100, white_edge),
                                                      _mm256_cmpgt_epi16(range, zero)));
    const __m256i coloured = _mm256_and_si256(sat_coloured, member_lit);
    const __m256i white = _mm256_and_si256(sat_white, white_lit);

    const __m256i green = _mm256_cmpeq_epi16(mx, g);
    const __m256i blue = _mm256_andnot_si256(green, _mm256_cmpeq_epi16(mx, b));
    __m256i diff = _mm256_sub_epi16(g, b);
    diff = _mm256_blendv_epi8(diff, _mm256_sub_epi16(r, g), blue);
    diff = _mm256_blendv_epi8(diff, _mm256_sub_epi16(b, r), green);
    __m256i shift = _mm256_blendv_epi8(shift_red, shift_blue, blue);
    shift = _mm256_blendv_epi8(shift, shift_green, green);
    __m256i band = _mm256_blendv_epi8(base_red, base_blue, blue);
    band = _mm256_blendv_epi8(band, base_green, green);
    const __m256i v =
        _mm256_add_epi16(_mm256_mullo_epi16(diff, sixty), _mm256_mullo_epi16(shift, range));
    __m256i on_edge = zero;
    for (const __m256i edge : {edge0, edge1, edge2, edge3}) {
      const __m256i at = _mm256_mullo_epi16(edge, range);
      // v >= at adds one: the mask is -1.
      band = _mm256_sub_epi16(band, _mm256_cmpgt_epi16(_mm256_add_epi16(v, one), at));
      on_edge = _mm256_or_si256(on_edge, _mm256_cmpeq_epi16(v, at));
    }
    unsure = _mm256_or_si256(unsure, _mm256_and_si256(on_edge, coloured));
    if (!_mm256_testz_si256(unsure, unsure)) {
      for (int lane = 0; lane < 2 * kLanes; ++lane) {
        add_pixel<false>(t, p + 3 * lane, lane % kLanes, c);
      }
      continue;
    }
    band = _mm256_sub_epi16(band, _mm256_and_si256(_mm256_cmpgt_epi16(band, last_band), last_band));
    __m256i k = _mm256_and_si256(white, white_k);
    k = _mm256_blendv_epi8(k, band, coloured);
    count_packed(packed, _mm256_cvtepu16_epi32(_mm256_castsi256_si128(k)), one32, word);
    count_packed(packed, _mm256_cvtepu16_epi32(_mm256_extracti128_si256(k, 1)), one32, word);
    if (++packed_rounds == 127) {
      unpack_counts(packed, c);
      packed_rounds = 0;
    }
  }
  unpack_counts(packed, c);
  return x;
}

bool has_avx2() {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
}
#endif

template <bool with_hues>
ClassCounts count_rows(const PixelRows& rows, HueHistogram* hues, bool allow_simd) {
  const ClassTables& t = ClassTables::get();
  const auto counts = std::make_unique<LaneCounts>();
  ClassCounts total{};
  const auto flush = [&] {
    for (const auto& lane : counts->classes) {
      for (int k = 0; k < kClassSlots; ++k) {
        total[static_cast<std::size_t>(k)] += lane[static_cast<std::size_t>(k)];
      }
    }
    if constexpr (with_hues) {
      for (const auto& lane : counts->hues) {
        for (int h = 0; h < kHueBins; ++h) {
          (*hues)[static_cast<std::size_t>(h)] += lane[static_cast<std::size_t>(h)];
        }
      }
    }
    *counts = LaneCounts{};
  };
  // Each lane's 32-bit counters take at most width pixels per row; empty them well
  // before they could wrap.
  const std::int64_t rows_per_flush =
      std::max<std::int64_t>(1, (std::int64_t{1} << 30) / std::max(rows.width, 1));
  for (int y = 0; y < rows.height; ++y) {
    int x = 0;
#ifdef CHROMVALE_STATS_AVX2
    if (allow_simd && has_avx2()) {
      if constexpr (with_hues) {
        x = count_hues_avx2(t, rows.row(y), rows.width, *counts);
      } else {
        x = count_classes_avx2(t, rows.row(y), rows.width, *counts);
      }
    }
#else
    (void)allow_simd;
#endif
    count_scalar<with_hues>(t, rows.row(y), x, rows.width, *counts);
    if ((y + 1) % rows_per_flush == 0) flush();
  }
  flush();
  return total;
}

}  // namespace

int pixel_class(int r, int g, int b) {
  const colour::Measures m = colour::measure(r, g, b, colour::Variant::Pass);
  if (m.luma < colour::kMemberMinLuma) return kNoClass;
  if (m.saturation >= colour::kMemberMinSaturation) {
    for (int k = colour::kFirstHueClass; k <= colour::kLastHueClass; ++k) {
      if (colour::Hue_con(m.hue, m.saturation, k, m.luma) == 255) return k;
    }
    return kNoClass;
  }
  return colour::Hue_con(m.luma, m.saturation, colour::kWhiteClass, m.luma) == 255
             ? colour::kWhiteClass
             : kNoClass;
}

ClassCounts class_counts(const PixelRows& rows, CountOptions options) {
  if (rows.empty()) return {};
  return count_rows<false>(rows, nullptr, !options.portable);
}

ClassCounts class_counts(const PixelRows& rows, HueHistogram& hues, CountOptions options) {
  if (rows.empty()) return {};
  return count_rows<true>(rows, &hues, !options.portable);
}

}  // namespace chromvale::views
