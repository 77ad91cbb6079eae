// SPDX-License-Identifier: MIT
// The batch commands, stats and report: the regions load before any picture is read (so
// a bad regions file costs nothing), the batch runner measures the pictures in worker
// processes of this same program, and each result is handed, in the order of the inputs,
// to the command's sinks. stats writes the table to standard output as CSV or JSON lines,
// or with --out into a file of the kind its name says (with the regions' features, also
// to standard output); report writes its folder. Whatever a sink could not write is said
// at the end, with exit status 1. Ctrl-C or SIGTERM stops the batch between pictures,
// with only whole rows written, and exit status 130 or 143.
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "chromvale/batch/index_options.h"
#include "chromvale/batch/inputs.h"
#include "chromvale/batch/report.h"
#include "chromvale/batch/run.h"
#include "chromvale/batch/sinks.h"
#include "chromvale/batch/table.h"
#include "chromvale/batch/worker.h"
#include "chromvale/error.h"
#include "commands.h"
#include "progress.h"

namespace chromvale::cli {
namespace {

// The long side of each preview, in pixels.
constexpr int kPreviewSide = 512;
// Rows the page's hue histogram takes at the least, without --histogram.
constexpr int kHueRows = 500;

// Writer threads for the previews' PNG files: encoding takes a small share of the time,
// so a few keep up with every core measuring.
int writer_threads() {
  return static_cast<int>(std::clamp(std::thread::hardware_concurrency() / 4, 1u, 4u));
}

// The signal that asked the run to stop (SIGINT or SIGTERM), or 0. A second one ends the
// program at once.
volatile std::sig_atomic_t stop_signal = 0;

extern "C" void on_stop_signal(int signal) {
  if (stop_signal != 0) ::_exit(128 + signal);
  stop_signal = signal;
}

// Ctrl-C and SIGTERM stop a batch between pictures while it runs.
class StopSignals {
 public:
  StopSignals() {
    stop_signal = 0;
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, &old_int_);
    ::sigaction(SIGTERM, &action, &old_term_);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;
  ~StopSignals() {
    ::sigaction(SIGINT, &old_int_, nullptr);
    ::sigaction(SIGTERM, &old_term_, nullptr);
  }

 private:
  struct sigaction old_int_ {};
  struct sigaction old_term_ {};
};

// How many pictures ended each way that is not an ordinary failure, for the last words.
struct Endings {
  std::size_t crashed = 0;
  std::size_t timeout = 0;
  std::size_t too_large = 0;

  void count(const batch::PictureResult& r) {
    if (!r.failed()) return;
    crashed += r.error_kind == ErrorKind::Crashed;
    timeout += r.error_kind == ErrorKind::Timeout;
    too_large += r.error_kind == ErrorKind::TooLarge;
  }

  // For the progress bar: "2 crashed, 1 timed out".
  [[nodiscard]] std::string brief() const {
    std::string text;
    const auto add = [&](std::size_t n, const char* what) {
      if (n != 0) text += (text.empty() ? "" : ", ") + std::to_string(n) + " " + what;
    };
    add(crashed, "crashed");
    add(timeout, "timed out");
    add(too_large, "too large");
    return text;
  }

