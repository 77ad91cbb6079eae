// SPDX-License-Identifier: MIT
// Feeds arbitrary bytes to the index expressions, one index a line (NAME or NAME=EXPR,
// each added to one set, so that later lines may use earlier ones), then runs every index
// that compiled over a few pixels of edge values (zeros, signs, infinities, NaN, the
// largest and smallest doubles) and gathers its statistics, exactly and bounded. A crash,
// hang, leak or undefined behaviour is a finding; so is a refusal whose position lies
// outside its text, a program that writes past its output, or statistics whose counts do
// not add up to the pixels.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "chromvale/index_expressions.h"
#include "chromvale/index_statistics.h"

namespace {

namespace cv = chromvale::views;

constexpr std::size_t kPixels = 37;  // past one vector, short of a block
constexpr double kGuard = 12345.0;

std::vector<double> band(std::size_t seed) {
  constexpr double kEdges[] = {0.0,
                               -0.0,
                               1.0,
                               -1.0,
                               0.5,
                               65535.0,
                               std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(),
                               std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::max(),
                               std::numeric_limits<double>::denorm_min(),
                               1e-300};
  std::vector<double> out(kPixels);
  for (std::size_t i = 0; i < kPixels; ++i) out[i] = kEdges[(i * (seed + 3) + seed) % 12];
  return out;
}

void check(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  cv::IndexSet set;
  std::size_t begin = 0;
  while (begin <= text.size()) {
    const std::size_t end = std::min(text.find('\n', begin), text.size());
    const std::string_view line = text.substr(begin, end - begin);
    begin = end + 1;
    try {
      set.add(line);
    } catch (const cv::ExpressionError& e) {
      check(e.offset() <= line.size());
      check(e.column() >= 1 && e.column() <= line.size() + 1);
      check(!e.problem().empty());
    }
  }
  for (const cv::IndexFormula& formula : set.formulas()) {
    std::vector<std::vector<double>> bands;
    std::vector<const double*> samples;
    for (std::size_t i = 0; i < formula.bands().size(); ++i) bands.push_back(band(i));
    for (const auto& b : bands) samples.push_back(b.data());
    std::vector<double> out(kPixels + 1, kGuard);
    formula.evaluate(samples, kPixels, out.data());
    check(out[kPixels] == kGuard);
    for (const std::size_t budget : {cv::IndexStatistics::kNoBudget, std::size_t{64}}) {
      cv::IndexStatistics statistics(budget);
      statistics.add(out.data(), kPixels);
      const cv::IndexSummary summary =
          cv::IndexStatistics::from_state(statistics.state()).summary();
      check(summary.count + summary.left_out == static_cast<std::int64_t>(kPixels));
      // Quantiles lie between the least and greatest value, unless their difference
      // overflows (as NumPy's do then too).
      if (summary.count > 0 && std::isfinite(summary.max - summary.min)) {
        check(summary.min <= summary.quantiles[0] && summary.quantiles[6] <= summary.max);
      }
    }
  }
  return 0;
}
