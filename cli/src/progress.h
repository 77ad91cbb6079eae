// SPDX-License-Identifier: MIT
// A one-line progress bar on stderr, drawn only when stderr is a terminal, so that logs
// and pipes see nothing but the messages.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace chromvale::cli {

class ProgressBar {
 public:
  explicit ProgressBar(std::size_t total);
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;
  ~ProgressBar();

  // note, when not empty, follows the count ("2 crashed").
  void advance(std::size_t done, const std::string& note = {});
  // Erases the bar, so that a message can be printed on a clean line; the next advance
  // draws it again.
  void clear();

 private:
  void draw(std::size_t done, const std::string& note);

  std::size_t total_;
  bool enabled_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point last_{};
};

}  // namespace chromvale::cli
