// SPDX-License-Identifier: MIT
// days: a stats table (a file, or standard input) read back and summarised by the batch
// library's day summaries, written as CSV to standard output. A table or option that
// cannot be used is said on standard error with exit status 2, naming the row or option.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include "chromvale/batch/days.h"
#include "commands.h"

namespace chromvale::cli {
namespace {

// The whole table as text; nothing when it cannot be read.
std::optional<std::string> read_table(const std::string& name) {
  if (name == "-") {
    std::ostringstream text;
    text << std::cin.rdbuf();
    return text.str();
  }
  std::ifstream in(name, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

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
  } catch (const batch::DaysError& e) {
    return fail(e.what());
  }
  const std::optional<std::string> text = read_table(args.table);
  if (!text) return fail(args.table + ": cannot be read");
  try {
    const std::string csv = batch::days_csv(batch::days(batch::read_stats_table(*text), options));
    if (std::fwrite(csv.data(), 1, csv.size(), stdout) != csv.size() || std::fflush(stdout) != 0) {
      std::fputs("chromvale-cli: days: cannot write the table to standard output\n", stderr);
      return kExitFailed;
    }
  } catch (const batch::DaysError& e) {
    return fail(args.table + ": " + e.what());
  }
  return kExitOk;
}

}  // namespace chromvale::cli