  void say() const {
    std::string text;
    const auto add = [&](std::size_t n, const char* one, const char* many) {
      if (n == 0) return;
      text += (text.empty() ? "" : ", ") + std::to_string(n) + " " + (n == 1 ? one : many);
    };
    add(crashed, "picture crashed its decoder", "pictures crashed their decoder");
    add(timeout, "picture timed out", "pictures timed out");
    add(too_large,
        "picture was too large to read (more pixels than --max-pixels allows, or more "
        "memory than --max-memory)",
        "pictures were too large to read (more pixels than --max-pixels allows, or more "
        "memory than --max-memory)");
    if (!text.empty()) std::fputs(("chromvale-cli: " + text + "\n").c_str(), stderr);
  }
};

// Measures every input that the plan does not keep and hands each result to the sinks,
// with its place among all the inputs; says which pictures failed and what the sinks could
// not write. Returns the exit status: that of the whole table, the kept rows' failures
// included.
int measure_into(std::span<const batch::Input> inputs, const batch::Request& request,
                 batch::Sinks& sinks, const std::filesystem::path& resumable = {},
                 const batch::ResumePlan& plan = {}) {
  std::vector<batch::Input> todo;
  std::vector<std::size_t> places;  // each one's place among the inputs
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    if (i < plan.kept.size() && plan.kept[i]) continue;
    todo.push_back(inputs[i]);
    places.push_back(i);
  }
  const std::size_t kept = inputs.size() - todo.size();
  ProgressBar progress(inputs.size());
  bool any_failed = plan.failures();
  Endings endings;
  std::size_t handed = 0;
  const StopSignals signals;
  bool finished = true;
  std::optional<Message> broken;  // why the run could not go on
  try {
    finished = batch::run(
        todo, request,
        [&](const batch::PictureResult& r, std::size_t k) {
          if (r.failed()) {
            any_failed = true;
            progress.clear();
            report_failure(r.file, r.error);
          }
          endings.count(r);
          sinks.add(r, places[k]);
          handed = k + 1;
          progress.advance(places[k] + 1, endings.brief());
        },
        [] { return stop_signal == 0; });
  } catch (const chromvale::Error& e) {
    broken = e.message();
  }
  progress.clear();
  for (const batch::SinkFailure& failure : sinks.finish()) {
    any_failed = true;
    report_failure(failure.file, failure.message);
  }
  endings.say();
  const auto say_stopped = [&] {
    std::string words = "chromvale-cli: stopped: " + std::to_string(kept + handed) + " of " +
                        std::to_string(inputs.size()) + " pictures measured";
    if (!resumable.empty()) {
      words += "; the same command with --resume measures the rest into " + utf8(resumable);
    }
    std::fputs((words + "\n").c_str(), stderr);
  };
  if (broken) {
    // No worker could be had (too many open files, no memory to fork): what was measured
    // stands, and the rest is not.
    std::fputs(("chromvale-cli: " + broken->japanese + " (" + broken->english + ")\n").c_str(),
               stderr);
    say_stopped();
    return kExitFailed;
  }
  if (!finished) {
    say_stopped();
    return 128 + stop_signal;
  }
  return any_failed ? kExitFailed : kExitOk;
}

batch::Request request_of(const StatsArgs& args, const batch::MeasureOptions& measure) {
  return {.measure = measure,
          .jobs = args.jobs,
          .worker = worker_command(),
          .picture_timeout = args.picture_timeout,
          .max_memory = args.max_memory > 0 ? args.max_memory : batch::default_max_memory()};
}

std::vector<batch::Input> inputs_of(const StatsArgs& args) {
  std::vector<batch::Input> inputs = batch::collect_inputs(args.paths, args.recursive);
  if (inputs.empty()) std::fputs("chromvale-cli: no picture files found\n", stderr);
  return inputs;
}

}  // namespace

std::vector<std::string> worker_command() {
  return {"/proc/self/exe", std::string(batch::kWorkerSwitch)};
}

batch::MeasureOptions measure_options(const StatsArgs& args, const regions::RegionSet* set) {
  batch::MeasureOptions options{.histogram = args.histogram,
                                .skip_transparent = args.skip_transparent,
                                .max_pixels = args.max_pixels,
                                .band_names = batch::parse_band_names(args.bands),
                                .regions = set};
  // Both were checked as the command line was read.
  if (args.indices) {
    options.indices =
        args.canopeo.empty() ? views::CanopeoParameters{} : batch::parse_canopeo(args.canopeo);
  }
  if (!args.taken_from_name.empty()) options.taken_from_name.emplace(args.taken_from_name);
  return options;
}

batch::TableOptions table_options(const StatsArgs& args, const regions::RegionSet* set) {
  return {.histogram = args.histogram,
          .transparent_count = args.skip_transparent,
          .regions = set,
          .indices = args.indices};
}

