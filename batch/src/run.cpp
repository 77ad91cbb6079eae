// SPDX-License-Identifier: MIT
#include "chromvale/batch/run.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <string>
#include <thread>

#include "usage.h"
#include "worker/pool.h"

namespace chromvale::batch {

// Workers are the requested jobs, or the cores when jobs is 0 or less. They are never more than
// the pictures and never fewer than one. Each worker then gets an equal share of the cores for
// decoding, unless decode_threads is set. With 8 cores, no jobs and 3 pictures, that gives 3
// workers with 8 / 3 = 2 decode threads each.
CoreSplit split_cores(const Request& request, std::size_t pictures, int cores) {
  // hardware_concurrency() may report 0, so cores is clamped to one.
  cores = std::max(1, cores);
  const int wanted = request.jobs > 0 ? request.jobs : cores;
  const int workers = static_cast<int>(
      std::max<std::size_t>(1, std::min<std::size_t>(static_cast<std::size_t>(wanted), pictures)));
  const int decode =
      request.decode_threads > 0 ? request.decode_threads : std::max(1, cores / workers);
  return {workers, decode};
}

bool run(std::span<const Input> inputs, const Request& request, const ResultHandler& on_result,
         const TickHandler& on_tick) {
  // An empty run succeeds before the worker command is checked.
  if (inputs.empty()) return true;
  if (request.worker.empty()) throw std::invalid_argument("a run needs its workers' command");
  const CoreSplit split =
      split_cores(request, inputs.size(), static_cast<int>(std::thread::hardware_concurrency()));
  return worker::run_in_workers(worker::host_for(request.worker), inputs, request, split.workers,
                                split.decode_threads, on_result, on_tick);
}

std::int64_t parse_memory_size(std::string_view text) {
  const std::string given(text);
  const auto not_a_size = [&]() -> std::int64_t {
    refuse("expected a positive size such as 2500M or 2G (K, M, G, T), not '" + given + "'");
  };
  std::string s;
  for (const char c : text) {
    if (c != ' ') s += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  if (s.ends_with('B')) s.pop_back();
  if (s.ends_with('I')) s.pop_back();
  double unit = 1;
  if (!s.empty()) {
    constexpr std::string_view kUnits = "KMGT";
    if (const std::size_t at = kUnits.find(s.back()); at != std::string_view::npos) {
      unit = std::ldexp(1.0, 10 * static_cast<int>(at + 1));
      s.pop_back();
    }
  }
  // Digits and one point only: no sign, exponent, hexadecimal, infinity or NaN.
  if (s.empty() || s.find_first_not_of("0123456789.") != std::string::npos ||
      std::count(s.begin(), s.end(), '.') > 1 || s == ".") {
    return not_a_size();
  }
  double number = 0;
  std::from_chars(s.data(), s.data() + s.size(), number);  // digits checked above
  const double bytes = number * unit;
  // The negated test also refuses NaN. Values below one byte, such as 0.5, and values at or above
  // 2^62 are refused, which keeps the cast in range.
  if (!(bytes >= 1) || bytes >= 0x1p62) return not_a_size();
  return static_cast<std::int64_t>(bytes);
}

std::int64_t default_max_memory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page = ::sysconf(_SC_PAGE_SIZE);
  // Half the physical memory, or 4 GiB when sysconf cannot tell.
  if (pages <= 0 || page <= 0) return std::int64_t{4} << 30;
  return std::int64_t{pages} * page / 2;
}

}  // namespace chromvale::batch
