// SPDX-License-Identifier: MIT
// Worked examples of the measures and the hue classes, chosen at the thresholds.
#include <gtest/gtest.h>

#include <ostream>

#include "chromvale/colour.h"

namespace chromvale::colour {
void PrintTo(const Measures& m, std::ostream* os) {
  *os << "(hue " << m.hue << ", saturation " << m.saturation << ", luma " << m.luma << ")";
}
}  // namespace chromvale::colour

namespace {

using chromvale::colour::Hue_con;
using chromvale::colour::measure;
using chromvale::colour::Measures;
using chromvale::colour::Variant;

struct MeasureCase {
  int r, g, b;
  Measures pass;
  Measures readout;
};

void PrintTo(const MeasureCase& c, std::ostream* os) {
  *os << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

class MeasureExamples : public testing::TestWithParam<MeasureCase> {};

TEST_P(MeasureExamples, BothVariants) {
  const MeasureCase& c = GetParam();
  EXPECT_EQ(measure(c.r, c.g, c.b, Variant::Pass), c.pass);
  EXPECT_EQ(measure(c.r, c.g, c.b, Variant::Readout), c.readout);
}

// (hue, saturation, luma)
INSTANTIATE_TEST_SUITE_P(
    Table, MeasureExamples,
    testing::Values(MeasureCase{255, 0, 0, {0, 100, 76}, {0, 100, 76}},
                    MeasureCase{0, 255, 0, {120, 100, 149}, {120, 100, 149}},
                    MeasureCase{0, 0, 255, {240, 100, 29}, {240, 100, 29}},
                    // ties for the largest channel: green before blue before red
                    MeasureCase{255, 255, 0, {60, 100, 225}, {60, 100, 225}},
                    MeasureCase{0, 255, 255, {180, 100, 178}, {180, 100, 178}},
                    MeasureCase{255, 0, 255, {300, 100, 105}, {300, 100, 105}},
                    MeasureCase{255, 128, 0, {30, 100, 151}, {30, 100, 151}},
                    MeasureCase{200, 100, 50, {20, 75, 124}, {20, 75, 124}},
                    MeasureCase{10, 20, 30, {210, 66, 18}, {210, 66, 18}},
                    MeasureCase{100, 150, 200, {210, 50, 140}, {210, 50, 140}},
                    MeasureCase{200, 150, 150, {0, 25, 164}, {0, 25, 164}},
                    MeasureCase{200, 148, 148, {0, 26, 163}, {0, 26, 163}},
                    // greys: -100 in the pass, 0 in the readout; white's luma is 255.000255
                    MeasureCase{255, 255, 255, {-100, 0, 255}, {0, 0, 255}},
                    MeasureCase{0, 0, 0, {-100, 0, 0}, {0, 0, 0}},
                    MeasureCase{128, 128, 128, {-100, 0, 128}, {0, 0, 128}},
                    // the variants part: exact whole saturations a hair low in extended precision
                    MeasureCase{200, 82, 82, {0, 58, 117}, {0, 59, 117}},
                    MeasureCase{66, 142, 157, {189, 57, 120}, {189, 57, 121}},
                    // where plain double arithmetic would give S:28, S:57, L:96
                    MeasureCase{100, 71, 71, {0, 29, 79}, {0, 29, 79}},
                    MeasureCase{50, 21, 21, {0, 58, 29}, {0, 58, 29}},
                    MeasureCase{172, 42, 183, {295, 77, 97}, {295, 77, 97}},
                    // truncation, not rounding: hue 359.x, the largest below 360
                    MeasureCase{255, 0, 1, {359, 100, 76}, {359, 100, 76}}));

struct ClassCase {
  int hue, saturation, luma;
  int grey_code;
  int class_number;  // membership test for this class
  int member;
};

class HueClassExamples : public testing::TestWithParam<ClassCase> {};

TEST_P(HueClassExamples, GreyCodeAndMembership) {
  const ClassCase& c = GetParam();
  EXPECT_EQ(Hue_con(c.hue, c.saturation, c.luma), c.grey_code);
  const int first = c.class_number == chromvale::colour::kWhiteClass ? c.luma : c.hue;
  EXPECT_EQ(Hue_con(first, c.saturation, c.class_number, c.luma), c.member);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HueClassExamples,
    testing::Values(
        ClassCase{0, 100, 76, 60, 1, 255},                                     // (255, 0, 0)
        ClassCase{0, 100, 76, 60, 10, 0}, ClassCase{20, 75, 124, 80, 2, 255},  // (200, 100, 50)
        ClassCase{30, 80, 67, 80, 2, 255},                                     // (100, 60, 20)
        ClassCase{30, 66, 43, 0, 2, 255},  // (60, 40, 20): grey code dark, member not
        ClassCase{30, 66, 21, 0, 2, 0},    // (30, 20, 10)
        ClassCase{0, 25, 164, 0, 1, 0},    // (200, 150, 150): saturation 25 is in no class
        ClassCase{0, 25, 164, 0, 11, 0}, ClassCase{0, 26, 163, 60, 1, 255},  // (200, 148, 148)
        ClassCase{60, 10, 197, 0, 3, 0},                                     // (200, 200, 180)
        ClassCase{60, 10, 197, 0, 11, 255},
        ClassCase{60, 24, 197, 0, 11, 255},   // white: saturation at most 24
        ClassCase{-100, 0, 151, 0, 11, 255},  // (151, 151, 151)
        ClassCase{-100, 0, 150, 0, 11, 0},    // (150, 150, 150)
        ClassCase{-100, 0, 200, 0, 1, 0},     // a grey is never in a hue class
        // hue boundaries 17/18 and 341/342
        ClassCase{17, 50, 100, 60, 1, 255}, ClassCase{18, 50, 100, 80, 1, 0},
        ClassCase{18, 50, 100, 80, 2, 255}, ClassCase{53, 50, 100, 80, 2, 255},
        ClassCase{54, 50, 100, 100, 3, 255}, ClassCase{305, 50, 100, 220, 9, 255},
        ClassCase{306, 50, 100, 240, 10, 255}, ClassCase{341, 50, 100, 240, 10, 255},
        ClassCase{342, 50, 100, 60, 10, 0}, ClassCase{342, 50, 100, 60, 1, 255},
        ClassCase{359, 50, 100, 60, 1, 255},
        // luma boundaries: 40/41 for membership, 50/51 for the grey code
        ClassCase{200, 50, 40, 0, 7, 0}, ClassCase{200, 50, 41, 0, 7, 255},
        ClassCase{200, 50, 50, 0, 7, 255}, ClassCase{200, 50, 51, 180, 7, 255},
        // saturation boundaries 24/25/26
        ClassCase{200, 24, 100, 0, 7, 0}, ClassCase{200, 26, 100, 180, 7, 255}));

TEST(HueClasses, EveryBandHasItsGreyCode) {
  for (int k = 0; k < 9; ++k) {
    const int lo = 18 + 36 * k;
    EXPECT_EQ(Hue_con(lo, 50, 100), 80 + 20 * k) << lo;
    EXPECT_EQ(Hue_con(lo + 35, 50, 100), 80 + 20 * k) << lo + 35;
    EXPECT_EQ(Hue_con(lo, 50, 2 + k, 100), 255) << lo;
    EXPECT_EQ(Hue_con(lo - 1, 50, 2 + k, 100), 0) << lo - 1;
  }
}

TEST(MaxMin, SignedComparison) {
  EXPECT_EQ(chromvale::colour::Max(-5, -1, -3), -1);
  EXPECT_EQ(chromvale::colour::Min(-5, -1, 3), -5);
  EXPECT_EQ(chromvale::colour::Max(1, 2, 2), 2);
}

}  // namespace
