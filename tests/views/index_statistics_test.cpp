// SPDX-License-Identifier: MIT
// The statistics of an index over a row: the exact sum against integer arithmetic and
// rounding's edge cases; the exact method's quantiles against np.quantile's values (taken
// from NumPy 1.24 for the data sets below) bit for bit and against a plain sort and
// interpolation; its mean and deviation against Python's math.fsum; merging parts against
// the whole; the plain state's round trip; and the bounded method against the exact one,
// within its stated bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include "chromvale/index_statistics.h"

namespace {

namespace cv = chromvale::views;

// Shorthand for the non-finite and extreme doubles the cases feed in; kMax + kMax is past the
// largest double and rounds to kInf.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kMax = std::numeric_limits<double>::max();

// Compares bit patterns, which is stricter than ==: 0.0 and -0.0 differ here, and a NaN matches
// only a NaN with the same bits, so a wrong sign of zero counts as a failure.
bool same_bits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// How far apart a and b are, in units in the last place of the larger.
double ulps(double a, double b) {
  if (a == b) return 0;
  // The floor at the smallest normal keeps ilogb away from zero, where it has no finite result,
  // and measures subnormal differences against the spacing of the smallest normals.
  const double larger = std::max({std::fabs(a), std::fabs(b), std::numeric_limits<double>::min()});
  // ldexp(1, ilogb(larger) - 52) is the spacing of doubles at larger: for larger = 3.0, ilogb
  // gives 1 and one unit is 2^-51, so 3.0 and the next double up are 1 apart.
  return std::fabs(a - b) / std::ldexp(1.0, std::ilogb(larger) - 52);
}

// ---- ExactSum -------------------------------------------------------------------------

double exact_sum(const std::vector<double>& values) {
  // Adds the values in the order given and rounds only at value(), so any difference from the
  // expected sum comes from the accumulator alone.
  cv::ExactSum sum;
  for (const double x : values) sum.add(x);
  return sum.value();
}

struct SumCase {
  std::vector<double> values;
  double sum;
};

TEST(ExactSum, RoundsTheExactSumOnceToNearestTiesToEven) {
  // At 2^53 doubles are 2 apart, so 2^53 + 1 lies exactly halfway between 2^53 and 2^53 + 2; the
  // cases below sit on such ties, just above them and just below them.
  const double two53 = 0x1p53;
  // Each expected sum is the exact real sum rounded once, to nearest with ties to even: 2^53 + 2 +
  // 1 = 2^53 + 3 is a tie between 2^53 + 2 and 2^53 + 4, and the even significand gives 2^53 + 4.
  // kMax + kMax - kMax comes back to kMax because nothing is rounded before the end.
  const std::vector<SumCase> cases = {
      {{}, 0.0},
      {{1.5}, 1.5},
      {{1e300, 1, -1e300}, 1},  // what a running sum loses
      {{two53, 1}, two53},      // a tie: to the even neighbour
      {{two53 + 2, 1}, two53 + 4},
      {{two53, 1, 0x1p-60}, two53 + 2},  // just above the tie
      {{two53, 1, -0x1p-60}, two53},     // just below it
      {{two53, 1, 1}, two53 + 2},
      {{-1, 0x1p-60}, -1},
      {{-1, 0x1p-54, 0x1p-100}, -1 + 0x1p-53},
      {{0.1, 0.2, 0.3, -0.6}, 0x1p-55},  // as Python's math.fsum gives it
      {{5e-324, 5e-324}, 1e-323},        // the smallest subnormals
      {{0x1p-1022, -5e-324}, 0x1p-1022 - 5e-324},
      {{kMax, kMax}, kInf},
      {{kMax, kMax, -kMax}, kMax},
      {{-kMax, -kMax}, -kInf},
      {{1, -1}, 0},
  };
  for (const SumCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.values.size() << " values summing to " << c.sum);
    EXPECT_TRUE(same_bits(exact_sum(c.values), c.sum)) << exact_sum(c.values);
  }
}

