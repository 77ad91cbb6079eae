// SPDX-License-Identifier: MIT
// The colour differences against independent numbers: Sharma, Wu and Dalal's published
// CIEDE2000 test pairs (which cover the hue wrap, the mean hue's two branches and the
// rotation term), and CIELAB values that scikit-image's rgb2lab gives for the same sRGB
// colours.
#include <gtest/gtest.h>

#include "chromvale/colour_difference.h"

namespace chromvale::colour {
namespace {

struct Pair {
  Lab first;
  Lab second;
  double difference;
};

// "The CIEDE2000 Color-Difference Formula: Implementation Notes, Supplementary Test Data,
// and Mathematical Observations" (Color Research and Application, 2005), table 1.
constexpr Pair kSharmaPairs[] = {
    {{50.0000, 2.6772, -79.7751}, {50.0000, 0.0000, -82.7485}, 2.0425},
    {{50.0000, 3.1571, -77.2803}, {50.0000, 0.0000, -82.7485}, 2.8615},
    {{50.0000, 2.8361, -74.0200}, {50.0000, 0.0000, -82.7485}, 3.4412},
    {{50.0000, -1.3802, -84.2814}, {50.0000, 0.0000, -82.7485}, 1.0000},
    {{50.0000, -1.1848, -84.8006}, {50.0000, 0.0000, -82.7485}, 1.0000},
    {{50.0000, -0.9009, -85.5211}, {50.0000, 0.0000, -82.7485}, 1.0000},
    {{50.0000, 0.0000, 0.0000}, {50.0000, -1.0000, 2.0000}, 2.3669},
    {{50.0000, -1.0000, 2.0000}, {50.0000, 0.0000, 0.0000}, 2.3669},
    {{50.0000, 2.4900, -0.0010}, {50.0000, -2.4900, 0.0009}, 7.1792},
    {{50.0000, 2.4900, -0.0010}, {50.0000, -2.4900, 0.0010}, 7.1792},
    {{50.0000, 2.4900, -0.0010}, {50.0000, -2.4900, 0.0011}, 7.2195},
    {{50.0000, 2.4900, -0.0010}, {50.0000, -2.4900, 0.0012}, 7.2195},
    {{50.0000, -0.0010, 2.4900}, {50.0000, 0.0009, -2.4900}, 4.8045},
    {{50.0000, -0.0010, 2.4900}, {50.0000, 0.0010, -2.4900}, 4.8045},
    {{50.0000, -0.0010, 2.4900}, {50.0000, 0.0011, -2.4900}, 4.7461},
    {{50.0000, 2.5000, 0.0000}, {50.0000, 0.0000, -2.5000}, 4.3065},
    {{50.0000, 2.5000, 0.0000}, {73.0000, 25.0000, -18.0000}, 27.1492},
    {{50.0000, 2.5000, 0.0000}, {61.0000, -5.0000, 29.0000}, 22.8977},
    {{50.0000, 2.5000, 0.0000}, {56.0000, -27.0000, -3.0000}, 31.9030},
    {{50.0000, 2.5000, 0.0000}, {58.0000, 24.0000, 15.0000}, 19.4535},
    {{50.0000, 2.5000, 0.0000}, {50.0000, 3.1736, 0.5854}, 1.0000},
    {{50.0000, 2.5000, 0.0000}, {50.0000, 3.2972, 0.0000}, 1.0000},
    {{50.0000, 2.5000, 0.0000}, {50.0000, 1.8634, 0.5757}, 1.0000},
    {{50.0000, 2.5000, 0.0000}, {50.0000, 3.2592, 0.3350}, 1.0000},
    {{60.2574, -34.0099, 36.2677}, {60.4626, -34.1751, 39.4387}, 1.2644},
    {{63.0109, -31.0961, -5.8663}, {62.8187, -29.7946, -4.0864}, 1.2630},
    {{61.2901, 3.7196, -5.3901}, {61.4292, 2.2480, -4.9620}, 1.8731},
    {{35.0831, -44.1164, 3.7933}, {35.0232, -40.0716, 1.5901}, 1.8645},
    {{22.7233, 20.0904, -46.6940}, {23.0331, 14.9730, -42.5619}, 2.0373},
    {{36.4612, 47.8580, 18.3852}, {36.2715, 50.5065, 21.2231}, 1.4146},
    {{90.8027, -2.0831, 1.4410}, {91.1528, -1.6435, 0.0447}, 1.4441},
    {{90.9257, -0.5406, -0.9208}, {88.6381, -0.8985, -0.7239}, 1.5381},
    {{6.7747, -0.2908, -2.4247}, {5.8714, -0.0985, -2.2286}, 0.6377},
    {{2.0776, 0.0795, -1.1350}, {0.9033, -0.0636, -0.5514}, 0.9082},
};

TEST(Ciede2000, GivesThePublishedDifferenceOfEveryTestPairEitherWayRound) {
  for (const Pair& p : kSharmaPairs) {
    // The published values are rounded to four decimals.
    EXPECT_NEAR(ciede2000(p.first, p.second), p.difference, 6e-5)
        << p.first[0] << " " << p.first[1] << " " << p.first[2];
    EXPECT_NEAR(ciede2000(p.second, p.first), p.difference, 6e-5);
  }
}

TEST(Ciede2000, IsZeroForOneColour) {
  for (const Pair& p : kSharmaPairs) EXPECT_EQ(ciede2000(p.first, p.first), 0.0);
}

TEST(SrgbToLab, GivesScikitImagesValues) {
  struct Case {
    Rgb srgb;
    Lab lab;
  };
  // skimage.color.rgb2lab (illuminant D65, observer 2°), to six decimals.
  const Case cases[] = {
      {{1, 0, 0}, {53.240588, 80.092308, 67.202751}},
      {{0, 1, 0}, {87.735099, -86.183030, 83.179703}},
      {{0, 0, 1}, {32.295673, 79.185591, -107.857300}},
      {{1, 1, 1}, {100.000000, -0.002455, 0.004653}},
      {{0.5, 0.5, 0.5}, {53.388965, -0.001468, 0.002784}},
      // Dark enough for the linear foot of both the sRGB curve and CIELAB's cube root.
      {{0.02, 0.03, 0.01}, {1.847827, -1.376080, 1.695259}},
      {{115 / 255.0, 82 / 255.0, 68 / 255.0}, {38.016817, 11.796021, 13.666053}},
  };
  for (const Case& c : cases) {
    const Lab lab = srgb_to_lab(c.srgb);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(lab[i], c.lab[i], 1e-6) << c.srgb[0] << " " << i;
  }
  // deltaE_ciede2000 of two of them, as skimage computes it.
  EXPECT_NEAR(
      srgb_difference({115 / 255.0, 82 / 255.0, 68 / 255.0}, {100 / 255.0, 90 / 255.0, 60 / 255.0}),
      14.98181691, 1e-7);
}

TEST(SrgbCurve, RoundTripsAndMeetsAtItsJoin) {
  for (int v = 0; v <= 255; ++v) {
    EXPECT_NEAR(linear_to_srgb(srgb_to_linear(v / 255.0)), v / 255.0, 1e-12) << v;
  }
  EXPECT_NEAR(srgb_to_linear(0.04045), 0.04045 / 12.92, 1e-7);
  EXPECT_NEAR(srgb_to_linear(1.0), 1.0, 1e-15);
}

}  // namespace
}  // namespace chromvale::colour
