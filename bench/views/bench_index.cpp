// SPDX-License-Identifier: MIT
// Speed of the index evaluator and of the index statistics, per value, on one thread:
// NDVI and EVI over 4 Mpx of 16-bit samples taken as doubles, evaluated in spans of a
// plot's row (100 pixels) and of a picture's row (8000 pixels); and the statistics of a
// row's NDVI values, exact and bounded, for a plot of 6,400 pixels and a picture of 4 Mpx.
// Google Benchmark's table gives the values per second.
//
//   build/default/bench/views/bench_index [--target=AVX2] [--benchmark_filter=...]
//
// --target holds the dispatched kernels to one instruction set, as Highway names it.
#include <benchmark/benchmark.h>
#include <hwy/targets.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "chromvale/index_expressions.h"
#include "chromvale/index_statistics.h"

namespace {

namespace cv = chromvale::views;

constexpr std::size_t kPixels = 2048 * 2048;

// B, R, N of vegetation and soil, as 16-bit levels in doubles.
struct Bands {
  std::vector<double> b, r, n;
};

const Bands& bands() {
  static const Bands out = [] {
    Bands s;
    std::mt19937_64 rng(1);
    for (std::size_t i = 0; i < kPixels; ++i) {
      const bool leaf = rng() % 10 < 6;
      s.b.push_back(static_cast<double>(leaf ? 200 + rng() % 700 : 800 + rng() % 2200));
      s.r.push_back(static_cast<double>(leaf ? 300 + rng() % 900 : 800 + rng() % 2200));
      s.n.push_back(static_cast<double>(leaf ? 3000 + rng() % 6000 : 800 + rng() % 2200));
    }
    return s;
  }();
  return out;
}

void evaluate(benchmark::State& state, const char* index) {
  const cv::IndexFormula formula = cv::compile_index(index);
  const Bands& s = bands();
  const auto span = static_cast<std::size_t>(state.range(0));
  std::vector<double> out(kPixels);
  for (auto _ : state) {
    for (std::size_t at = 0; at < kPixels; at += span) {
      const std::size_t n = std::min(span, kPixels - at);
      const double* all[] = {s.n.data() + at, s.r.data() + at, s.b.data() + at};
      formula.evaluate(all, n, out.data() + at);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPixels));
}

void BM_Ndvi(benchmark::State& state) {
  evaluate(state, "NDVI");
}
BENCHMARK(BM_Ndvi)->Arg(100)->Arg(8000);

void BM_Evi(benchmark::State& state) {
  evaluate(state, "EVI");
}
BENCHMARK(BM_Evi)->Arg(100)->Arg(8000);

// The statistics of rows of range(0) values each, over the NDVI of the 4 Mpx.
void statistics(benchmark::State& state, std::size_t budget) {
  const cv::IndexFormula formula = cv::compile_index("NDVI");
  const Bands& s = bands();
  std::vector<double> ndvi(kPixels);
  const double* all[] = {s.n.data(), s.r.data()};
  formula.evaluate(all, kPixels, ndvi.data());
  const auto row = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    for (std::size_t at = 0; at < kPixels; at += row) {
      // As the batch knows a row's pixels before they arrive.
      const std::size_t n = std::min(row, kPixels - at);
      cv::IndexStatistics statistics(budget);
      statistics.reserve(n);
      statistics.add(ndvi.data() + at, n);
      benchmark::DoNotOptimize(statistics.summary());
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPixels));
}

void BM_StatisticsExact(benchmark::State& state) {
  statistics(state, cv::IndexStatistics::kNoBudget);
}
BENCHMARK(BM_StatisticsExact)->Arg(6400)->Arg(kPixels)->Unit(benchmark::kMillisecond);

void BM_StatisticsBounded(benchmark::State& state) {
  statistics(state, 0);
}
BENCHMARK(BM_StatisticsBounded)->Arg(kPixels)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--target=", 9) != 0) continue;
    std::string name = argv[i] + 9;
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    bool found = false;
    for (const std::int64_t target : hwy::SupportedAndGeneratedTargets()) {
      if (name == hwy::TargetName(target)) {
        hwy::SetSupportedTargetsForTest(target);
        found = true;
      }
    }
    if (!found) {
      std::fprintf(stderr, "no vector target %s on this CPU and build\n", name.c_str());
      return 2;
    }
    for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
    --argc;
    break;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