TEST(ExactSum, IsTheIntegerSumOfMultiplesOfAPowerOfTwoInAnyOrder) {
  std::mt19937_64 rng(1);
  // Scale 0 keeps the values whole, 30 and 70 turn them into fractions, and 1000 and -900 carry
  // them near the bottom and top of the normal exponents without leaving that range.
  for (const int scale : {0, 30, 70, 1000, -900}) {
    // __extension__ silences the pedantic warning on the GCC and Clang 128-bit integer type.
    __extension__ using Int128 = __int128;
    std::vector<double> values;
    Int128 total = 0;
    for (int i = 0; i < 20000; ++i) {
      // Whole numbers up to 2^52 times 2^-scale: each sum exact in 128 bits.
      const auto whole = static_cast<std::int64_t>(rng() >> 12) * ((rng() & 1) != 0 ? 1 : -1);
      // ldexp moves only the exponent, so each value is exactly whole times 2^-scale; even at
      // scale 1000 the smallest nonzero value, 2^-1000, is still normal.
      values.push_back(std::ldexp(static_cast<double>(whole), -scale));
      total += whole;
    }
    // The 128-bit total converts to double with one rounding, to nearest.
    const double expected = std::ldexp(static_cast<double>(total), -scale);
    EXPECT_TRUE(same_bits(exact_sum(values), expected)) << scale;
    // Shuffling changes the order of the additions, and an exact accumulator must still give the
    // same bits.
    std::ranges::shuffle(values, rng);
    EXPECT_TRUE(same_bits(exact_sum(values), expected)) << scale;
    // In parts, merged; and through the limbs that travel.
    cv::ExactSum a;
    cv::ExactSum b;
    // Every third value goes to a and the rest to b, interleaved, so neither part holds a
    // contiguous run.
    for (std::size_t i = 0; i < values.size(); ++i) (i % 3 == 0 ? a : b).add(values[i]);
    // b's limbs are rebuilt into a fresh sum, which is added whole to a; the result must match the
    // single sum bit for bit.
    a.add(cv::ExactSum::from_limbs(b.limbs()));
    EXPECT_TRUE(same_bits(a.value(), expected)) << scale;
  }
}

TEST(ExactSum, SplitsIntoTheNearestDoubleAndWhatIsLeft) {
  cv::ExactSum sum;
  for (const double x : {1.0, 0x1p-80, 0x1p-200}) sum.add(x);
  // The nearest double to 1 + 2^-80 + 2^-200 is 1, which leaves 2^-80 + 2^-200 as the rest.
  const auto [hi, lo] = sum.split();
  EXPECT_EQ(hi, 1.0);
  // The right side is itself a double addition, which rounds 2^-80 + 2^-200 to 2^-80, so lo is
  // checked against that rounded value.
  EXPECT_EQ(lo, 0x1p-80 + 0x1p-200);
  // A vector of three zero limbs is refused with invalid_argument.
  EXPECT_THROW(cv::ExactSum::from_limbs(std::vector<std::int64_t>(3)), std::invalid_argument);
}

// ---- The exact method -----------------------------------------------------------------

std::vector<double> data_set(int kind, int n) {
  std::vector<double> out;
  for (std::int64_t i = 0; i < n; ++i) {
    // 1009 is prime and 7919 is not a multiple of it, so i * 7919 mod 1009 steps through every
    // residue once in each run of 1009 indices: the values spread over [-0.5, 0.5) with few
    // repeats.
    if (kind == 0) out.push_back(static_cast<double>((i * 7919) % 1009) / 1009.0 - 0.5);
    // Only eleven levels, the products of 0 to 10 with 0.1, so the larger sets are mostly ties.
    if (kind == 1) out.push_back(static_cast<double>((i * 37) % 11) * 0.1);
    // Thousandths on an offset of 1e6 keep the spread tiny against the mean, which strains the
    // deviation's cancellation.
    if (kind == 2) out.push_back(1e6 + static_cast<double>((i * 7919) % 1009) * 0.001);
  }
  return out;
}

// What NumPy 1.24 gives for data_set(kind, n): np.quantile(a, kIndexQuantiles), then
// math.fsum(a) / n and sqrt(math.fsum(d * d) / n) with d = a - that mean, then np.mean(a)
// and np.std(a).
struct NumpyCase {
  int kind;
  int n;
  // The seven quantiles, in the order of cv::kIndexQuantiles, as the test indexes them.
  std::array<double, 7> quantiles;
  // The correctly rounded sum divided by n; the exact method must match it and the deviation after
  // it bit for bit.
  double fsum_mean;
  double fsum_deviation;
  // NumPy's own mean and deviation, from pairwise sums, are checked only within a bound.
  double numpy_mean;
  double numpy_deviation;
};

