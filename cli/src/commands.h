// SPDX-License-Identifier: MIT
// The companion's commands. Each returns the process's exit code: 0 when all went well,
// 1 when a picture could not be read or written, 2 for a command line that makes no sense
// (the argument parser reports most of those before a command runs).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chromvale/batch/measure.h"
#include "chromvale/batch/table.h"
#include "chromvale/batch/views_by_name.h"
#include "chromvale/message.h"
#include "region_options.h"

namespace chromvale::cli {

using batch::all_views;
using batch::class_view;
using batch::view_by_name;
using batch::ViewKind;
using batch::ViewName;

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// What the command line gave each command.
struct StatsArgs {
  std::vector<std::filesystem::path> paths;
  bool recursive = false;
  bool json = false;
  bool histogram = false;
  bool skip_transparent = false;
  std::string bands;            // --bands B,G,R,N,RE
  bool indices = false;         // the field's measures
  std::string canopeo;          // their Canopeo parameters, "P1,P2,P3", or empty
  std::string taken_from_name;  // a pattern of the time in file names, or empty
  std::int64_t max_pixels = std::int64_t{1} << 32;
  int jobs = 0;                 // pictures measured at once; 0: one per core
  double picture_timeout = 0;   // seconds; 0: no limit
  std::int64_t max_memory = 0;  // bytes; 0: half the machine's
  RegionArgs regions;
  std::filesystem::path out;  // --out: a file of the table's rows, by its kind
  bool resume = false;
};

// days: the table and the options as typed (checked and read by the batch library).
struct DaysArgs {
  std::string table;  // a file, or - for standard input
  int window = 1;
  std::string site;  // "LAT,LON", or empty
  std::optional<double> utc_offset;
  double min_solar_elevation = 10;
  std::string brightness;   // "MIN,MAX", or empty for the default
  std::string time_window;  // "HH:MM:SS,HH:MM:SS", or empty for the whole day
  int min_images = 1;
};

struct OverlayArgs {
  std::filesystem::path in;
  std::filesystem::path out;
  RegionArgs regions;
  std::string view;  // empty: the picture itself
  int max_side = 2048;
};

// A report measures as stats does, with the same options but --json, and writes its page,
// table and previews into a folder.
struct ReportArgs : StatsArgs {
  std::filesystem::path folder;  // --out: where the page and its files go
  std::string view = "all";      // the view of each picture's second preview
  std::string summary;           // the options as given, for the page to show
};

// What stats (and a report, which measures as stats does) measure and how its table is
// laid out, from the shared options; set: the regions loaded from them, or null.
batch::MeasureOptions measure_options(const StatsArgs& args, const regions::RegionSet* set);
batch::TableOptions table_options(const StatsArgs& args, const regions::RegionSet* set);

// The worker processes of a batch are this same program, started with the worker switch.
std::vector<std::string> worker_command();

int run_stats(const StatsArgs& args);
int run_report(const ReportArgs& args);
int run_render(const ViewName& view, const std::filesystem::path& in,
               const std::filesystem::path& out);
int run_readout(const std::filesystem::path& in, int x, int y, const std::optional<ViewName>& view);

// card: the colour card of one picture, as text or JSON, and the picture corrected.
struct CardArgs {
  std::filesystem::path in;
  bool json = false;
  std::filesystem::path corrected;  // empty: none written
  std::string correction = "3x3";   // the model's name
};
int run_card(const CardArgs& args);
int run_explain();
int run_days(const DaysArgs& args);
int run_overlay(const OverlayArgs& args);

// "chromvale-cli: FILE: <Japanese message> (<English gloss>)" on stderr.
void report_failure(std::string_view file, const Message& message);

}  // namespace chromvale::cli
