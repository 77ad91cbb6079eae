// SPDX-License-Identifier: MIT
// Speed of `chromvale-cli stats` over a folder of 64 pictures of 2000 x 1500, against
// `cat` of the same files into /dev/null, in the same run and with the page cache hot.
// Prints, after Google Benchmark's table, the fastest wall time of each and their ratio,
// and the processor time (user + system) of each, which a machine busy with other work
// inflates less than the wall time.
//
//   build/default/bench/cli/bench_cli_stats [--benchmark_filter=...]
//
// The pictures are written once into a fresh temporary folder, which is removed at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "chromvale/bmp.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kPictures = 64;
constexpr int kWidth = 2000;
constexpr int kHeight = 1500;

// Smooth gradients with a little noise, shifted per picture, like a series of photographs.
void make_picture(const fs::path& path, int seed) {
  chromvale::Image24 picture(kWidth, kHeight);
  std::mt19937 rng(static_cast<unsigned>(seed));
  std::uniform_int_distribution<int> noise(-8, 8);
  for (int y = 0; y < kHeight; ++y) {
    std::uint8_t* p = picture.rows().row(y);
    for (int x = 0; x < kWidth; ++x, p += 3) {
      const int base[3] = {(x + seed * 31) * 255 / (kWidth + kPictures * 31), y * 255 / kHeight,
                           ((x + y + seed * 7) / 29) % 256};
      for (int c = 0; c < 3; ++c) {
        p[c] = static_cast<std::uint8_t>(std::clamp(base[c] + noise(rng), 0, 255));
      }
    }
  }
  chromvale::bmp::write(path, picture.rows());
}

struct Corpus {
  fs::path folder;
  std::vector<std::string> files;

  Corpus() {
    std::string tmpl = (fs::temp_directory_path() / "chromvale-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    folder = tmpl;
    for (int i = 0; i < kPictures; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "p%02d.bmp", i);
      make_picture(folder / name, i);
      files.push_back((folder / name).string());
    }
  }
  ~Corpus() {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
};

Corpus& corpus() {
  static Corpus c;
  return c;
}

struct Finished {
  int status = -1;
  double cpu_seconds = 0;
};

// Runs argv with stdout on /dev/null.
Finished run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return {};
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6;
  };
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1,
          seconds(usage.ru_utime) + seconds(usage.ru_stime)};
}

struct Best {
  double wall = std::numeric_limits<double>::infinity();
  double cpu = std::numeric_limits<double>::infinity();
};
Best best_cat;
Best best_stats;

void time_command(benchmark::State& state, const std::vector<std::string>& args, Best& best) {
  run(args);  // warm the page cache and the binary
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const Finished finished = run(args);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (finished.status != 0) {
      state.SkipWithError("the command failed");
      return;
    }
    state.SetIterationTime(seconds);
    best.wall = std::min(best.wall, seconds);
    best.cpu = std::min(best.cpu, finished.cpu_seconds);
  }
  const double bytes = static_cast<double>(kPictures) * (54.0 + kWidth * 3.0 * kHeight);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}

void BM_cat(benchmark::State& state) {
  std::vector<std::string> args{"cat"};
  for (const std::string& f : corpus().files) args.push_back(f);
  time_command(state, args, best_cat);
}

void BM_stats(benchmark::State& state) {
  time_command(state, {CHROMVALE_CLI, "stats", corpus().folder.string()}, best_stats);
}

BENCHMARK(BM_cat)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_stats)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  corpus();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (best_cat.wall < std::numeric_limits<double>::infinity() &&
      best_stats.wall < std::numeric_limits<double>::infinity()) {
    std::printf("\n%d pictures of %d x %d, fastest run of each:\n", kPictures, kWidth, kHeight);
    std::printf("  wall time: cat %.1f ms, stats %.1f ms, stats / cat = %.2f\n",
                best_cat.wall * 1e3, best_stats.wall * 1e3, best_stats.wall / best_cat.wall);
    std::printf("  processor time: cat %.1f ms, stats %.1f ms (on %u cores)\n", best_cat.cpu * 1e3,
                best_stats.cpu * 1e3, std::thread::hardware_concurrency());
  }
  return 0;
}