// One data set a case, as NumPy printed them.
// clang-format off
const std::vector<NumpyCase> kNumpy = {
    {0, 1, {-0x1.0000000000000p-1, -0x1.0000000000000p-1, -0x1.0000000000000p-1,
            -0x1.0000000000000p-1, -0x1.0000000000000p-1, -0x1.0000000000000p-1, -0x1.0000000000000p-1},
     -0x1.0000000000000p-1, 0x0.0p+0, -0x1.0000000000000p-1, 0x0.0p+0},
    {0, 2, {-0x1.d49050609d81ep-2, -0x1.a920a0c13b03bp-2, -0x1.26d191e313894p-2,
            -0x1.368c8f189c4a0p-4, 0x1.171694ad8ac88p-3, 0x1.0dda5934ecdecp-2, 0x1.394a08d44f5cdp-2},
     -0x1.368c8f189c4a0p-4, 0x1.b25cdc39d8ed8p-2, -0x1.368c8f189c4a0p-4, 0x1.b25cdc39d8ed8p-2},
    {0, 3, {-0x1.b8a7a7e8dc6ddp-2, -0x1.714f4fd1b8dbap-2, -0x1.368c8f189c4a2p-3,
            0x1.92e6e1cec76bcp-3, 0x1.171694ad8ac87p-2, 0x1.45abaa246f06cp-2, 0x1.5532b14c1070ep-2},
     0x1.ec8c63cb90b40p-7, 0x1.7a45984fec088p-2, 0x1.ec8c63cb90b40p-7, 0x1.7a45984fec088p-2},
    {0, 5, {-0x1.af6b6c703e840p-2, -0x1.5ed6d8e07d081p-2, -0x1.b46478c4e250cp-4,
            0x1.71694ad8ac870p-5, 0x1.92e6e1cec76bcp-3, 0x1.269d9bd52c329p-2, 0x1.45abaa246f06cp-2},
     -0x1.acadf2b48b71ap-9, 0x1.29faaf2599bedp-2, -0x1.acadf2b48b71ap-9, 0x1.29faaf2599bedp-2},
    {0, 10, {-0x1.d670f46139640p-2, -0x1.ace1e8c272c80p-2, -0x1.c31ba7b4e6600p-3,
            0x1.71694ad8ac870p-4, 0x1.0eb72ef0040f3p-2, 0x1.6df5f3ec4fc4cp-2, 0x1.9784ff8b1660ap-2},
     0x1.2108ad56d261bp-6, 0x1.3b443b7864be4p-2, 0x1.2108ad56d261bp-6, 0x1.3b443b7864be4p-2},
    {0, 21, {-0x1.e291a21ff7e19p-2, -0x1.a3a5ad49d4de4p-2, -0x1.085f65bd86b94p-2,
            -0x1.0becb7b0d7270p-6, 0x1.cdc39d8ed7a8cp-3, 0x1.82281653b9f96p-2, 0x1.c1140b29dcfccp-2},
     -0x1.0becb7b0d726ep-6, 0x1.3589d4007765ep-2, -0x1.0becb7b0d726ep-6, 0x1.3589d4007765ep-2},
    {0, 100, {-0x1.c9667363e9e04p-2, -0x1.90775927ef5b3p-2, -0x1.f0c6e9ed39980p-3,
            0x1.a62f30f7a09c0p-8, 0x1.0144c1d6e5de0p-2, 0x1.9bef27397dff0p-2, 0x1.d697eceba6e51p-2},
     0x1.09a6c0aeb8284p-8, 0x1.2a94090a4882ep-2, 0x1.09a6c0aeb8288p-8, 0x1.2a94090a4882fp-2},
    {0, 1000, {-0x1.cd4eb3ef8f25ap-2, -0x1.999999999999ap-2, -0x1.fefc31ba7b4e6p-3,
            0x1.03ce4584b1900p-10, 0x1.fefc31ba7b4e5p-3, 0x1.9895cb5414e80p-2, 0x1.cc4ae5aa0a740p-2},
     0x1.71f6a06f21c42p-13, 0x1.27b0c2f0890cep-2, 0x1.71f6a06f21c4ap-13, 0x1.27b0c2f0890cep-2},
    {0, 4097, {-0x1.cd41b66c154ffp-2, -0x1.9a836cd82a9fep-2, -0x1.0040f391612c6p-2,
            -0x1.03ce4584b1a00p-11, 0x1.fe7a4a97b8f58p-3, 0x1.997f9e92a5ee4p-2, 0x1.cc3de826909e6p-2},
     -0x1.fdf8fdadcc56ap-12, 0x1.27aeef3c2b0aap-2, -0x1.fdf8fdadcc570p-12, 0x1.27aeef3c2b0a9p-2},
    {1, 1, {0x0.0p+0, 0x0.0p+0, 0x0.0p+0,
            0x0.0p+0, 0x0.0p+0, 0x0.0p+0, 0x0.0p+0},
     0x0.0p+0, 0x0.0p+0, 0x0.0p+0, 0x0.0p+0},
    {1, 2, {0x1.47ae147ae147cp-6, 0x1.47ae147ae147cp-5, 0x1.999999999999ap-4,
            0x1.999999999999ap-3, 0x1.3333333333334p-2, 0x1.70a3d70a3d70bp-2, 0x1.851eb851eb852p-2},
     0x1.999999999999ap-3, 0x1.999999999999ap-3, 0x1.999999999999ap-3, 0x1.999999999999ap-3},
    {1, 3, {0x1.47ae147ae147cp-5, 0x1.47ae147ae147cp-4, 0x1.999999999999ap-3,
            0x1.999999999999ap-2, 0x1.3333333333334p-1, 0x1.70a3d70a3d70bp-1, 0x1.851eb851eb852p-1},
     0x1.999999999999bp-2, 0x1.4e6fdf33cf032p-2, 0x1.999999999999bp-2, 0x1.4e6fdf33cf032p-2},
    {1, 5, {0x1.47ae147ae147cp-6, 0x1.47ae147ae147cp-5, 0x1.999999999999ap-4,
            0x1.999999999999ap-2, 0x1.0000000000000p-1, 0x1.5c28f5c28f5c3p-1, 0x1.7ae147ae147aep-1},
     0x1.70a3d70a3d70ap-2, 0x1.25f17bf92e9a9p-2, 0x1.70a3d70a3d70bp-2, 0x1.25f17bf92e9a9p-2},
    {1, 10, {0x1.70a3d70a3d70bp-5, 0x1.70a3d70a3d70bp-4, 0x1.ccccccccccccep-3,
            0x1.ccccccccccccdp-2, 0x1.8000000000000p-1, 0x1.d1eb851eb851fp-1, 0x1.e8f5c28f5c28ep-1},
     0x1.eb851eb851eb8p-2, 0x1.4cc2b7897f5d2p-2, 0x1.eb851eb851eb8p-2, 0x1.4cc2b7897f5d2p-2},
    {1, 21, {0x0.0p+0, 0x1.999999999999ap-4, 0x1.999999999999ap-3,
            0x1.0000000000000p-1, 0x1.999999999999ap-1, 0x1.ccccccccccccdp-1, 0x1.0000000000000p+0},
     0x1.f63f63f63f640p-2, 0x1.48440a2cf2e01p-2, 0x1.f63f63f63f640p-2, 0x1.48440a2cf2e01p-2},
    {1, 100, {0x0.0p+0, 0x1.70a3d70a3d70dp-4, 0x1.999999999999ap-3,
            0x1.0000000000000p-1, 0x1.999999999999ap-1, 0x1.ccccccccccccdp-1, 0x1.0000000000000p+0},
     0x1.fae147ae147aep-2, 0x1.4632572a418aep-2, 0x1.fae147ae147aep-2, 0x1.4632572a418aep-2},
    {1, 1000, {0x0.0p+0, 0x1.999999999999ap-4, 0x1.999999999999ap-3,
            0x1.0000000000000p-1, 0x1.999999999999ap-1, 0x1.ccccccccccccdp-1, 0x1.0000000000000p+0},
     0x1.ffcb923a29c78p-2, 0x1.43ea0f7363724p-2, 0x1.ffcb923a29c78p-2, 0x1.43ea0f7363723p-2},
    {1, 4097, {0x0.0p+0, 0x1.999999999999ap-4, 0x1.999999999999ap-3,
            0x1.0000000000000p-1, 0x1.999999999999ap-1, 0x1.ccccccccccccdp-1, 0x1.0000000000000p+0},
     0x1.ffd335ffd3361p-2, 0x1.43d23608bd7d2p-2, 0x1.ffd335ffd3361p-2, 0x1.43d23608bd7d2p-2},
    {2, 1, {0x1.e848000000000p+19, 0x1.e848000000000p+19, 0x1.e848000000000p+19,
            0x1.e848000000000p+19, 0x1.e848000000000p+19, 0x1.e848000000000p+19, 0x1.e848000000000p+19},
     0x1.e848000000000p+19, 0x0.0p+0, 0x1.e848000000000p+19, 0x0.0p+0},
    {2, 2, {0x1.e848015e9e1b1p+19, 0x1.e84802bd3c361p+19, 0x1.e84806d916873p+19,
            0x1.e8480db22d0e6p+19, 0x1.e848148b43958p+19, 0x1.e84818a71de6ap+19, 0x1.e8481a05bc01ap+19},
     0x1.e8480db22d0e6p+19, 0x1.b645a1cb00000p-2, 0x1.e8480db22d0e6p+19, 0x1.b645a1cb00000p-2},
    {2, 3, {0x1.e848023fe5c92p+19, 0x1.e848047fcb924p+19, 0x1.e8480b3f7ced9p+19,
            0x1.e848167ef9db2p+19, 0x1.e84818f1a9fbep+19, 0x1.e8481a69ad42cp+19, 0x1.e8481ae703afcp+19},
     0x1.e84810a11bfd4p+19, 0x1.7dad2221a0f7ap-2, 0x1.e84810a11bfd5p+19, 0x1.7dad2221a0f7ap-2},
    {2, 5, {0x1.e848028a71de7p+19, 0x1.e8480514e3bcdp+19, 0x1.e8480cb439581p+19,
            0x1.e84811999999ap+19, 0x1.e848167ef9db2p+19, 0x1.e848196f0068ep+19, 0x1.e8481a69ad42cp+19},
     0x1.e8481009d4952p+19, 0x1.2ca93a739bc40p-2, 0x1.e8481009d4952p+19, 0x1.2ca93a739bc3fp-2},
    {2, 10, {0x1.e848014f765fep+19, 0x1.e848029eecbfbp+19, 0x1.e84809083126ep+19,
            0x1.e848130e56042p+19, 0x1.e84818ae147aep+19, 0x1.e8481baee6320p+19, 0x1.e8481cfe5c91dp+19},
     0x1.e84810b6ae7d5p+19, 0x1.3e1a9b3cf3342p-2, 0x1.e84810b6ae7d6p+19, 0x1.3e1a9b3cf3341p-2},
    {2, 21, {0x1.e84800ed91687p+19, 0x1.e84802e978d50p+19, 0x1.e84807ced9168p+19,
            0x1.e8480f9db22d1p+19, 0x1.e848176c8b439p+19, 0x1.e8481c51eb852p+19, 0x1.e8481e4dd2f1bp+19},
     0x1.e8480f9db22d1p+19, 0x1.3853012c97979p-2, 0x1.e8480f9db22d2p+19, 0x1.3853012c97979p-2},
    {2, 100, {0x1.e84801b8bac71p+19, 0x1.e84803844d013p+19, 0x1.e848084fdf3b6p+19,
            0x1.e848105a1cac0p+19, 0x1.e848184189375p+19, 0x1.e8481d21ff2e5p+19, 0x1.e8481efb7e910p+19},
     0x1.e84810465e892p+19, 0x1.2d43f5aa6394ap-2, 0x1.e84810465e892p+19, 0x1.2d43f5aa6394ap-2},
    {2, 1000, {0x1.e848019930be1p+19, 0x1.e848033a92a31p+19, 0x1.e8480816872b0p+19,
            0x1.e848102d0e560p+19, 0x1.e848183333334p+19, 0x1.e8481d06f6945p+19, 0x1.e8481ea858794p+19},
     0x1.e8481026527a2p+19, 0x1.2a5a08472eb2bp-2, 0x1.e8481026527a2p+19, 0x1.2a5a08472eb2bp-2},
    {2, 4097, {0x1.e84801999999ap+19, 0x1.e848033333333p+19, 0x1.e8480810624ddp+19,
            0x1.e8481020c49bap+19, 0x1.e848183126e98p+19, 0x1.e8481d0e56042p+19, 0x1.e8481ea7ef9dbp+19},
     0x1.e8481020d80f3p+19, 0x1.2a58305d38afap-2, 0x1.e8481020d80f2p+19, 0x1.2a58305d38afap-2},
};
// clang-format on

