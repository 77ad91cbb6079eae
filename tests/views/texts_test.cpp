// SPDX-License-Identifier: MIT
// The label texts, byte for byte in UTF-8.
#include <gtest/gtest.h>

#include "chromvale/views.h"

namespace {

using chromvale::views::hsl_text;
using chromvale::views::occupancy_text;
using chromvale::views::rgb_text;

TEST(Texts, Occupancy) {
  EXPECT_EQ(occupancy_text(0), "指定色画素の割合:0％");
  EXPECT_EQ(occupancy_text(33), "指定色画素の割合:33％");
  EXPECT_EQ(occupancy_text(100), "指定色画素の割合:100％");
  // The per cent sign is the full-width U+FF05, not ASCII '%'.
  EXPECT_EQ(occupancy_text(7).substr(occupancy_text(7).size() - 3), "\xEF\xBC\x85");
}

TEST(Texts, Readout) {
  using chromvale::colour::measure;
  using chromvale::colour::Variant;
  EXPECT_EQ(hsl_text(10, 20, measure(255, 0, 0, Variant::Readout)), "(10,20)=H:0L:76S:100");
  EXPECT_EQ(rgb_text(10, 20, 255, 0, 0), "(10,20)=R:255G:0B:0");
  EXPECT_EQ(hsl_text(0, 0, measure(200, 100, 50, Variant::Readout)), "(0,0)=H:20L:124S:75");
  EXPECT_EQ(rgb_text(0, 0, 200, 100, 50), "(0,0)=R:200G:100B:50");
  EXPECT_EQ(hsl_text(5, 7, measure(255, 255, 255, Variant::Readout)), "(5,7)=H:0L:255S:0");
  EXPECT_EQ(hsl_text(1, 1, measure(60, 60, 60, Variant::Readout)), "(1,1)=H:0L:60S:0");
  // The readout variant's exact whole values, where plain double arithmetic falls short.
  EXPECT_EQ(hsl_text(0, 0, measure(100, 71, 71, Variant::Readout)), "(0,0)=H:0L:79S:29");
  EXPECT_EQ(hsl_text(0, 0, measure(66, 142, 157, Variant::Readout)), "(0,0)=H:189L:121S:57");
  // Negative positions keep their sign.
  EXPECT_EQ(rgb_text(-1, -12, 0, 0, 0), "(-1,-12)=R:0G:0B:0");
}

}  // namespace
