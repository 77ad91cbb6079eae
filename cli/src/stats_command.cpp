// SPDX-License-Identifier: MIT
// The stats command: measures many pictures on a few threads and prints one row per
// picture, in the order of the inputs. Each worker has a Measurer of its own, whose
// buffers it keeps from picture to picture, so the pictures in memory at once are as many
// as there are workers.
//
// Finished rows wait for their turn in a small queue; a worker runs at most a few
// pictures ahead of the printed rows, so that queue stays short even when one picture is
// much slower than the rest.
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include "chromvale/batch/inputs.h"
#include "chromvale/batch/measure.h"
#include "chromvale/batch/table.h"
#include "chromvale/pictures.h"
#include "commands.h"
#include "progress.h"

namespace chromvale::cli {
namespace {

using batch::Input;
using batch::PictureResult;

// Rows kept ready beyond the next one to print, per worker.
constexpr std::size_t kAheadPerWorker = 4;
class OrderedBatch {
 public:
  OrderedBatch(const std::vector<Input>& inputs, const StatsOptions& options)
      : inputs_(inputs), options_(options) {}

  // Measures every input and hands each result to emit in input order, on this thread.
  template <class Emit>
  void run(int workers, Emit emit) {
    ahead_ = kAheadPerWorker * static_cast<std::size_t>(workers);
    std::vector<std::thread> threads;
    threads.reserve(static_cast<std::size_t>(workers));
    for (int i = 0; i < workers; ++i) threads.emplace_back([this] { work(); });
    for (std::size_t next = 0; next < inputs_.size(); ++next) {
      PictureResult result;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return done_.contains(next); });
        result = std::move(done_.extract(next).mapped());
        printed_ = next + 1;
      }
      room_.notify_all();
      emit(result, next + 1);
    }
    for (std::thread& t : threads) t.join();
  }

 private:
  void work() {
    batch::Measurer measurer({.histogram = options_.histogram,
                              .skip_transparent = options_.skip_transparent,
                              .max_pixels = options_.max_pixels});
    for (;;) {
      std::size_t i;
      {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] { return taken_ >= inputs_.size() || taken_ < printed_ + ahead_; });
        if (taken_ >= inputs_.size()) return;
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

  const std::vector<Input>& inputs_;
  const StatsOptions& options_;
  std::size_t ahead_ = 0;
  std::mutex mutex_;
  std::condition_variable ready_;  // a result has been added to done_
  std::condition_variable room_;   // a row has been printed
  std::size_t taken_ = 0;
  std::size_t printed_ = 0;
  std::map<std::size_t, PictureResult> done_;
};

void write_out(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
}

}  // namespace

int run_stats(const StatsOptions& options) {
  const std::vector<Input> inputs = batch::collect_inputs(options.paths, options.recursive);
  if (inputs.empty()) std::fputs("chromvale-cli: no picture files found\n", stderr);

  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const int wanted = options.jobs > 0 ? options.jobs : cores;
  const int workers = static_cast<int>(std::max<std::size_t>(
      1, std::min<std::size_t>(static_cast<std::size_t>(wanted), inputs.size())));
  // Pictures in parallel first, since most decoders use one thread per picture anyway;
  // the cores the workers leave (one large picture, say) go to libvips' own threads.
  pictures::set_decode_threads(std::max(1, cores / workers));

  const batch::TableOptions table{.histogram = options.histogram,
                                  .transparent_count = options.skip_transparent};
  if (!options.json) write_out(batch::csv_header(table));
  ProgressBar progress(inputs.size());
  bool any_failed = false;
  OrderedBatch batch(inputs, options);
  batch.run(workers, [&](const PictureResult& r, std::size_t done) {
    if (r.failed()) {
      any_failed = true;
      progress.clear();
      report_failure(r.file, r.error_japanese, r.error_english);
    }
    write_out(options.json ? batch::json_line(r, table) : batch::csv_row(r, table));
    progress.advance(done);
  });
  progress.clear();
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fputs("chromvale-cli: cannot write the table to standard output\n", stderr);
    return kExitFailed;
  }
  return any_failed ? kExitFailed : kExitOk;
}

void report_failure(std::string_view file, std::string_view japanese, std::string_view english) {
  std::string line = "chromvale-cli: ";
  line += file;
  line += ": ";
  line += japanese;
  line += " (";
  line += english;
  line += ")\n";
  std::fputs(line.c_str(), stderr);
}

}  // namespace chromvale::cli
