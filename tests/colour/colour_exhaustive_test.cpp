// SPDX-License-Identifier: MIT
// Every one of the 16,777,216 colours through the fast measures and the plain extended
// reference, in both variants, with the places where the two variants part.
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <tuple>
#include <vector>

#include "chromvale/colour.h"
#include "reference_colour.h"

namespace {

using chromvale::colour::Variant;
using Rgb = std::tuple<int, int, int>;

// Filled by one sweep over every colour: mismatch counts for the fast path, plus the places where
// the two reference variants give different values.
struct Findings {
  std::int64_t mismatches = 0;
  std::vector<Rgb> first_mismatches;
  std::vector<Rgb> luma_differs;                     // pass != readout
  std::set<std::pair<int, int>> saturation_differs;  // (max, min) where pass != readout
  std::int64_t saturation_differs_pixels = 0;
  std::int64_t coloured_hue_differs = 0;  // pass != readout for a coloured pixel
  std::int64_t grey_hue_checked = 0;
};

// Compares the fast measure with the extended reference in both variants for all 256³ colours, and
// also checks the pass luma against pass_luma. Separately, it records where the reference pass and
// readout disagree.
Findings run_all_colours() {
  Findings f;
  for (int r = 0; r < 256; ++r) {
    for (int g = 0; g < 256; ++g) {
      for (int b = 0; b < 256; ++b) {
        const auto ref_pass = reference::pass(r, g, b);
        const auto ref_read = reference::readout(r, g, b);
        const auto pass = chromvale::colour::measure(r, g, b, Variant::Pass);
        const auto read = chromvale::colour::measure(r, g, b, Variant::Readout);
        if (pass.hue != ref_pass.hue || pass.saturation != ref_pass.saturation ||
            pass.luma != ref_pass.luma || read.hue != ref_read.hue ||
            read.saturation != ref_read.saturation || read.luma != ref_read.luma ||
            pass.luma != chromvale::colour::pass_luma(r, g, b)) {
          // The post-increment counts every mismatch but keeps the coordinates of only the first
          // ten, so a broken build does not store millions of triples.
          if (f.mismatches++ < 10) f.first_mismatches.emplace_back(r, g, b);
        }
        if (ref_pass.luma != ref_read.luma) f.luma_differs.emplace_back(r, g, b);
        if (ref_pass.saturation != ref_read.saturation) {
          // The set keeps each (max, min) pair once, while the counter below counts every pixel.
          f.saturation_differs.emplace(reference::max3(r, g, b), reference::min3(r, g, b));
          ++f.saturation_differs_pixels;
        }
        const bool grey = r == g && g == b;
        if (grey) {
          // Adds one only when the pass hue is -100 and the readout hue is 0, so a total of 256
          // means every grey level behaves that way.
          f.grey_hue_checked += ref_pass.hue == -100 && ref_read.hue == 0;
        } else if (ref_pass.hue != ref_read.hue) {
          ++f.coloured_hue_differs;
        }
      }
    }
  }
  return f;
}

const Findings& findings() {
  // The function-local static runs the costly sweep once, on first use, and every test below
  // shares the result.
  static const Findings f = run_all_colours();
  return f;
}

TEST(ColourExhaustive, FastPathEqualsExtendedReferenceForEveryColour) {
  const Findings& f = findings();
  EXPECT_EQ(f.mismatches, 0);
  for (const auto& [r, g, b] : f.first_mismatches) {
    ADD_FAILURE() << "mismatch at (" << r << ", " << g << ", " << b << ")";
  }
}

TEST(ColourExhaustive, LumaVariantsPartAtExactlyFivePixels) {
  const std::vector<Rgb> expected = {
      {13, 192, 144}, {51, 42, 167}, {66, 142, 157}, {81, 242, 147}, {134, 192, 160}};
  // Vector equality also checks order, and the sweep visits colours in ascending r, g, b, so the
  // expected list must be sorted that way.
  EXPECT_EQ(findings().luma_differs, expected);
  for (const auto& [r, g, b] : expected) {
    EXPECT_EQ(chromvale::colour::luma(r, g, b, Variant::Pass) + 1,
              chromvale::colour::luma(r, g, b, Variant::Readout));
  }
}

TEST(ColourExhaustive, SaturationVariantsPartAtExactlyFourMaxMinPairs) {
  const std::set<std::pair<int, int>> expected = {{100, 41}, {100, 47}, {200, 82}, {200, 94}};
  EXPECT_EQ(findings().saturation_differs, expected);
  // Every pixel with such a (max, min) parts: the middle channel does not matter.
  std::int64_t pixels = 0;
  // Per pair: a middle channel strictly between gives (mx-mn-1) values in 6 orders, and a middle
  // equal to max or min gives 6 more arrangements; for (100, 41) that is 6·58+6 = 354.
  for (const auto& [mx, mn] : expected) pixels += 6 * (mx - mn - 1) + 6;  // 6 orders + ties
  EXPECT_EQ(findings().saturation_differs_pixels, pixels);
}

TEST(ColourExhaustive, HueVariantsPartOnlyForGreys) {
  EXPECT_EQ(findings().coloured_hue_differs, 0);
  EXPECT_EQ(findings().grey_hue_checked, 256);
}

}  // namespace
