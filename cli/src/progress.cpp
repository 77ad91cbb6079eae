// SPDX-License-Identifier: MIT
#include "progress.h"

#include <unistd.h>

#include <cstdio>
#include <string>

namespace chromvale::cli {
namespace {

constexpr int kBarWidth = 30;
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);

}  // namespace

// Enabled only when descriptor 2, standard error, is a terminal; otherwise advance draws nothing
// and clear finds nothing shown.
ProgressBar::ProgressBar(std::size_t total) : total_(total), enabled_(::isatty(2) == 1) {}

ProgressBar::~ProgressBar() {
  clear();
}

void ProgressBar::advance(std::size_t done, const std::string& note) {
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  // Redraws at most once every 100 ms, except for the first draw and the one where done reaches
  // total, so the final count is always drawn.
  if (shown_ && done < total_ && now - last_ < kRedrawEvery) return;
  last_ = now;
  draw(done, note);
}

void ProgressBar::draw(std::size_t done, const std::string& note) {
  // With total 0 the bar is full; with done 7 of 20 it holds 7*30/20 = 10 marks.
  const auto filled = total_ ? static_cast<int>(done * kBarWidth / total_) : kBarWidth;
  std::string line = "\r[";
  line.append(static_cast<std::size_t>(filled), '#');
  line.append(static_cast<std::size_t>(kBarWidth - filled), '.');
  line += "] " + std::to_string(done) + "/" + std::to_string(total_);
  if (!note.empty()) line += " (" + note + ")";
  // Erasing to the end of the line keeps a shorter line from leaving characters of the previous
  // one behind.
  line += "\033[K";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  shown_ = true;
}

void ProgressBar::clear() {
  if (!shown_) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  shown_ = false;
}

}  // namespace chromvale::cli
