// SPDX-License-Identifier: MIT
// season and transitions read the whole table (a file, or standard input), compute, and
// write the result to standard output or, with --out, to a file written beside it under
// a passing name and renamed over it, so that a failure leaves any old file as it was. A
// table or option that cannot be used is said on standard error with exit status 2,
// naming the row, column or option; a result that cannot be written is status 1.
#include "series_commands.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "chromvale/series/day_table.h"
#include "chromvale/series/season.h"
#include "chromvale/series/transitions.h"
#include "commands.h"

namespace chromvale::cli {
namespace {

namespace fs = std::filesystem;

int fail(const char* command, const std::string& what, int status) {
  const std::string line = std::string("chromvale-cli: ") + command + ": " + what + "\n";
  std::fputs(line.c_str(), stderr);
  return status;
}

// The whole table as text, or why it cannot be read.
bool read_all(const std::string& name, std::string& text, std::string& why) {
  if (name == "-") {
    std::ostringstream in;
    in << std::cin.rdbuf();
    text = in.str();
    return true;
  }
  std::error_code error;
  if (fs::is_directory(name, error)) {
    why = name + ": is a folder, not a days table";
    return false;
  }
  std::ifstream in(name, std::ios::binary);
  if (!in) {
    why = name + ": cannot be read";
    return false;
  }
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) {
    why = name + ": cannot be read";
    return false;
  }
  return true;
}

// Writes text to standard output, or to out: into it where it is a device, pipe or
// socket, else through a passing name renamed over it.
bool write_all(const std::string& out, const std::string& text, std::string& why) {
  if (out.empty()) {
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
        std::fflush(stdout) != 0) {
      why = "cannot write to standard output";
      return false;
    }
    return true;
  }
  std::error_code error;
  const fs::file_status status = fs::status(out, error);
  const bool special = fs::exists(status) && !fs::is_regular_file(status);
  if (fs::is_directory(status)) {
    why = out + ": is a folder";
    return false;
  }
  const std::string target = special ? out : out + ".partial";
  {
    std::ofstream file(target, std::ios::binary | std::ios::trunc);
    file << text;
    file.close();
    if (!file) {
      if (!special) fs::remove(target, error);
      why = out + ": cannot be written";
      return false;
    }
  }
  if (special) return true;
  fs::rename(target, out, error);
  if (error) {
    fs::remove(target, error);
    why = out + ": cannot be written";
    return false;
  }
  return true;
}

int run(const char* command, const SeriesArgs& args) {
  std::string text, why;
  if (!read_all(args.table, text, why)) return fail(command, why, kExitUsage);
  const series::SeasonOptions options{.snow_outliers = args.snow_outliers};
  std::string result;
  try {
    const series::DayTable days = series::read_day_table(text);
    if (std::string(command) == "season") {
      series::DayTable table = series::season(days, options);
      table.na = table.na || args.na;
      result = series::write_day_table(table);
    } else {
      result = series::transitions_csv(series::transitions(days, options));
    }
  } catch (const series::SeriesError& e) {
    return fail(command, (args.table == "-" ? "standard input" : args.table) + ": " + e.what(),
                kExitUsage);
  }
  if (!write_all(args.out, result, why)) return fail(command, why, kExitFailed);
  return kExitOk;
}

void add_common(CLI::App& cmd, SeriesArgs& args) {
  cmd.add_option("DAYS", args.table,
                 "A days table (chromvale-cli days, or the network's 1-day or 3-day product "
                 "file), or - for standard input")
      ->required();
  cmd.add_option("--out", args.out,
                 "Write the table into FILE instead of standard output (replaced whole once "
                 "it is complete)")
      ->type_name("FILE");
  cmd.add_flag("--snow-outliers", args.snow_outliers,
               "Take the periods whose snow_flag is 1 as outliers");
}

}  // namespace

void add_series_commands(CLI::App& app, SeriesCommands& commands) {
  commands.season = app.add_subcommand(
      "season",
      "The network's season product of a days table: outlier flags of gcc_mean, gcc_50, "
      "gcc_75 and gcc_90, the loess of each with the span of the smallest AICc, of rcc's too, "
      "with its 95 % band, and the gaps filled (int_flag)");
  add_common(*commands.season, commands.season_args);
  commands.season->add_flag("--na", commands.season_args.na,
                            "Write NA in empty cells, as the network's files do (a table read "
                            "with NA cells keeps them anyway)");
  commands.transitions = app.add_subcommand(
      "transitions",
      "The rising and falling transition dates of each season in a days table (10, 25 and "
      "50 % of the amplitude, with their intervals) for gcc_90, gcc_75, gcc_50 and gcc_mean, "
      "as the network's phenophase product");
  add_common(*commands.transitions, commands.transitions_args);
}

std::optional<int> run_series_commands(const SeriesCommands& commands) {
  if (commands.season && *commands.season) return run("season", commands.season_args);
  if (commands.transitions && *commands.transitions) {
    return run("transitions", commands.transitions_args);
  }
  return std::nullopt;
}

}  // namespace chromvale::cli
