// SPDX-License-Identifier: MIT
// Speed of the passes on a 6000 x 4000 picture, against the memory floor (an in-place
// invert) and a memcpy of the same buffer, all in one run. Prints, after Google
// Benchmark's own table, each figure as ns per pixel and as a ratio to the invert pass.
// The passes run as dispatched (the vector kernels where the CPU has them) on one thread
// and on all cores; the ".../plain" entries force the table-driven kernels on one thread
// for comparison.
//
//   build/default/bench/views/bench_passes [--target=AVX2] [--benchmark_filter=...]
//       [--benchmark_repetitions=3]   (the ratios then use the medians)
//
// --target holds the dispatched kernels to one instruction set, named as Highway names it
// (AVX3, AVX2, SSE4, ..., any case), so that a machine with the widest vectors can also
// measure what a CPU without them runs. Without it the best one this CPU has runs.
#include <benchmark/benchmark.h>
#include <hwy/targets.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "chromvale/class_counts.h"
#include "chromvale/indices.h"
#include "chromvale/views.h"

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr std::int64_t kPixels = std::int64_t{kWidth} * kHeight;
constexpr std::ptrdiff_t kStride = kWidth * 3;

enum class Content { Photo, Noise };

// Smooth gradients with a little noise, like a photograph; or every byte random.
std::vector<std::uint8_t> make_picture(Content content) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(kStride) * kHeight);
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> noise(-6, 6);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      std::uint8_t* p = &bytes[static_cast<std::size_t>(y) * kStride + x * 3];
      if (content == Content::Noise) {
        p[0] = static_cast<std::uint8_t>(byte(rng));
        p[1] = static_cast<std::uint8_t>(byte(rng));
        p[2] = static_cast<std::uint8_t>(byte(rng));
        continue;
      }
      const int base[3] = {x * 255 / kWidth, y * 255 / kHeight, ((x + y) / 37) % 256};
      for (int c = 0; c < 3; ++c) {
        p[c] = static_cast<std::uint8_t>(std::clamp(base[c] + noise(rng), 0, 255));
      }
    }
  }
  return bytes;
}

const std::vector<std::uint8_t>& source(Content content) {
  static const std::vector<std::uint8_t> photo = make_picture(Content::Photo);
  static const std::vector<std::uint8_t> noise = make_picture(Content::Noise);
  return content == Content::Photo ? photo : noise;
}

template <class Pass>
void run_pass(benchmark::State& state, Content content, chromvale::views::PassOptions options,
              Pass pass) {
  const std::vector<std::uint8_t>& src = source(content);
  std::vector<std::uint8_t> work(src.size());
  const chromvale::PixelRows rows{work.data(), kStride, kWidth, kHeight};
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(work.data(), src.data(), src.size());
    state.ResumeTiming();
    pass(rows, options);
    benchmark::ClobberMemory();
  }
}

