// SPDX-License-Identifier: MIT
#include "chromvale/batch/run.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "chromvale/pictures.h"
#include "worker/pool.h"

namespace chromvale::batch {
namespace {

// Results kept ready beyond the next one to hand over, per worker.
constexpr std::size_t kAheadPerWorker = 4;

class OrderedRun {
 public:
  OrderedRun(std::span<const Input> inputs, const MeasureOptions& options, int workers)
      : inputs_(inputs),
        options_(options),
        ahead_(kAheadPerWorker * static_cast<std::size_t>(workers)) {
    threads_.reserve(static_cast<std::size_t>(workers));
    for (int i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
  }
  OrderedRun(const OrderedRun&) = delete;
  OrderedRun& operator=(const OrderedRun&) = delete;
  // Lets the workers finish the pictures in hand and start no other.
  ~OrderedRun() {
    {
      const std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    room_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  bool deliver(const ResultHandler& on_result, const TickHandler& on_tick) {
    auto last_tick = std::chrono::steady_clock::now();
    const auto tick = [&] {
      last_tick = std::chrono::steady_clock::now();
      return on_tick();
    };
    for (std::size_t next = 0; next < inputs_.size(); ++next) {
      PictureResult result;
      for (;;) {
        std::unique_lock lock(mutex_);
        const auto ready = [&] { return done_.contains(next); };
        if (!on_tick) {
          ready_.wait(lock, ready);
        } else if (!ready_.wait_until(lock, last_tick + kTickInterval, ready)) {
          lock.unlock();
          if (!tick()) return false;
          continue;
        }
        result = std::move(done_.extract(next).mapped());
        handed_ = next + 1;
        break;
      }
      room_.notify_all();
      on_result(result, next);
      if (on_tick && std::chrono::steady_clock::now() - last_tick >= kTickInterval && !tick()) {
        return false;
      }
    }
    return true;
  }

 private:
  void work() {
    Measurer measurer(options_);
    for (;;) {
      std::size_t i;
      {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] {
          return stopped_ || taken_ >= inputs_.size() || taken_ < handed_ + ahead_;
        });
        if (stopped_ || taken_ >= inputs_.size()) return;
        i = taken_++;
      }
      PictureResult result = measurer.measure(inputs_[i]);
      {
        const std::lock_guard lock(mutex_);
        done_.emplace(i, std::move(result));
      }
      ready_.notify_one();
    }
  }

  std::span<const Input> inputs_;
  MeasureOptions options_;
  std::size_t ahead_;
  std::mutex mutex_;
  std::condition_variable ready_;  // a result has been added to done_
  std::condition_variable room_;   // a result has been handed over, or the run stopped
  std::size_t taken_ = 0;
  std::size_t handed_ = 0;
  bool stopped_ = false;
  std::map<std::size_t, PictureResult> done_;
  std::vector<std::thread> threads_;  // last: started once everything above is ready
};

}  // namespace

CoreSplit split_cores(const Request& request, std::size_t pictures, int cores) {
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
  if (inputs.empty()) return true;
  const CoreSplit split =
      split_cores(request, inputs.size(), static_cast<int>(std::thread::hardware_concurrency()));
  if (!request.worker.empty()) {
    return worker::run_in_workers(inputs, request, split.workers, split.decode_threads, on_result,
                                  on_tick);
  }
  pictures::set_decode_threads(split.decode_threads);
  OrderedRun ordered(inputs, request.measure, split.workers);
  return ordered.deliver(on_result, on_tick);
}

std::int64_t parse_memory_size(std::string_view text) {
  const std::string given(text);
  const auto refuse = [&]() -> std::int64_t {
    throw std::invalid_argument("expected a positive size such as 2500M or 2G (K, M, G, T), not '" +
                                given + "'");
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
    return refuse();
  }
  double number = 0;
  std::from_chars(s.data(), s.data() + s.size(), number);  // digits checked above
  const double bytes = number * unit;
  if (!(bytes >= 1) || bytes >= 0x1p62) return refuse();
  return static_cast<std::int64_t>(bytes);
}

std::int64_t default_max_memory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page = ::sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page <= 0) return std::int64_t{4} << 30;
  return std::int64_t{pages} * page / 2;
}

}  // namespace chromvale::batch
