// SPDX-License-Identifier: MIT
// The field's own measures of a set of pixels, beside the hue classes: each channel's
// mean, spread and quantiles, the correlations between the channels, the green and red
// chromatic coordinates of the mean colour, excess green (2G - R - B: its mean ratio to
// R + G + B, Otsu's threshold on it and the pixels above), and Canopeo's canopy rule.
//
// They are gathered in the same read-only pass as the class counts, as whole numbers only:
// each channel's 256-level histogram, the histogram of the 1,021 excess-green values, the
// sums of excess green by R + G + B, the sums of the channels' products and the canopy
// count. Tallies of parts of a picture (bands, the spans of a region, windows) add up to
// exactly the whole's, and a tally's size is fixed, so memory grows with the tallies (one
// per picture or region), not with the pixels. Every value is then derived from those
// integers once (index_values), by the exact formulas of index_formulas.h.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "chromvale/index_formulas.h"
#include "chromvale/pixel_rows.h"

namespace chromvale::views {

inline constexpr int kLevels = 256;
inline constexpr int kExcessGreenLeast = -510;  // 2G - R - B runs from -510 to 510
inline constexpr int kExcessGreenValues = 1021;
inline constexpr int kChannelSums = 766;  // R + G + B runs from 0 to 765
// The quantiles every channel gives, in percent.
inline constexpr std::array<int, 7> kQuantilePercents = {5, 10, 25, 50, 75, 90, 95};

// The whole-number tally of some pixels. Its bins are 32 bits wide, which halves the
// memory of a tally per region and is exact for pixels up to recent_limit: before a bin
// could pass that, the bins' totals move into earlier, 64-bit, kept only once needed.
// Channels are red, green, blue, whatever the order of the pixels' bytes.
struct IndexTally {
  std::array<std::array<std::uint32_t, kLevels>, 3> levels{};    // pixels by level
  std::array<std::uint32_t, kExcessGreenValues> excess_green{};  // by 2G - R - B + 510
  std::array<std::int32_t, kChannelSums> excess_by_sum{};        // sum of 2G - R - B by R + G + B
  std::array<std::uint64_t, 3> products{};                       // sums of R G, G B, B R
  std::int64_t canopeo = 0;                                      // pixels Canopeo's rule takes
  std::int64_t pixels = 0;
  std::int64_t recent = 0;  // pixels in the 32-bit bins
  // Empty, or the totals the 32-bit bins held before they were last emptied: kBins of
  // them, levels first, then excess_green, then excess_by_sum.
  std::vector<std::int64_t> earlier;

  static constexpr int kBins = 3 * kLevels + kExcessGreenValues + kChannelSums;
  // Pixels the 32-bit bins take: 2^22 * 510 (the largest excess green) stays below 2^31.
  static constexpr std::int64_t recent_limit = std::int64_t{1} << 22;

  // Moves the 32-bit bins into earlier and empties them.
  void move_bins();
};

// Adds the pixels of the rows to the tally (the pixels are read, never written). The
// vector kernel runs where the CPU allows, unless force_scalar; both give the same tally.
void add_indices(const ConstPixelRows& rows, const CanopeoRule& rule, IndexTally& tally,
                 ChannelOrder order = ChannelOrder::Bgr, bool force_scalar = false);
// The same for count consecutive pixels.
void add_indices(const std::uint8_t* pixels, int count, const CanopeoRule& rule, IndexTally& tally,
                 ChannelOrder order = ChannelOrder::Bgr, bool force_scalar = false);
// Adds a tally of other pixels.
void add_tally(IndexTally& total, const IndexTally& part);

// A tally as 64-bit totals, for reading: what the formulas take.
struct IndexTotals {
  std::array<std::array<std::int64_t, kLevels>, 3> levels{};
  std::array<std::int64_t, kExcessGreenValues> excess_green{};
  std::array<std::int64_t, kChannelSums> excess_by_sum{};
  std::array<std::uint64_t, 3> products{};
  std::int64_t canopeo = 0;
  std::int64_t pixels = 0;
};
IndexTotals totals(const IndexTally& tally);
// The tally these totals are of (the inverse of totals()), for tallies that travel as
// their totals.
IndexTally tally_of(const IndexTotals& totals);

// One channel's values: mean and population standard deviation in millionths, and the
// quantiles of kQuantilePercents in hundredths (exact: levels are whole numbers).
struct ChannelValues {
  std::int64_t mean = 0;
  std::int64_t deviation = 0;
  std::array<std::int64_t, kQuantilePercents.size()> quantiles{};

  bool operator==(const ChannelValues&) const = default;
};

// Everything the table gives of a tally of at least one pixel. Ratios are in millionths,
// rounded half up from the exact integer sums.
struct IndexValues {
  std::int64_t pixels = 0;
  std::array<ChannelValues, 3> channels{};  // red, green, blue
  // Pearson's r of red and green, green and blue, blue and red; none where a channel is
  // constant.
  std::array<std::optional<std::int64_t>, 3> correlations{};
  // The green and red chromatic coordinates of the mean colour, G / (R + G + B) of the
  // channels' means; none for black pixels only.
  std::optional<std::int64_t> gcc;
  std::optional<std::int64_t> rcc;
  std::int64_t excess_green_mean = 0;  // of (2G - R - B) / (R + G + B), black counting 0
  OtsuSplit otsu{};                    // on 2G - R - B
  std::int64_t canopeo = 0;

  bool operator==(const IndexValues&) const = default;
};

// The values of the tally; nothing for a tally of no pixels.
std::optional<IndexValues> index_values(const IndexTally& tally);

}  // namespace chromvale::views