void register_all() {
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  struct Setting {
    std::string suffix;
    chromvale::views::PassOptions options;
  };
  for (const Content content : {Content::Photo, Content::Noise}) {
    const std::string picture = content == Content::Photo ? "photo" : "noise";
    std::vector<Setting> settings;
    for (const int threads : {1, cores}) {
      settings.push_back(
          {"/" + picture + "/threads:" + std::to_string(threads), {.threads = threads}});
    }
    settings.push_back({"/" + picture + "/threads:1/plain", {.threads = 1, .force_scalar = true}});
    for (const Setting& setting : settings) {
      const chromvale::views::PassOptions options = setting.options;
      for (const int n : {0, 1, 11}) {
        benchmark::RegisterBenchmark(
            ("hue" + std::to_string(n) + setting.suffix).c_str(),
            [=](benchmark::State& s) {
              run_pass(s, content, options, [n](auto& rows, auto o) {
                benchmark::DoNotOptimize(chromvale::views::hue_pass(rows, n, o));
              });
            })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
      }
      benchmark::RegisterBenchmark(("saturation" + setting.suffix).c_str(),
                                   [=](benchmark::State& s) {
                                     run_pass(s, content, options, [](auto& rows, auto o) {
                                       chromvale::views::saturation_pass(rows, o);
                                     });
                                   })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
      benchmark::RegisterBenchmark(("lightness" + setting.suffix).c_str(),
                                   [=](benchmark::State& s) {
                                     run_pass(s, content, options, [](auto& rows, auto o) {
                                       chromvale::views::lightness_pass(rows, o);
                                     });
                                   })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
  // The companion's single pass over a picture: read only, one thread, as dispatched and
  // held to the plain path, without and with the hue histogram.
  for (const Content content : {Content::Photo, Content::Noise}) {
    const std::string picture = content == Content::Photo ? "photo" : "noise";
    for (const bool plain : {false, true}) {
      const chromvale::views::CountOptions options{.force_scalar = plain};
      const std::string suffix = "/" + picture + (plain ? "/plain" : "");
      benchmark::RegisterBenchmark(
          ("class_counts" + suffix).c_str(),
          [=](benchmark::State& s) {
            const std::vector<std::uint8_t>& src = source(content);
            const chromvale::ConstPixelRows rows{src.data(), kStride, kWidth, kHeight};
            for (auto _ : s) {
              benchmark::DoNotOptimize(chromvale::views::class_counts(rows, options));
            }
          })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
      benchmark::RegisterBenchmark(
          ("class_counts_hues" + suffix).c_str(),
          [=](benchmark::State& s) {
            const std::vector<std::uint8_t>& src = source(content);
            const chromvale::ConstPixelRows rows{src.data(), kStride, kWidth, kHeight};
            chromvale::views::HueHistogram hues{};
            for (auto _ : s) {
              benchmark::DoNotOptimize(chromvale::views::class_counts(rows, hues, options));
            }
          })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
      // With each pixel's slot byte as well, as the report's previews take them.
      benchmark::RegisterBenchmark(
          ("class_counts_hues_slots" + suffix).c_str(),
          [=](benchmark::State& s) {
            const std::vector<std::uint8_t>& src = source(content);
            const chromvale::ConstPixelRows rows{src.data(), kStride, kWidth, kHeight};
            chromvale::views::HueHistogram hues{};
            std::vector<std::uint8_t> slots(static_cast<std::size_t>(kWidth) * kHeight);
            for (auto _ : s) {
              benchmark::DoNotOptimize(
                  chromvale::views::class_counts(rows, &hues, {slots.data(), kWidth}, options));
            }
          })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
      // The field's measures beside the class counts (stats --indices): a whole picture,
      // and in spans of 360 pixels, as a row crossing a grid of plots gives them to the
      // plots' tallies.
      benchmark::RegisterBenchmark(
          ("indices" + suffix).c_str(),
          [=](benchmark::State& s) {
            const std::vector<std::uint8_t>& src = source(content);
            const chromvale::ConstPixelRows rows{src.data(), kStride, kWidth, kHeight};
            const chromvale::views::CanopeoRule rule;
            chromvale::views::IndexTally tally;
            for (auto _ : s) {
              chromvale::views::add_indices(rows, rule, tally, chromvale::ChannelOrder::Bgr, plain);
              benchmark::DoNotOptimize(tally.canopeo);
            }
          })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
      benchmark::RegisterBenchmark(("indices_spans360" + suffix).c_str(),
                                   [=](benchmark::State& s) {
                                     const std::vector<std::uint8_t>& src = source(content);
                                     const chromvale::views::CanopeoRule rule;
                                     chromvale::views::IndexTally tally;
                                     for (auto _ : s) {
                                       for (std::int64_t at = 0; at + 360 <= kPixels; at += 360) {
                                         chromvale::views::add_indices(
                                             src.data() + at * 3, 360, rule, tally,
                                             chromvale::ChannelOrder::Bgr, plain);
                                       }
                                       benchmark::DoNotOptimize(tally.canopeo);
                                     }
                                   })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
  benchmark::RegisterBenchmark("floor/invert",
                               [](benchmark::State& s) {
                                 // Eight bytes at a time, so that the floor is memory bound, not a
                                 // byte loop.
                                 const std::vector<std::uint8_t>& src = source(Content::Photo);
                                 std::vector<std::uint64_t> work(src.size() / 8);
                                 std::memcpy(work.data(), src.data(), work.size() * 8);
                                 for (auto _ : s) {
                                   for (std::uint64_t& v : work) v = ~v;
                                   benchmark::ClobberMemory();
                                 }
                               })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("floor/memcpy",
                               [](benchmark::State& s) {
                                 const std::vector<std::uint8_t>& src = source(Content::Photo);
                                 std::vector<std::uint8_t> work(src.size());
                                 for (auto _ : s) {
                                   std::memcpy(work.data(), src.data(), src.size());
                                   benchmark::ClobberMemory();
                                 }
                               })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
}

// Collects each run's time per iteration so that the ratios can be printed at the end.
// On a machine shared with other work the wall-clock figures carry the time the process
// waited for a core, so the table also gives the calling thread's CPU time: for one
// thread that is the pass's own cost; with more threads it covers only its own block.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // With --benchmark_repetitions the median, which follows the repetitions, wins.
    for (const Run& run : runs) {
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if ((run.run_type == Run::RT_Iteration && run.iterations > 0) || median) {
        const double unit = benchmark::GetTimeUnitMultiplier(run.time_unit);
        times_[run.run_name.str()] = {run.GetAdjustedRealTime() / unit,
                                      run.GetAdjustedCPUTime() / unit};
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto floor = times_.find("floor/invert/real_time");
    std::printf("\n%-46s %10s %10s %12s %12s\n", "benchmark", "ns/pixel", "cpu ns/px", "x invert",
                "cpu x invert");
    for (const auto& [name, t] : times_) {
      const bool have_floor = floor != times_.end();
      std::printf("%-46s %10.3f %10.3f %12.2f %12.2f\n", name.c_str(),
                  t.real * 1e9 / double(kPixels), t.cpu * 1e9 / double(kPixels),
                  have_floor ? t.real / floor->second.real : 0.0,
                  have_floor ? t.cpu / floor->second.cpu : 0.0);
    }
  }

 private:
  struct Seconds {
    double real;
    double cpu;
  };
  std::map<std::string, Seconds> times_;
};

std::string upper(std::string text) {
  std::ranges::transform(text, text.begin(),
                         [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

// Takes --target=NAME out of the arguments and holds the dispatch to that target; returns
// the name of the target the vector kernels run on.
std::string hold_target(int& argc, char** argv) {
  constexpr std::string_view kOption = "--target=";
  std::string wanted;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with(kOption)) {
      wanted = upper(std::string(arg.substr(kOption.size())));
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  const std::vector<std::int64_t> targets = hwy::SupportedAndGeneratedTargets();
  if (wanted.empty()) return hwy::TargetName(targets.front());
  for (const std::int64_t target : targets) {
    if (wanted == hwy::TargetName(target)) {
      hwy::SetSupportedTargetsForTest(target);
      return wanted;
    }
  }
  std::fprintf(stderr, "bench_passes: this CPU and build have no target %s; they have",
               wanted.c_str());
  for (const std::int64_t target : targets) std::fprintf(stderr, " %s", hwy::TargetName(target));
  std::fprintf(stderr, "\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string target = hold_target(argc, argv);
  register_all();
  benchmark::Initialize(&argc, argv);
  benchmark::AddCustomContext("vector kernels", target);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}