int run_stats(const StatsArgs& args) {
  bool regions_ok = true;
  const std::optional<regions::RegionSet> regions = load_regions(args.regions, regions_ok);
  if (!regions_ok) return kExitUsage;
  const regions::RegionSet* const set = regions ? &*regions : nullptr;

  const batch::Table table(table_options(args, set));
  const batch::MeasureOptions measure = measure_options(args, set);
  const std::optional<batch::OutKind> kind =
      args.out.empty() ? std::nullopt : batch::out_kind(args.out);
  const bool table_file = kind && batch::holds_table(*kind);
  if (table_file && args.json) {
    std::fputs(
        "chromvale-cli: --json is the form of standard output; --out names the file's "
        "form by its suffix (.jsonl or .json for JSON lines)\n",
        stderr);
    return kExitUsage;
  }
  std::vector<batch::Input> inputs = inputs_of(args);
  const batch::RunStamp stamp{CHROMVALE_VERSION, batch::run_identity(measure)};
  batch::ResumePlan plan;
  // The file first: a file that cannot be written, or resumed, is bad usage, before any row
  // is out and before FILE is touched. A run holds it until it ends, so that another cannot
  // write rows between its own.
  std::optional<batch::OutLock> lock;
  std::unique_ptr<batch::Sink> file;
  if (!args.out.empty()) {
    try {
      lock.emplace(args.out);
      if (batch::leave_out_own_files(args.out, inputs) > 0) {
        std::fputs(("chromvale-cli: " + utf8(args.out) +
                    " and the files beside it are this run's own, not pictures: left out\n")
                       .c_str(),
                   stderr);
      }
      std::vector<std::filesystem::path> read{args.regions.file, args.regions.mask};
      for (const batch::Input& input : inputs) read.push_back(input.path);
      batch::check_out_reads_none(args.out, read);
      if (args.resume) plan = batch::resume_plan(args.out, table, stamp, inputs);
      file = batch::file_sink(args.out, table, set, stamp, inputs, plan);
    } catch (const chromvale::Error& e) {
      report_failure(utf8(args.out), e.message());
      return kExitUsage;
    }
  }
  batch::Sinks sinks;
  // The table goes to standard output unless it goes into a file of its own.
  if (!table_file) {
    sinks.add(args.json ? batch::json_lines_sink(stdout, table, "standard output")
                        : batch::csv_sink(stdout, table, "standard output"));
  }
  if (file) sinks.add(std::move(file));
  return measure_into(inputs, request_of(args, measure), sinks,
                      table_file ? args.out : std::filesystem::path(), plan);
}

int run_report(const ReportArgs& args) {
  bool regions_ok = true;
  const std::optional<regions::RegionSet> regions = load_regions(args.regions, regions_ok);
  if (!regions_ok) return kExitUsage;
  const regions::RegionSet* const set = regions ? &*regions : nullptr;
  const ViewName view = *view_by_name(args.view);
  const std::vector<batch::Input> inputs = inputs_of(args);

  batch::Sinks sinks;
  try {
    sinks.add(batch::report_sink({.folder = args.folder,
                                  .table = table_options(args, set),
                                  .view = view,
                                  .version = CHROMVALE_VERSION,
                                  .options = args.summary,
                                  .writer_threads = writer_threads()}));
  } catch (const chromvale::Error& e) {
    report_failure(utf8(args.folder), e.message());
    return kExitFailed;
  }
  // The page draws each picture's hue histogram; with --histogram it is of every row, as
  // stats.csv gives it, and otherwise of about kHueRows rows, which draw the same shape.
  batch::MeasureOptions measure = measure_options(args, set);
  measure.histogram = true;
  measure.hue_rows = args.histogram ? 0 : kHueRows;
  measure.preview_side = kPreviewSide;
  measure.preview_view = view;
  const int status = measure_into(inputs, request_of(args, measure), sinks);
  // Where to open the report, for a script or a person to follow.
  if (std::filesystem::exists(args.folder / "index.html")) {
    const std::string index = utf8(args.folder / "index.html") + "\n";
    std::fputs(index.c_str(), stdout);
  }
  return status;
}

void report_failure(std::string_view file, const Message& message) {
  std::string line = "chromvale-cli: ";
  line += file;
  line += ": ";
  line += message.japanese;
  line += " (";
  line += message.english;
  line += ")\n";
  std::fputs(line.c_str(), stderr);
}

}  // namespace chromvale::cli
