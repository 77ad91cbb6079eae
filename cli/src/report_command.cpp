// SPDX-License-Identifier: MIT
// The report command: the pictures are measured as stats measures them, with two small
// previews of each made in the same pass, and written into a folder as a page, the stats
// table and the previews' files. The hue histogram is measured for the page whatever the
// options; stats.csv has its columns only with --histogram, as stats would.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "chromvale/batch/inputs.h"
#include "chromvale/batch/report.h"
#include "chromvale/batch/run.h"
#include "chromvale/error.h"
#include "commands.h"
#include "progress.h"

namespace chromvale::cli {
namespace {

// The long side of each preview, in pixels.
constexpr int kPreviewSide = 512;
// Rows the page's hue histogram takes at the least, without --histogram.
constexpr int kHueRows = 500;

// The options that decide the numbers, as the page's summary shows them.
std::string options_text(const ReportOptions& options) {
  std::string out = "--view " + options.view;
  const auto add = [&](const std::string& option, const std::string& value = {}) {
    out += ' ';
    out += option;
    if (!value.empty()) out += ' ' + value;
  };
  if (options.recursive) add("--recursive");
  if (options.histogram) add("--histogram");
  if (options.skip_transparent) add("--skip-transparent");
  if (options.max_pixels != std::int64_t{1} << 32) {
    add("--max-pixels", std::to_string(options.max_pixels));
  }
  const RegionArgs& r = options.regions;
  if (!r.file.empty()) add("--regions", r.file);
  if (!r.crop.empty()) add("--crop", r.crop);
  if (!r.grid.empty()) add("--grid", r.grid);
  if (!r.mask.empty()) add("--mask", r.mask + " --mask-inside " + r.mask_inside);
  if (!r.id_field.empty()) add("--id-field", r.id_field);
  if (r.make_valid) add("--make-valid");
  if (r.pixel_coordinates) add("--pixel-coordinates");
  return out;
}

// Writer threads for the previews' PNG files: encoding takes a small share of the time,
// so a few keep up with every core measuring.
int writer_threads() {
  return static_cast<int>(std::clamp(std::thread::hardware_concurrency() / 4, 1u, 4u));
}

}  // namespace

int run_report(const ReportOptions& options) {
  bool regions_ok = true;
  const std::optional<regions::RegionSet> regions = load_regions(options.regions, regions_ok);
  if (!regions_ok) return kExitUsage;
  const regions::RegionSet* const set = regions ? &*regions : nullptr;
  const ViewName view = *view_by_name(options.view);

  const std::vector<batch::Input> inputs = batch::collect_inputs(options.paths, options.recursive);
  if (inputs.empty()) std::fputs("chromvale-cli: no picture files found\n", stderr);

  std::optional<batch::ReportWriter> writer;
  try {
    writer.emplace(batch::ReportOptions{.folder = options.folder,
                                        .table = table_options(options, set),
                                        .view = view,
                                        .version = CHROMVALE_VERSION,
                                        .options = options_text(options),
                                        .writer_threads = writer_threads()});
  } catch (const chromvale::Error& e) {
    report_failure(utf8(options.folder), e.message());
    return kExitFailed;
  }

  ProgressBar progress(inputs.size());
  bool any_failed = false;
  // The page draws each picture's hue histogram; with --histogram it is of every row, as
  // stats.csv gives it, and otherwise of about kHueRows rows, which draw the same shape.
  batch::MeasureOptions measure = measure_options(options, set);
  measure.histogram = true;
  measure.hue_rows = options.histogram ? 0 : kHueRows;
  measure.preview_side = kPreviewSide;
  measure.preview_view = view;
  const batch::Request request{.measure = measure, .jobs = options.jobs};
  batch::run(inputs, request, [&](const batch::PictureResult& r, std::size_t index) {
    if (r.failed()) {
      any_failed = true;
      progress.clear();
      report_failure(r.file, r.error);
    }
    writer->add(r, index);
    progress.advance(index + 1);
  });
  progress.clear();
  for (const batch::ReportFailure& failure : writer->finish()) {
    any_failed = true;
    report_failure(failure.file, failure.message);
  }
  // Where to open the report, for a script or a person to follow.
  if (std::filesystem::exists(options.folder / "index.html")) {
    const std::string index = utf8(options.folder / "index.html") + "\n";
    std::fputs(index.c_str(), stdout);
  }
  return any_failed ? kExitFailed : kExitOk;
}

}  // namespace chromvale::cli
