// SPDX-License-Identifier: MIT
// The stats command: the batch runner measures the pictures, and each row is printed as
// it is handed over, in the order of the inputs, as CSV or JSON lines. With regions, each
// picture gives one row per region; the regions load before any picture is read, so a bad
// regions file costs nothing. With --out, the rows are also joined onto the regions'
// features, a file made before the first picture is read and saved after the last.
#include <cstdio>

#include "chromvale/batch/inputs.h"
#include "chromvale/batch/run.h"
#include "chromvale/batch/table.h"
#include "commands.h"
#include "feature_out.h"
#include "progress.h"

namespace chromvale::cli {
namespace {

void write_out(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
}

// Joins one result's rows onto the features; the first failure stops the writing and is
// kept for the end of the run, so the table still reaches standard output.
void add_features(FeatureOut& features, const batch::PictureResult& r,
                  std::optional<Message>& out_error) {
  if (out_error) return;
  try {
    features.add(r);
  } catch (const chromvale::Error& e) {
    out_error = e.message();
  }
}

}  // namespace

batch::MeasureOptions measure_options(const StatsOptions& options, const regions::RegionSet* set) {
  return {.histogram = options.histogram,
          .skip_transparent = options.skip_transparent,
          .max_pixels = options.max_pixels,
          .regions = set};
}

batch::TableOptions table_options(const StatsOptions& options, const regions::RegionSet* set) {
  return {.histogram = options.histogram,
          .transparent_count = options.skip_transparent,
          .regions = set};
}

int run_stats(const StatsOptions& options) {
  bool regions_ok = true;
  const std::optional<regions::RegionSet> regions = load_regions(options.regions, regions_ok);
  if (!regions_ok) return kExitUsage;
  const regions::RegionSet* const set = regions ? &*regions : nullptr;

  const std::vector<batch::Input> inputs = batch::collect_inputs(options.paths, options.recursive);
  if (inputs.empty()) std::fputs("chromvale-cli: no picture files found\n", stderr);

  const batch::Table table(table_options(options, set));
  std::optional<FeatureOut> features;
  if (!options.out.empty()) {
    try {
      features.emplace(table, *set, options.out);
    } catch (const chromvale::Error& e) {
      report_failure(utf8(options.out), e.message());
      return kExitUsage;
    }
  }
  std::optional<Message> out_error;
  if (!options.json) write_out(table.csv_header());
  ProgressBar progress(inputs.size());
  bool any_failed = false;
  const batch::Request request{.measure = measure_options(options, set), .jobs = options.jobs};
  batch::run(inputs, request, [&](const batch::PictureResult& r, std::size_t index) {
    if (r.failed()) {
      any_failed = true;
      progress.clear();
      report_failure(r.file, r.error);
    }
    write_out(options.json ? table.json_lines(r) : table.csv_rows(r));
    if (features) add_features(*features, r, out_error);
    progress.advance(index + 1);
  });
  progress.clear();
  if (features && !out_error) {
    try {
      features->finish();
    } catch (const chromvale::Error& e) {
      out_error = e.message();
    }
  }
  if (out_error) {
    report_failure(utf8(options.out), *out_error);
    return kExitFailed;
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fputs("chromvale-cli: cannot write the table to standard output\n", stderr);
    return kExitFailed;
  }
  return any_failed ? kExitFailed : kExitOk;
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
