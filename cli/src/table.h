// The rows of the stats table, as CSV with a header row or as JSON lines. One row per
// picture: its size, then for each class the count, the window's integer percentage and
// the share with two decimals, then the pixels in no class, then (on request) the hue
// histogram, then the error that stopped the picture, if any.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "chromvale/stats.h"

namespace chromvale::cli {

struct PictureResult {
  std::string file;
  int width = 0;
  int height = 0;
  views::ClassCounts counts{};
  std::optional<views::HueHistogram> hues;  // when the histogram was asked for
  std::string error_japanese;               // empty when the picture was measured
  std::string error_english;

  [[nodiscard]] bool failed() const { return !error_english.empty() || !error_japanese.empty(); }
  [[nodiscard]] std::int64_t pixels() const { return std::int64_t{width} * height; }
};

enum class TableFormat { Csv, JsonLines };

// count * 100 / pixels rounded half up to two decimals, as text ("12.34"); "0.00" for a
// picture of no pixels.
std::string share_text(std::int64_t count, std::int64_t pixels);

std::string csv_header(bool with_histogram);
std::string csv_row(const PictureResult& result, bool with_histogram);
std::string json_line(const PictureResult& result, bool with_histogram);

}  // namespace chromvale::cli
