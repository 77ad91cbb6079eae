// SPDX-License-Identifier: MIT
// Cost of the regions on a wide picture: a grid of 100 x 100 plots over a picture 40000
// pixels wide, turned (every plot a general quadrilateral, its edges stepped row by row)
// and upright (every plot a rectangle of fixed columns). The Scanner's span generation
// over 2000 rows through the middle of the grid, where a row crosses about a hundred
// plots, and the loading of the grid from its regions file.
//
//   build/default/bench/regions/bench_regions [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <charconv>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "chromvale/regions.h"

namespace {

namespace cr = chromvale::regions;

constexpr int kWidth = 40000;
constexpr int kHeight = 40000;
constexpr int kFirstRow = 19000;
constexpr int kRows = 2000;

std::string number(double v) {
  char text[64];
  const auto end = std::to_chars(text, text + sizeof text, v).ptr;
  return {text, end};
}

// A 100 x 100 grid on a square of side 38000 pixels at the picture's centre, turned by
// the angle.
std::string grid_file(double degrees) {
  const double a = degrees * std::numbers::pi / 180;
  const double half = 19000;
  const double unit[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
  std::string corners;
  for (int i = 0; i < 4; ++i) {
    const double x = unit[i][0] * half;
    const double y = unit[i][1] * half;
    corners += (i > 0 ? ", [" : "[") + number(kWidth / 2.0 + std::cos(a) * x - std::sin(a) * y) +
               ", " + number(kHeight / 2.0 + std::sin(a) * x + std::cos(a) * y) + "]";
  }
  return "{\"regions\": [{\"grid\": {\"corners\": [" + corners +
         "], \"rows\": 100, \"cols\": 100}}]}";
}

cr::RegionSet load(double degrees) {
  return cr::parse_regions(grid_file(degrees), {}, [](const auto&, cr::RasterRows&) {});
}

void scan_rows(benchmark::State& state, double degrees) {
  const cr::RegionSet set = load(degrees);
  std::vector<cr::Span> spans;
  std::int64_t count = 0;
  for (auto _ : state) {
    cr::Scanner scanner(set, kWidth, kHeight);
    for (int y = kFirstRow; y < kFirstRow + kRows; ++y) {
      scanner.row(y, spans);
      count += static_cast<std::int64_t>(spans.size());
    }
    benchmark::DoNotOptimize(spans.data());
  }
  state.SetItemsProcessed(state.iterations() * kRows);  // rows
  state.counters["spans_per_row"] =
      static_cast<double>(count) / static_cast<double>(state.iterations() * kRows);
}

void BM_ScanTurnedGrid(benchmark::State& state) {
  scan_rows(state, 12);
}
BENCHMARK(BM_ScanTurnedGrid)->Unit(benchmark::kMillisecond);

void BM_ScanUprightGrid(benchmark::State& state) {
  scan_rows(state, 0);
}
BENCHMARK(BM_ScanUprightGrid)->Unit(benchmark::kMillisecond);

void BM_LoadTurnedGrid(benchmark::State& state) {
  const std::string file = grid_file(12);
  for (auto _ : state) {
    const cr::RegionSet set = cr::parse_regions(file, {}, [](const auto&, cr::RasterRows&) {});
    benchmark::DoNotOptimize(set.size());
  }
  state.SetItemsProcessed(state.iterations() * 10000);  // plots
}
BENCHMARK(BM_LoadTurnedGrid)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
