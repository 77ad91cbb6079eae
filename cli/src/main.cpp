// chromvale-cli: the window's measurements for many pictures at once, from a terminal or
// a script. The commands parse here and run in the files beside this one.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "chromvale/batch/views_by_name.h"
#include "commands.h"

namespace {

using namespace chromvale::cli;

std::vector<std::string> view_names() {
  std::vector<std::string> names;
  for (const ViewName& v : all_views()) names.emplace_back(v.name);
  return names;
}

std::string view_list() {
  std::string list;
  for (const ViewName& v : all_views()) {
    if (!list.empty()) list += ' ';
    list += v.name;
  }
  return list;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Chromvale's batch companion: the window's hue classes, shares and views for "
      "BMP pictures, from the command line.",
      "chromvale-cli"};
  app.set_version_flag("--version", std::string("chromvale-cli ") + CHROMVALE_VERSION);
  app.require_subcommand(1);
  app.footer(
      "Data goes to standard output, messages to standard error. Exit status: 0 when\n"
      "all went well, 1 when a picture could not be read or written, 2 for bad usage.");

  StatsOptions stats;
  CLI::App* stats_cmd = app.add_subcommand(
      "stats", "Count the pixels of every hue class and white in each picture, as a table");
  stats_cmd->add_option("paths", stats.paths, "BMP files, or folders of .bmp files")->required();
  stats_cmd->add_flag("-r,--recursive", stats.recursive, "Descend into subfolders");
  stats_cmd->add_flag("--json", stats.json, "JSON lines, one object per picture, instead of CSV");
  stats_cmd->add_flag("--histogram", stats.histogram,
                      "Add the 360-bin hue histogram of the pixels in hue classes");
  stats_cmd
      ->add_option("-j,--jobs", stats.jobs, "Pictures measured at once (default: one per core)")
      ->check(CLI::Range(1, 256));

  std::string render_view;
  std::string render_in;
  std::string render_out;
  CLI::App* render_cmd =
      app.add_subcommand("render", "Write the picture as the window saves it after a view");
  render_cmd->add_option("VIEW", render_view, "One of: " + view_list())
      ->required()
      ->check(CLI::IsMember(view_names()));
  render_cmd->add_option("IN", render_in, "The BMP picture to read")->required();
  render_cmd->add_option("OUT", render_out, "The BMP file to write")->required();

  std::string readout_in;
  int readout_x = 0;
  int readout_y = 0;
  std::string readout_view;
  CLI::App* readout_cmd =
      app.add_subcommand("readout", "Print the window's two readout texts for one pixel");
  readout_cmd->add_option("IN", readout_in, "The BMP picture to read")->required();
  readout_cmd->add_option("X", readout_x, "Column, 0 at the left")->required();
  readout_cmd->add_option("Y", readout_y, "Row, 0 at the top")->required();
  readout_cmd
      ->add_option("--view", readout_view,
                   "Read the pixel after this view, as the window does once a view is shown")
      ->check(CLI::IsMember(view_names()));

  CLI::App* explain_cmd = app.add_subcommand(
      "explain", "Print the definitions of the measures, the classes and their bounds");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e, std::cout, std::cerr);
    return code == 0 ? kExitOk : kExitUsage;
  }
  std::cout.flush();

  if (*stats_cmd) return run_stats(stats);
  if (*render_cmd) return run_render(*view_by_name(render_view), render_in, render_out);
  if (*readout_cmd) {
    return run_readout(readout_in, readout_x, readout_y,
                       readout_view.empty() ? std::nullopt : view_by_name(readout_view));
  }
  if (*explain_cmd) return run_explain();
  return kExitUsage;
}