cv::IndexSummary summary_of(const std::vector<double>& values,
                            std::size_t budget = cv::IndexStatistics::kNoBudget) {
  // The default kNoBudget keeps every value, so the summary uses the exact method; a finite budget
  // can switch it to the histogram.
  cv::IndexStatistics s(budget);
  s.add(values.data(), values.size());
  return s.summary();
}

TEST(IndexStatistics, QuantilesAreNumpysToTheBitAndTheSumsExact) {
  for (const NumpyCase& c : kNumpy) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " n " << c.n);
    std::vector<double> values = data_set(c.kind, c.n);
    // The sum of magnitudes scales the error bound on NumPy's mean below.
    double magnitudes = 0;
    for (const double x : values) magnitudes += std::fabs(x);
    // Two passes, the second over the reversed values, each against the same expected bits.
    for (int order = 0; order < 2; ++order) {
      const cv::IndexSummary s = summary_of(values);
      EXPECT_EQ(s.count, c.n);
      EXPECT_EQ(s.method, cv::QuantileMethod::Exact);
      // The exact method reports no quantile error.
      EXPECT_EQ(s.quantile_bound, 0.0);
      for (std::size_t i = 0; i < c.quantiles.size(); ++i) {
        EXPECT_TRUE(same_bits(s.quantiles[i], c.quantiles[i]))
            << cv::kIndexQuantiles[i] << ": " << s.quantiles[i] << " for " << c.quantiles[i];
      }
      EXPECT_TRUE(same_bits(s.mean, c.fsum_mean)) << s.mean << " for " << c.fsum_mean;
      EXPECT_TRUE(same_bits(s.deviation, c.fsum_deviation));
      // NumPy's pairwise sums are within their error bound of the exact ones.
      const double bound = (std::log2(c.n) + 8) * 0x1p-53 * magnitudes / c.n;
      EXPECT_LE(std::fabs(s.mean - c.numpy_mean), bound);
      // NumPy's std stays within 4 units in the last place of the fsum-based deviation on these
      // sets.
      EXPECT_LE(ulps(s.deviation, c.numpy_deviation), 4.0);
      // min and max are the values themselves, unrounded.
      EXPECT_EQ(s.min, *std::ranges::min_element(values));
      EXPECT_EQ(s.max, *std::ranges::max_element(values));
      // The order of the values changes nothing.
      std::ranges::reverse(values);
    }
  }
}

