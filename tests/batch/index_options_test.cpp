// SPDX-License-Identifier: MIT
// The options of the field's measures as typed: times read from file names by a pattern
// (found anywhere, only as real dates, bad patterns refused by what is wrong), and
// Canopeo's parameters as the exact fractions of their decimal texts.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "chromvale/batch/index_options.h"
#include "chromvale/batch/taken_names.h"
#include "chromvale/error.h"

namespace {

using chromvale::batch::TakenPattern;
using chromvale::views::Fraction;

TEST(TakenFromName, FindsThePatternAnywhereAsARealDateAndTime) {
  struct Case {
    const char* pattern;
    const char* name;
    std::optional<std::string> taken;
  };
  const std::vector<Case> cases = {
      {"%Y_%m_%d_%H%M%S", "harvard_2009_06_30_120138.jpg", "2009-06-30T12:01:38"},
      {"%Y_%m_%d_%H%M%S", "harvard_2009_06_30_1201.jpg", std::nullopt},  // too few digits
      {"%Y%m%d", "IMG_20240229.JPG", "2024-02-29T00:00:00"},             // a leap day
      {"%Y%m%d", "IMG_20230229.JPG", std::nullopt},                      // not one
      {"%Y%m%d", "cam7_20231301_20230412.jpg", "2023-04-12T00:00:00"},   // month 13 is skipped
      {"%d.%m.%Y %H-%M", "shot 05.11.2021 23-59.png", "2021-11-05T23:59:00"},
      {"%d.%m.%Y %H-%M", "shot 05.11.2021 24-00.png", std::nullopt},
      {"100%%_%Y-%m-%d", "100%_2020-01-02.tif", "2020-01-02T00:00:00"},
      {"%Y-%m-%d", "no date here.jpg", std::nullopt},
      {"%m%d%Y", "010220200102.jpg", "2020-01-02T00:00:00"},  // the first place that is a date
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TakenPattern(c.pattern).taken(c.name), c.taken) << c.pattern << " in " << c.name;
  }
}

TEST(TakenFromName, BadPatternsSayWhatIsWrong) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"%Y_%m", "no %d"},
      {"%Y%m%d%q", "%q is not one of"},
      {"%Y%m%d%Y", "%Y is given twice"},
      {"%Y%m%d%", "lone %"},
      {"", "no %Y"},
  };
  for (const auto& [pattern, why] : cases) {
    try {
      (void)TakenPattern(pattern);
      ADD_FAILURE() << pattern << " was taken";
    } catch (const chromvale::Error& e) {
      EXPECT_NE(std::string(e.what()).find(why), std::string::npos) << pattern << ": " << e.what();
    }
  }
}

TEST(CanopeoParameters, DecimalTextsAreExactFractions) {
  using chromvale::batch::parse_decimal;
  EXPECT_EQ(parse_decimal("0.95"), (Fraction{95, 100}));
  EXPECT_EQ(parse_decimal("20"), (Fraction{20, 1}));
  EXPECT_EQ(parse_decimal("-10.5"), (Fraction{-105, 10}));
  EXPECT_EQ(parse_decimal("+1.000"), (Fraction{1000, 1000}));
  for (const char* bad : {"", ".5", "5.", "1e3", "0.9.5", "-", "1,5", "1234567890123456"}) {
    EXPECT_FALSE(parse_decimal(bad).has_value()) << bad;
  }
  const chromvale::views::CanopeoParameters p = chromvale::batch::parse_canopeo("1.05,0.9,-3");
  EXPECT_EQ(p.red_green, (Fraction{105, 100}));
  EXPECT_EQ(p.blue_green, (Fraction{9, 10}));
  EXPECT_EQ(p.excess_green, (Fraction{-3, 1}));
  for (const char* bad : {"0.95,0.95", "0.95,0.95,20,1", "a,0.95,20", "-0.1,0.95,20", ""}) {
    EXPECT_THROW((void)chromvale::batch::parse_canopeo(bad), chromvale::Error) << bad;
  }
}

}  // namespace
