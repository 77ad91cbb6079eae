// SPDX-License-Identifier: MIT
// Every pass over a 4096 x 4096 picture that holds each of the 16,777,216 colours once,
// checked pixel by pixel against the plain extended-precision reference, on one thread
// and on several, and then on every kernel: the plain one and each instruction set of the
// vector one that this CPU can run. The class-count kernels of the batch companion run on
// the same kernels and are held to the same reference.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "chromvale/class_counts.h"
#include "chromvale/colour.h"
#include "chromvale/views.h"
#include "kernel_choice.h"
#include "pass_kernels.h"
#include "reference_colour.h"
#include "view_grey.h"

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
void check_pass(Pass pass, Expected expected, std::int64_t* count_out,
                chromvale::views::PassOptions options) {
  std::vector<std::uint8_t> copy = all_colours().pixels;
  const chromvale::PixelRows rows{copy.data(), kStride, kSide, kSide};
  *count_out = pass(rows, options);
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

// The grey level the reference gives colour i in hue view n.
int reference_code(int n, int i) {
  return hue_view_grey(n, all_colours().measures[static_cast<std::size_t>(i)]);
}

std::int64_t reference_count(int n) {
  std::int64_t count = 0;
  if (n != chromvale::colour::kAllClasses)
    for (int i = 0; i < (1 << 24); ++i) count += reference_code(n, i) == 255;
  return count;
}

// The class counts of the whole cube by the reference: slot k holds the pixels hue view k
// selects, slot 0 the rest.
const chromvale::views::ClassCounts& reference_class_counts() {
  static const chromvale::views::ClassCounts counts = [] {
    chromvale::views::ClassCounts c{};
    std::int64_t taken = 0;
    for (int k = 1; k < chromvale::views::kClassSlots; ++k) {
      c[static_cast<std::size_t>(k)] = reference_count(k);
      taken += c[static_cast<std::size_t>(k)];
    }
    c[0] = (std::int64_t{1} << 24) - taken;
    return c;
  }();
  return counts;
}

void check_hue_pass(int n, std::int64_t want_count, chromvale::views::PassOptions options) {
  std::int64_t count = -1;
  check_pass(
      [n](const chromvale::PixelRows& rows, chromvale::views::PassOptions o) {
        return chromvale::views::hue_pass(rows, n, o);
      },
      [n](int i) { return reference_code(n, i); }, &count, options);
  EXPECT_EQ(count, want_count) << "class " << n << ", threads " << options.threads;
}

void check_saturation_pass(chromvale::views::PassOptions options) {
  std::int64_t unused = 0;
  check_pass(
      [](const chromvale::PixelRows& rows, chromvale::views::PassOptions o) {
        chromvale::views::saturation_pass(rows, o);
        return std::int64_t{0};
      },
      [](int i) { return reference::saturation_grey(i >> 16, (i >> 8) & 255, i & 255); }, &unused,
      options);
}

void check_lightness_pass(chromvale::views::PassOptions options) {
  std::int64_t unused = 0;
  check_pass(
      [](const chromvale::PixelRows& rows, chromvale::views::PassOptions o) {
        chromvale::views::lightness_pass(rows, o);
        return std::int64_t{0};
      },
      [](int i) { return reference::lightness_grey(i >> 16, (i >> 8) & 255, i & 255); }, &unused,
      options);
}

class HuePassAllColours : public testing::TestWithParam<int> {};

TEST_P(HuePassAllColours, MatchesReferenceOnOneAndAllThreads) {
  const int n = GetParam();
  const std::int64_t want_count = reference_count(n);
  for (const int threads : {1, 0}) check_hue_pass(n, want_count, {.threads = threads});
}

INSTANTIATE_TEST_SUITE_P(Classes, HuePassAllColours,
                         testing::Range(chromvale::colour::kAllClasses,
                                        chromvale::colour::kWhiteClass + 1),
                         [](const testing::TestParamInfo<int>& test) {
                           return hue_view_name(test.param);
                         });

TEST(GreyPassesAllColours, SaturationMatchesReference) {
  for (const int threads : {1, 0}) check_saturation_pass({.threads = threads});
}

TEST(GreyPassesAllColours, LightnessMatchesReference) {
  for (const int threads : {1, 0}) check_lightness_pass({.threads = threads});
}

// Without this the kernel tests below would quietly run the plain kernels throughout.
TEST(VectorKernels, FactsTheyRestOnHold) {
  EXPECT_TRUE(chromvale::views::detail::simd_kernels_exact());
}

class EveryKernelAllColours : public testing::TestWithParam<KernelChoice> {};

TEST_P(EveryKernelAllColours, EveryPassMatchesReference) {
  const UseKernel kernel(GetParam());
  for (int n = chromvale::colour::kAllClasses; n <= chromvale::colour::kWhiteClass; ++n) {
    check_hue_pass(n, reference_count(n), kernel.options());
  }
  check_saturation_pass(kernel.options());
  check_lightness_pass(kernel.options());
}

// Row by row as the companion runs it; the hue keys must be those of the plain code, which
// the histogram tests of the companion check against the hue itself. Rows in red, green,
// blue order (each pixel's outer bytes swapped) must give the same counts and keys. The
// slot bytes must give every hue view's grey level of the reference.
TEST_P(EveryKernelAllColours, ClassCountsMatchReferenceAndKeysThePlainOnes) {
  namespace detail = chromvale::views::detail;
  using chromvale::ChannelOrder;
  const UseKernel kernel(GetParam());
  const auto span = kernel.options().force_scalar ? detail::class_count_span_scalar
                                                  : detail::class_count_span_simd;
  const std::size_t keyed = kSide + detail::kKeySlack;
  std::vector<std::uint8_t> formula(keyed), want_formula(keyed);
  std::vector<std::uint16_t> index(keyed), want_index(keyed);
  const detail::HueKeys keys{formula.data(), index.data()};
  const detail::HueKeys want_keys{want_formula.data(), want_index.data()};
  std::vector<std::uint8_t> swapped(static_cast<std::size_t>(kSide) * 3);
  std::vector<std::uint8_t> slots(keyed);
  for (const ChannelOrder order : {ChannelOrder::Bgr, ChannelOrder::Rgb}) {
    SCOPED_TRACE(order == ChannelOrder::Rgb ? "RGB rows" : "BGR rows");
    chromvale::views::ClassCounts counts{}, keyed_counts{}, plain{}, slotted{};
    int bad_rows = 0;
    int bad_slots = 0;
    for (int y = 0; y < kSide; ++y) {
      const std::uint8_t* row = &all_colours().pixels[static_cast<std::size_t>(y) * kStride];
      if (order == ChannelOrder::Rgb) {
        for (std::size_t i = 0; i < swapped.size(); i += 3) {
          swapped[i] = row[i + 2];
          swapped[i + 1] = row[i + 1];
          swapped[i + 2] = row[i];
        }
        row = swapped.data();
      }
      span(row, kSide, counts.data(), nullptr, order, nullptr);
      span(row, kSide, keyed_counts.data(), &keys, order, nullptr);
      detail::class_count_span_scalar(row, kSide, plain.data(), &want_keys, order);
      const bool same = std::memcmp(formula.data(), want_formula.data(), kSide) == 0 &&
                        std::memcmp(index.data(), want_index.data(), kSide * 2) == 0;
      if (!same && ++bad_rows <= 5) ADD_FAILURE() << "hue keys differ in row " << y;
      span(row, kSide, slotted.data(), nullptr, order, slots.data());
      for (int x = 0; x < kSide && bad_slots < 5; ++x) {
        const int colour = y * kSide + x;
        for (int n = chromvale::colour::kAllClasses; n <= chromvale::colour::kWhiteClass; ++n) {
          const int grey = chromvale::views::hue_view_grey_of_slot(n, slots[std::size_t(x)]);
          if (grey == reference_code(n, colour)) continue;
          ++bad_slots;
          ADD_FAILURE() << "colour " << colour << " view " << n << ": slot byte "
                        << int{slots[std::size_t(x)]} << " gives " << grey;
        }
      }
    }
    EXPECT_EQ(counts, reference_class_counts());
    EXPECT_EQ(keyed_counts, reference_class_counts());
    EXPECT_EQ(plain, reference_class_counts());
    EXPECT_EQ(slotted, reference_class_counts());
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, EveryKernelAllColours, testing::ValuesIn(kernel_choices()),
                         kernel_name);

}  // namespace