// The quantile as a textbook gives it: sort, take (n - 1) q, interpolate one way.
double plain_quantile(std::vector<double> values, double q) {
  // Takes the values by copy, so sorting leaves the caller's vector alone.
  std::ranges::sort(values);
  // h = (n - 1) q is the zero-based position among the sorted values: for n = 5 and q = 0.9, h =
  // 3.6, between values[3] and values[4].
  const double h = static_cast<double>(values.size() - 1) * q;
  const auto j = static_cast<std::size_t>(std::floor(h));
  // For q = 1, j is the last index and j + 1 would run past the end; the clamp makes next equal
  // values[j], and the fraction is 0 anyway.
  const double next = values[std::min(j + 1, values.size() - 1)];
  // Interpolates as a + f (b - a), which can round apart from the library's own form; the
  // tolerance in the test below allows for that.
  return values[j] + (h - std::floor(h)) * (next - values[j]);
}

std::vector<double> random_values(std::mt19937_64& rng, int n, int kind) {
  std::vector<double> out;
  std::normal_distribution<double> normal(0.4, 0.3);
  for (int i = 0; i < n; ++i) {
    // Normal around 0.4 with spread 0.3.
    if (kind == 0) out.push_back(normal(rng));                         // NDVI-like
    // Whole numbers from -3 to 3 only.
    if (kind == 1) out.push_back(static_cast<double>(rng() % 7) - 3);  // many ties
    // Normal values scaled by 2^-40 to 2^39, so magnitudes within one set differ by up to about
    // 2^79.
    if (kind == 2) out.push_back(std::ldexp(normal(rng), static_cast<int>(rng() % 80) - 40));
    // Eighths on 1e9 are exact, since doubles near 1e9 are 2^-23 apart; the offset dwarfs the
    // spread, which is under 125.
    if (kind == 3) out.push_back(1e9 + static_cast<double>(rng() % 1000) / 8);  // offset
  }
  return out;
}

