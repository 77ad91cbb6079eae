// SPDX-License-Identifier: MIT
// season and transitions: a days table (ours, or the network's 1-day or 3-day product
// file) made into the network's season product and its transition dates, by the series
// library. Declared apart from the other commands, whose options they share none of.
#pragma once

#include <CLI/CLI.hpp>

#include <optional>
#include <string>

namespace chromvale::cli {

struct SeriesArgs {
  std::string table;  // a file, or - for standard input
  std::string out;    // --out FILE, or empty for standard output
  bool snow_outliers = false;
  bool na = false;  // season --na: NA in empty cells
};

struct SeriesCommands {
  CLI::App* season = nullptr;
  CLI::App* transitions = nullptr;
  SeriesArgs season_args;
  SeriesArgs transitions_args;
};

// Adds both commands to the program.
void add_series_commands(CLI::App& app, SeriesCommands& commands);
// The exit status of the one of them the command line chose, or nothing when it chose
// neither.
std::optional<int> run_series_commands(const SeriesCommands& commands);

}  // namespace chromvale::cli
