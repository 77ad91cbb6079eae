// SPDX-License-Identifier: MIT
// days: a stats table (a file, or standard input) read back as a stream and summarised by
// the batch library's day summaries, written as CSV to standard output. A table or option that
// cannot be used is said on standard error with exit status 2, naming the row or option.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <system_error>

#include "chromvale/batch/days.h"
#include "commands.h"

namespace chromvale::cli {
namespace {

int fail(const std::string& what) {
  const std::string line = "chromvale-cli: days: " + what + "\n";
  std::fputs(line.c_str(), stderr);
  return kExitUsage;
}

}  // namespace

int run_days(const DaysArgs& args) {
  batch::DaysOptions options{.window = args.window,
                             .utc_offset = args.utc_offset,
                             .min_solar_elevation = args.min_solar_elevation,
                             .min_images = args.min_images};
  try {
    if (!args.site.empty()) options.site = batch::parse_site(args.site);
    if (!args.brightness.empty()) batch::parse_brightness(args.brightness, options);
    if (!args.time_window.empty()) batch::parse_time_window(args.time_window, options);
    batch::check(options);
  } catch (const chromvale::Error& e) {
    return fail(std::string(e.english()));
  }
  std::error_code type;
  if (args.table != "-" && std::filesystem::is_directory(args.table, type)) {
    return fail(args.table +
                ": a folder, not a table: give the CSV or JSON lines file that "
                "stats --indices wrote");
  }
  std::ifstream file;
  if (args.table != "-") {
    file.open(args.table, std::ios::binary);
    if (!file) return fail(args.table + ": cannot be read: " + std::strerror(errno));
  }
  std::istream& in = args.table == "-" ? std::cin : file;
  try {
    const std::string csv = batch::days_csv(batch::days(batch::read_stats_table(in), options));
    if (std::fwrite(csv.data(), 1, csv.size(), stdout) != csv.size() || std::fflush(stdout) != 0) {
      std::fputs("chromvale-cli: days: cannot write the table to standard output\n", stderr);
      return kExitFailed;
    }
  } catch (const chromvale::Error& e) {
    return fail(args.table + ": " + std::string(e.english()));
  }
  return kExitOk;
}

}  // namespace chromvale::cli