TEST(IndexStatistics, AgreeWithASortAndInterpolate) {
  std::mt19937_64 rng(7);
  for (const int kind : {0, 1, 2, 3}) {
    // Small counts and counts around 20, where interpolation positions land on values or between
    // them, up to 10000.
    for (const int n : {1, 2, 3, 4, 19, 20, 21, 100, 999, 10000}) {
      SCOPED_TRACE(testing::Message() << "kind " << kind << " n " << n);
      const std::vector<double> values = random_values(rng, n, kind);
      const cv::IndexSummary s = summary_of(values);
      for (std::size_t i = 0; i < cv::kIndexQuantiles.size(); ++i) {
        // The two ways of interpolating round differently: by a few units in the last
        // place of the values interpolated.
        const double plain = plain_quantile(values, cv::kIndexQuantiles[i]);
        // The tolerance scales with the largest magnitude in the set, since both ways interpolate
        // between values no larger.
        const double scale = std::max(std::fabs(s.min), std::fabs(s.max));
        EXPECT_LE(std::fabs(s.quantiles[i] - plain), 4 * 0x1p-53 * scale)
            << s.quantiles[i] << " for " << plain;
        // Quantiles taken at increasing q must not decrease.
        if (i > 0) {
          EXPECT_LE(s.quantiles[i - 1], s.quantiles[i]);
        }
      }
      // Sums in long double give a reference that does not go through the accumulator under test.
      long double sum = 0;
      for (const double x : values) sum += x;
      const long double mean = sum / n;
      long double squares = 0;
      for (const double x : values) squares += (x - mean) * (x - mean);
      // The mean is within one unit in the last place, and the deviation within eight.
      EXPECT_LE(ulps(s.mean, static_cast<double>(mean)), 1.0);
      if (s.deviation != 0) {
        EXPECT_LE(ulps(s.deviation, static_cast<double>(std::sqrt(squares / n))), 8.0);
      }
    }
  }
}

TEST(IndexStatistics, LeaveOutWhatIsNotFiniteAndSayHowMany) {
  // The two NaNs and both infinities are dropped, leaving 1, 2 and 4, whose mean is 7/3 and median
  // 2.
  const std::vector<double> values = {1, kNaN, 2, kInf, -kInf, 4, kNaN};
  const cv::IndexSummary s = summary_of(values);
  EXPECT_EQ(s.count, 3);
  EXPECT_EQ(s.left_out, 4);
  EXPECT_EQ(s.mean, 7.0 / 3);
  EXPECT_EQ(s.min, 1);
  EXPECT_EQ(s.max, 4);
  EXPECT_EQ(s.quantiles[3], 2);
  // An empty row and a row with nothing finite both give a count of 0 and NaN for every statistic.
  for (const std::vector<double>& none : {std::vector<double>{}, std::vector<double>{kNaN, kInf}}) {
    const cv::IndexSummary e = summary_of(none);
    EXPECT_EQ(e.count, 0);
    EXPECT_EQ(e.left_out, static_cast<std::int64_t>(none.size()));
    EXPECT_TRUE(std::isnan(e.mean) && std::isnan(e.deviation) && std::isnan(e.min) &&
                std::isnan(e.max));
    for (const double q : e.quantiles) EXPECT_TRUE(std::isnan(q));
  }
}

