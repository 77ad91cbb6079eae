// Every pass over a 4096 x 4096 picture that holds each of the 16,777,216 colours once,
// checked pixel by pixel against the plain extended-precision reference, on one thread
// and on several.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "chromvale/colour.h"
#include "chromvale/views.h"
#include "reference_colour.h"

namespace {

constexpr int kSide = 4096;
constexpr std::ptrdiff_t kStride = kSide * 3;

// Colour of pixel i is R = i >> 16, G = (i >> 8) & 255, B = i & 255.
struct AllColours {
  std::vector<std::uint8_t> pixels;
  std::vector<reference::Measures> measures;  // pass variant, by colour

  AllColours() : pixels(static_cast<std::size_t>(kStride) * kSide), measures(1 << 24) {
    for (int i = 0; i < (1 << 24); ++i) {
      const int r = i >> 16, g = (i >> 8) & 255, b = i & 255;
      std::uint8_t* p = &pixels[static_cast<std::size_t>(i) * 3];
      p[0] = static_cast<std::uint8_t>(b);
      p[1] = static_cast<std::uint8_t>(g);
      p[2] = static_cast<std::uint8_t>(r);
      measures[static_cast<std::size_t>(i)] = reference::pass(r, g, b);
    }
  }
};

const AllColours& all_colours() {
  static const AllColours a;
  return a;
}

// Runs a pass on a fresh copy and checks each pixel against expected(colour index).
template <class Pass, class Expected>
void check_pass(Pass pass, Expected expected, std::int64_t* count_out, int threads) {
  std::vector<std::uint8_t> copy = all_colours().pixels;
  const chromvale::PixelRows rows{copy.data(), kStride, kSide, kSide};
  *count_out = pass(rows, chromvale::views::PassOptions{.threads = threads});
  int bad = 0;
  for (int i = 0; i < (1 << 24) && bad < 5; ++i) {
    const int want = expected(i);
    const std::uint8_t* p = &copy[static_cast<std::size_t>(i) * 3];
    if (p[0] != want || p[1] != want || p[2] != want) {
      ++bad;
      ADD_FAILURE() << "colour (" << (i >> 16) << ", " << ((i >> 8) & 255) << ", " << (i & 255)
                    << ") gave " << int{p[0]} << " want " << want;
    }
  }
}

class HuePassAllColours : public testing::TestWithParam<int> {};

TEST_P(HuePassAllColours, MatchesReferenceOnOneAndAllThreads) {
  const int n = GetParam();
  const auto& ref = all_colours().measures;
  std::int64_t want_count = 0;
  const auto code = [&](int i) {
    const reference::Measures& m = ref[static_cast<std::size_t>(i)];
    if (n == 0) return chromvale::colour::Hue_con(m.hue, m.saturation, m.luma);
    if (n == 11) return chromvale::colour::Hue_con(m.luma, m.saturation, 11, m.luma);
    return chromvale::colour::Hue_con(m.hue, m.saturation, n, m.luma);
  };
  if (n != 0)
    for (int i = 0; i < (1 << 24); ++i) want_count += code(i) == 255;

  for (const int threads : {1, 0}) {
    std::int64_t count = -1;
    check_pass(
        [n](const chromvale::PixelRows& rows, chromvale::views::PassOptions o) {
          return chromvale::views::hue_pass(rows, n, o);
        },
        code, &count, threads);
    EXPECT_EQ(count, want_count) << "threads " << threads;
  }
}

INSTANTIATE_TEST_SUITE_P(Classes, HuePassAllColours, testing::Range(0, 12));

TEST(GreyPassesAllColours, SaturationMatchesReference) {
  for (const int threads : {1, 0}) {
    std::int64_t unused = 0;
    check_pass(
        [](const chromvale::PixelRows& rows, chromvale::views::PassOptions o) {
          chromvale::views::saturation_pass(rows, o);
          return std::int64_t{0};
        },
        [](int i) { return reference::saturation_grey(i >> 16, (i >> 8) & 255, i & 255); }, &unused,
        threads);
  }
}

TEST(GreyPassesAllColours, LightnessMatchesReference) {
  for (const int threads : {1, 0}) {
    std::int64_t unused = 0;
    check_pass(
        [](const chromvale::PixelRows& rows, chromvale::views::PassOptions o) {
          chromvale::views::lightness_pass(rows, o);
          return std::int64_t{0};
        },
        [](int i) { return reference::lightness_grey(i >> 16, (i >> 8) & 255, i & 255); }, &unused,
        threads);
  }
}

}  // namespace
