// SPDX-License-Identifier: MIT
// A one-line progress bar on stderr, drawn only when stderr is a terminal, so that logs
// and pipes see nothing but the messages.
#pragma once

#include <chrono>
#include <cstddef>

namespace chromvale::cli {

class ProgressBar {
 public:
  explicit ProgressBar(std::size_t total);
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;
  ~ProgressBar();

  void advance(std::size_t done);
  // Erases the bar, so that a message can be printed on a clean line; the next advance
  // draws it again.
  void clear();

 private:
  void draw(std::size_t done);

  std::size_t total_;
  bool enabled_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point last_{};
};

}  // namespace chromvale::cli