// The mean, deviation and quantiles are compared by bits; min and max use ==, under which 0.0 and
// -0.0 are equal.
void expect_same(const cv::IndexSummary& a, const cv::IndexSummary& b) {
  EXPECT_EQ(a.count, b.count);
  EXPECT_EQ(a.left_out, b.left_out);
  EXPECT_EQ(a.method, b.method);
  EXPECT_TRUE(same_bits(a.mean, b.mean)) << a.mean << " " << b.mean;
  EXPECT_TRUE(same_bits(a.deviation, b.deviation)) << a.deviation << " " << b.deviation;
  EXPECT_EQ(a.min, b.min);
  EXPECT_EQ(a.max, b.max);
  for (std::size_t i = 0; i < a.quantiles.size(); ++i) {
    EXPECT_TRUE(same_bits(a.quantiles[i], b.quantiles[i])) << i;
  }
}

// The values in parts of random sizes, each with the budget given, merged in order.
cv::IndexStatistics in_parts(const std::vector<double>& values, std::size_t budget,
                             std::mt19937_64& rng, std::size_t part_budget) {
  cv::IndexStatistics whole(budget);
  for (std::size_t at = 0; at < values.size();) {
    // Parts of 1 to 700 values, the last one cut to what is left.
    const std::size_t n = std::min<std::size_t>(1 + rng() % 700, values.size() - at);
    cv::IndexStatistics part(part_budget);
    part.add(values.data() + at, n);
    // Some parts travel through their plain state, as a worker's would.
    whole.merge(rng() % 2 != 0 ? part : cv::IndexStatistics::from_state(part.state()));
    at += n;
  }
  return whole;
}

TEST(IndexStatistics, OfPartsMergeIntoThoseOfTheWhole) {
  std::mt19937_64 rng(3);
  std::vector<double> values = random_values(rng, 5000, 0);
  // One NaN, so left_out must also carry through the merges.
  values[17] = kNaN;
  const cv::IndexSummary whole = summary_of(values);
  // Exact parts merged into an exact whole must equal the summary of all values at once, bit for
  // bit.
  expect_same(in_parts(values, cv::IndexStatistics::kNoBudget, rng, cv::IndexStatistics::kNoBudget)
                  .summary(),
              whole);
  // Bounded parts, or a bounded whole: the same as bounded at once.
  const cv::IndexSummary bounded = summary_of(values, 800);
  expect_same(in_parts(values, 800, rng, cv::IndexStatistics::kNoBudget).summary(), bounded);
  expect_same(in_parts(values, cv::IndexStatistics::kNoBudget, rng, 800).summary(), bounded);
  // A part merged into itself counts twice.
  cv::IndexStatistics twice(cv::IndexStatistics::kNoBudget);
  twice.add(values.data(), 10);
  // The argument is the object itself, and the count must come out exactly doubled: 10 values
  // counted as 20.
  twice.merge(twice);
  EXPECT_EQ(twice.count(), 20);
}

TEST(IndexStatistics, KeepTheirValuesWithinTheBudgetAndThenGoBounded) {
  std::mt19937_64 rng(4);
  const std::vector<double> values = random_values(rng, 3000, 0);
  // A budget of exactly 1000 doubles' worth of bytes.
  constexpr std::size_t kBudget = 1000 * sizeof(double);
  cv::IndexStatistics s(kBudget);
  // 1000 values go in, ten at a time, and the held bytes stay within the budget after every step.
  for (std::size_t at = 0; at < 1000; at += 10) {
    s.add(values.data() + at, 10);
    EXPECT_LE(s.bytes(), kBudget);
  }
  EXPECT_FALSE(s.bounded());
  EXPECT_EQ(s.summary().method, cv::QuantileMethod::Exact);
  // The 1001st value no longer fits, and the statistics switch to the bounded method.
  s.add(values.data() + 1000, 1);
  EXPECT_TRUE(s.bounded());
  // The other 1999 values go in while bounded; the count still comes out exact at 3000.
  s.add(values.data() + 1001, 1999);
  const cv::IndexSummary b = s.summary();
  EXPECT_EQ(b.method, cv::QuantileMethod::Histogram);
  // The summary reports kHistogramBound as its quantile bound.
  EXPECT_EQ(b.quantile_bound, cv::kHistogramBound);
  EXPECT_EQ(b.count, 3000);
}

