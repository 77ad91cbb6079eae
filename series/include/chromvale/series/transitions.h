// SPDX-License-Identifier: MIT
// The rising and falling transition dates of the network's phenophase product, from the
// smoothed series (season.h) of gcc_90, gcc_75, gcc_50 and gcc_mean taken day by day:
//
// - the smoothed series and its band are normalised to 0 .. 1 (by the series' least and
//   greatest value);
// - PELT (changepoints.h) splits the normalised series where its mean changes (penalty
//   0.5, segments of at least 14 days), and each run of segments whose means rise from a
//   least to a greatest is one rising season;
// - low is the median of the run's first segment, high the 90th percentile of its last,
//   and the thresholds low + (high - low) * 0.10, 0.25 and 0.50;
// - t50 is the first day of the run at or above the 50 % threshold, t25 the last day at
//   or below the 25 % one before it, t10 the last at or below the 10 % one before that;
// - each date's interval runs from where the band's upper edge meets its threshold (by the
//   same rule) to where the lower edge does, and at least a day to either side;
// - falling dates come from the same steps on the series reversed in time, so that their
//   10 % date is the latest, and each lower_ci lies after its date, as in the network's
//   files.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "chromvale/series/day_table.h"
#include "chromvale/series/season.h"

namespace chromvale::series {

enum class Direction { Rising, Falling };

// One season's dates (days from 1970-01-01) and levels, for the 10, 25 and 50 % thresholds.
struct TransitionDates {
  Direction direction = Direction::Rising;
  std::array<std::int64_t, 3> date{};
  std::array<std::int64_t, 3> lower{};
  std::array<std::int64_t, 3> upper{};
  std::array<double, 3> threshold{};  // in the series' own units, as low and high
  double low = 0;
  double high = 0;
};

// The seasons of a series given a day at a time from first_day, with its band's half
// widths: the rising ones, then the falling ones, each in the order of their 50 % dates.
std::vector<TransitionDates> transition_dates(std::int64_t first_day,
                                              std::span<const double> smooth,
                                              std::span<const double> ci);

// A row of the product: the site, vegetation type and ROI of the table (from its header
// block, the ROI from its region where it has regions), the series and its dates.
struct TransitionRow {
  std::string site;
  std::string veg_type;
  std::string roi_id;
  std::string gcc_value;  // gcc_90, gcc_75, gcc_50 or gcc_mean
  TransitionDates dates;
};

// Every region's and series' seasons: per region, the rising dates of gcc_90, gcc_75,
// gcc_50 and gcc_mean, then their falling ones. Throws SeriesError as season() does, and
// for a region whose days span more than a hundred years.
std::vector<TransitionRow> transitions(const DayTable& days, const SeasonOptions& options);

// The product's table: site, veg_type, roi_id, direction, gcc_value, transition_10,
// transition_25, transition_50, their _lower_ci and _upper_ci, threshold_10,
// threshold_25, threshold_50, min_gcc, max_gcc.
std::string transitions_csv(const std::vector<TransitionRow>& rows);

}  // namespace chromvale::series
