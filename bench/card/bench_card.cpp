// SPDX-License-Identifier: MIT
// How well and how fast the colour card is found on 6000 × 4000 field scenes
// (bench_scenes.h): the share of scenes in which it is found with every visible patch in
// its place, the patch centres' error against where they were drawn, and the time of
// find_card as a ratio, measured in the same run, to one pass of the hue classes over the
// same picture on one thread (the kernel every stats row counts with).
//   bench_card [SCENES] [--width W --height H]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "bench_scenes.h"
#include "chromvale/card.h"
#include "chromvale/views.h"

namespace {

double seconds_of(const auto& body) {
  const auto t0 = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int count = 24;
  int width = 6000;
  int height = 4000;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--width") && i + 1 < argc) {
      width = std::atoi(argv[++i]);
    } else if (!std::strcmp(argv[i], "--height") && i + 1 < argc) {
      height = std::atoi(argv[++i]);
    } else {
      count = std::atoi(argv[i]);
    }
  }
  int found = 0;
  int placed = 0;
  std::vector<double> errors;  // in pitches
  std::vector<double> ratios;
  std::vector<double> times;
  chromvale::Image24 copy;
  for (const card_scene::Scene& s : bench_scenes::scenes(count, width, height)) {
    const card_scene::Drawn drawn = card_scene::draw(s);
    const auto rows = std::as_const(drawn.picture).rows();
    chromvale::card::Search search;
    const double find = seconds_of([&] { search = chromvale::card::find_card(rows); });
    copy.reshape(rows.width, rows.height);
    for (int y = 0; y < rows.height; ++y) {
      std::copy_n(rows.row(y), rows.row_bytes(), copy.rows().row(y));
    }
    const double pass = seconds_of([&] {
      (void)chromvale::views::hue_pass(copy.rows(), 0, chromvale::views::PassOptions{1, false});
    });
    times.push_back(find);
    ratios.push_back(find / pass);
    const double pitch = s.card_width / 6;
    bool right = false;
    if (search.found) {
      ++found;
      right = true;
      double worst = 0;
      for (int i = 0; i < chromvale::card::kPatches; ++i) {
        const auto& p = search.found->patches[static_cast<std::size_t>(i)];
        const auto& want = drawn.centres[static_cast<std::size_t>(i)];
        const double e = std::hypot(p.centre.x - want.x, p.centre.y - want.y) / pitch;
        worst = std::max(worst, e);
        errors.push_back(e);
        const bool covered = std::count(s.covered.begin(), s.covered.end(), i + 1) > 0;
        if (p.visible == covered) right = false;
      }
      if (worst > 0.1) right = false;
    }
    placed += right;
    std::printf("pitch %5.0f px, turned %5.1f, slant %+.2f %+.2f, %zu hidden, %s%s: %s, %.0f ms\n",
                pitch, s.rotation, s.tilt_x, s.tilt_y, s.covered.size(),
                s.backdrop == card_scene::Backdrop::Tiles ? "tiles" : "field",
                s.decoy_x >= 0 ? " and squares" : "",
                !search.found ? ("not found: " + search.reason).c_str()
                : right       ? "found"
                              : "found, but misplaced or a patch's visibility wrong",
                find * 1e3);
  }
  std::sort(errors.begin(), errors.end());
  std::printf(
      "\n%d x %d: found in %d of %d scenes, every patch placed and its visibility right in "
      "%d\n",
      width, height, found, count, placed);
  if (!errors.empty()) {
    std::printf("patch centres' error: median %.4f, 99th percentile %.4f, largest %.4f pitch\n",
                errors[errors.size() / 2], errors[errors.size() * 99 / 100], errors.back());
  }
  std::printf("find_card: median %.0f ms, %.2f x one pass of the hue classes on one thread\n",
              median(times) * 1e3, median(ratios));
  return 0;
}