TEST(IndexStatistics, BoundedAreWithinTheirBoundOfTheExact) {
  std::mt19937_64 rng(5);
  for (const int kind : {0, 1, 2, 3}) {
    for (const int n : {1, 2, 5, 100, 20000}) {
      SCOPED_TRACE(testing::Message() << "kind " << kind << " n " << n);
      std::vector<double> values = random_values(rng, n, kind);
      const cv::IndexSummary exact = summary_of(values);
      // A budget of 0 makes the statistics bounded from the first value on.
      const cv::IndexSummary bounded = summary_of(values, 0);
      EXPECT_EQ(bounded.method, cv::QuantileMethod::Histogram);
      EXPECT_EQ(bounded.count, exact.count);
      EXPECT_EQ(bounded.min, exact.min);
      EXPECT_EQ(bounded.max, exact.max);
      // The bounded mean is bit-identical to the exact one.
      EXPECT_TRUE(same_bits(bounded.mean, exact.mean));
      // The deviation stays within 4 units of 2^-52, relative to the exact deviation.
      EXPECT_LE(std::fabs(bounded.deviation - exact.deviation), 4 * 0x1p-52 * exact.deviation);
      std::ranges::sort(values);
      for (std::size_t i = 0; i < cv::kIndexQuantiles.size(); ++i) {
        // The bound is relative to the larger of the two order statistics interpolated.
        const double h = (n - 1) * cv::kIndexQuantiles[i];
        const auto j = static_cast<std::size_t>(h);
        // The two sorted values the exact quantile interpolates between, clamped at n - 1 as in
        // plain_quantile.
        const double scale =
            std::max(std::fabs(values[j]), std::fabs(values[std::min<std::size_t>(j + 1, n - 1)]));
        // kHistogramBound times that scale, plus slack of 4 units of 2^-52: for a scale of 1, any
        // answer within the bound plus 2^-50 passes.
        EXPECT_LE(std::fabs(bounded.quantiles[i] - exact.quantiles[i]),
                  cv::kHistogramBound * scale + 4 * 0x1p-52 * scale)
            << cv::kIndexQuantiles[i] << ": " << bounded.quantiles[i] << " for "
            << exact.quantiles[i];
      }
    }
  }
  // A constant row spreads by nothing; zeros stay exactly zero.
  const cv::IndexSummary constant = summary_of(std::vector<double>(1000, 0.3), 0);
  EXPECT_EQ(constant.deviation, 0.0);
  EXPECT_EQ(constant.quantiles[3], 0.3);
  // Four zeros and a one: the first quantile and the median must both come out exactly zero.
  const cv::IndexSummary zeros = summary_of({0.0, 0.0, 0.0, 1.0, 0.0}, 0);
  EXPECT_EQ(zeros.quantiles[0], 0.0);
  EXPECT_EQ(zeros.quantiles[3], 0.0);
}

TEST(IndexStatistics, TravelAsAPlainStateAndBackUnchanged) {
  std::mt19937_64 rng(6);
  const std::vector<double> values = random_values(rng, 4000, 2);
  // No budget, and a 100-byte budget whose state must report bounded once 4000 values are in.
  for (const std::size_t budget : {cv::IndexStatistics::kNoBudget, std::size_t{100}}) {
    cv::IndexStatistics s(budget);
    s.add(values.data(), values.size());
    const double nan = kNaN;
    // A single NaN, so that left_out has to travel in the state.
    s.add(&nan, 1);
    const cv::IndexStatisticsState state = s.state();
    EXPECT_EQ(state.bounded, budget != cv::IndexStatistics::kNoBudget);
    EXPECT_EQ(state.left_out, 1);
    cv::IndexStatistics back = cv::IndexStatistics::from_state(state);
    // Rebuilding from the state and taking the state again gives an equal state, and the two
    // summaries match bit for bit.
    EXPECT_EQ(back.state(), state);
    expect_same(back.summary(), s.summary());
  }
  cv::IndexStatistics bounded(0);
  bounded.add(values.data(), 10);
  cv::IndexStatisticsState broken = bounded.state();
  // A count that disagrees with the bins is refused.
  broken.count += 1;
  EXPECT_THROW(cv::IndexStatistics::from_state(broken), std::invalid_argument);
  broken = bounded.state();
  // A bin at the largest 32-bit index is refused even with the count raised to match it.
  broken.bins.emplace_back(std::numeric_limits<std::int32_t>::max(), 1);
  broken.count += 1;
  EXPECT_THROW(cv::IndexStatistics::from_state(broken), std::invalid_argument);
  cv::IndexStatisticsState exact;
  // An exact state holding an infinity is refused, though add() would only have left it out.
  exact.values = {1.0, kInf};
  EXPECT_THROW(cv::IndexStatistics::from_state(exact), std::invalid_argument);
}

}  // namespace
