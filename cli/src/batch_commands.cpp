// SPDX-License-Identifier: MIT
// The batch commands, stats and report: the regions load before any picture is read (so
// a bad regions file costs nothing), the batch runner measures the pictures, and each
// result is handed, in the order of the inputs, to the command's sinks. stats writes the
// table to standard output as CSV or JSON lines, and with --out also into a file of the
// kind its name says (the regions' features with the counts joined); report writes its
// folder. Whatever a sink could not write is said at the end, with exit status 1.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "chromvale/batch/index_options.h"
#include "chromvale/batch/inputs.h"
#include "chromvale/batch/report.h"
#include "chromvale/batch/run.h"
#include "chromvale/batch/sinks.h"
#include "chromvale/batch/table.h"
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

// Measures every input and hands each result to the sinks; says which pictures failed and
// what the sinks could not write. Returns the exit status.
int measure_into(const std::vector<batch::Input>& inputs, const batch::Request& request,
                 batch::Sinks& sinks) {
  ProgressBar progress(inputs.size());
  bool any_failed = false;
  batch::run(inputs, request, [&](const batch::PictureResult& r, std::size_t index) {
    if (r.failed()) {
      any_failed = true;
      progress.clear();
      report_failure(r.file, r.error);
    }
    sinks.add(r, index);
    progress.advance(index + 1);
  });
  progress.clear();
  for (const batch::SinkFailure& failure : sinks.finish()) {
    any_failed = true;
    report_failure(failure.file, failure.message);
  }
  return any_failed ? kExitFailed : kExitOk;
}

std::vector<batch::Input> inputs_of(const StatsArgs& args) {
  std::vector<batch::Input> inputs = batch::collect_inputs(args.paths, args.recursive);
  if (inputs.empty()) std::fputs("chromvale-cli: no picture files found\n", stderr);
  return inputs;
}

}  // namespace

batch::MeasureOptions measure_options(const StatsArgs& args, const regions::RegionSet* set) {
  batch::MeasureOptions options{.histogram = args.histogram,
                                .skip_transparent = args.skip_transparent,
                                .max_pixels = args.max_pixels,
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
  const std::vector<batch::Input> inputs = inputs_of(args);

  const batch::Table table(table_options(args, set));
  batch::Sinks sinks;
  // The file first: a name that cannot be written is bad usage, before any row is out.
  std::unique_ptr<batch::Sink> file;
  if (!args.out.empty()) {
    try {
      file = batch::file_sink(args.out, table, set);
    } catch (const chromvale::Error& e) {
      report_failure(utf8(args.out), e.message());
      return kExitUsage;
    }
  }
  sinks.add(args.json ? batch::json_lines_sink(stdout, table, "standard output")
                      : batch::csv_sink(stdout, table, "standard output"));
  if (file) sinks.add(std::move(file));
  const batch::Request request{.measure = measure_options(args, set), .jobs = args.jobs};
  return measure_into(inputs, request, sinks);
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
  const int status = measure_into(inputs, {.measure = measure, .jobs = args.jobs}, sinks);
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
