// SPDX-License-Identifier: MIT
// The red-blue swap on each instruction set built, against a byte-by-byte reference: row
// lengths around every vector width (so that the whole vectors and the tail both run), from
// and to at odd addresses, and not a byte written past the row.
#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <cstdint>
#include <string>
#include <vector>

#include "chromvale/pixel_rows.h"

namespace {

std::vector<std::uint8_t> swapped_plainly(const std::uint8_t* from, int pixels) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(pixels) * 3);
  for (std::size_t x = 0; x < out.size(); x += 3) {
    out[x] = from[x + 2];
    out[x + 1] = from[x + 1];
    out[x + 2] = from[x];
  }
  return out;
}

std::string target_name(const testing::TestParamInfo<std::int64_t>& target) {
  return hwy::TargetName(target.param);
}

class SwapRedBlue : public testing::TestWithParam<std::int64_t> {
 protected:
  void SetUp() override { hwy::SetSupportedTargetsForTest(GetParam()); }
  void TearDown() override { hwy::SetSupportedTargetsForTest(0); }
};

TEST_P(SwapRedBlue, EqualsTheReferenceAtEveryLengthAndOffset) {
  constexpr int kMostPixels = 3 * 64 + 7;  // past three of the widest vectors' pixels
  constexpr std::uint8_t kGuard = 0xA5;
  std::vector<std::uint8_t> source(kMostPixels * 3 + 8);
  for (std::size_t i = 0; i < source.size(); ++i) {
    source[i] = static_cast<std::uint8_t>(i * 37 + (i >> 3));
  }
  for (int offset = 0; offset < 3; ++offset) {
    for (int pixels = 0; pixels <= kMostPixels; ++pixels) {
      SCOPED_TRACE("offset " + std::to_string(offset) + ", " + std::to_string(pixels) + " pixels");
      std::vector<std::uint8_t> out(static_cast<std::size_t>(pixels) * 3 + 2 * offset + 16, kGuard);
      const std::uint8_t* from = source.data() + offset;
      std::uint8_t* to = out.data() + 2 * offset + 1;
      chromvale::copy_swapping_red_blue(from, to, pixels);
      EXPECT_EQ(std::vector<std::uint8_t>(to, to + std::ptrdiff_t{pixels} * 3),
                swapped_plainly(from, pixels));
      for (std::uint8_t* p = out.data(); p < to; ++p) ASSERT_EQ(*p, kGuard);
      for (std::uint8_t* p = to + std::ptrdiff_t{pixels} * 3; p < out.data() + out.size(); ++p) {
        ASSERT_EQ(*p, kGuard);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, SwapRedBlue,
                         testing::ValuesIn(hwy::SupportedAndGeneratedTargets()), target_name);

}  // namespace
