// SPDX-License-Identifier: MIT
// chromvale-cli: the window's measurements for many pictures at once, from a terminal or
// a script. The commands parse here and run in the files beside this one.
#include <CLI/CLI.hpp>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "chromvale/batch/index_options.h"
#include "chromvale/batch/run.h"
#include "chromvale/batch/taken_names.h"
#include "chromvale/batch/views_by_name.h"
#include "chromvale/batch/worker.h"
#include "chromvale/error.h"
#include "commands.h"
#include "series_commands.h"

namespace {

using namespace chromvale::cli;

// An option's check from a parser that throws on a bad value (the library's Error, or a
// check of this file's own): the parser's own words, or nothing for a good one. CLI11 puts
// the option's name before them.
template <class Parse>
std::function<std::string(const std::string&)> refusal_of(Parse parse) {
  // The returned lambda holds its own copy of parse. CLI11 takes an empty string as a passing
  // value and any other string as its reason for refusing, so a parser that returns normally lets
  // the text through.
  return [parse](const std::string& text) {
    try {
      // Only whether parse throws matters: its result is thrown away, and the option still
      // receives the text as typed.
      parse(text);
      return std::string();
    } catch (const chromvale::Error& e) {
      // Only these two exception types become a refusal; an exception of any other type leaves the
      // check uncaught.
      return std::string(e.english());
    } catch (const std::invalid_argument& e) {
      return std::string(e.what());
    }
  };
}

// A count of at least one: a whole number, in words a person reads.
void whole_at_least_one(const std::string& text) {
  // from_chars takes no leading spaces or plus sign, so " 4" and "+4" are refused. So are "4x"
  // (stop falls short of end), "0" and "-3" (below 1), and a number past long long's range, which
  // sets an error code.
  long long value = 0;
  const char* const end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop != end || value < 1) {
    throw std::invalid_argument("expected a whole number of at least 1, not '" + text + "'");
  }
}

// A file's name, which may not be empty (an empty --out would mean standard output).
void file_name(const std::string& text) {
  // Only emptiness is checked here; whether the file can be made is left to the command that
  // writes it.
  if (text.empty()) throw std::invalid_argument("expected a file's name, not an empty text");
}

// A time limit: a positive, finite number of seconds.
void positive_seconds(const std::string& text) {
  // NaN fails seconds > 0, since any comparison with it is false, and "inf" passes that test but
  // not isfinite: "2.5" is accepted, while "0", "nan" and "inf" are refused.
  double seconds = 0;
  const char* const end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, seconds);
  if (error != std::errc() || stop != end || !(seconds > 0) || !std::isfinite(seconds)) {
    throw std::invalid_argument("expected a positive number of seconds, not '" + text + "'");
  }
}

// The names IsMember accepts for a --view or VIEW, in the order all_views gives them.
std::vector<std::string> view_names() {
  std::vector<std::string> names;
  for (const ViewName& v : all_views()) names.emplace_back(v.name);
  return names;
}

// The same names on one line for the help texts, one space between each two, none at either end.
std::string view_list() {
  std::string list;
  for (const ViewName& v : all_views()) {
    if (!list.empty()) list += ' ';
    list += v.name;
  }
  return list;
}

// render's positionals, bound by reference when the command is declared, so they must live until
// the command has run.
struct RenderArgs {
  std::string view;
  std::string in;
  std::string out;
};

// readout's arguments; view stays empty when --view is not given, which main turns into no view at
// all.
struct ReadoutArgs {
  std::string in;
  int x = 0;
  int y = 0;
  std::string view;
};

// The options a command was given, as a person would type them again: each option that
// was given, in the order the command declares them, with its values; the paths and the
// output folder left out, which the page shows on its own.
std::string given_options(const CLI::App& cmd) {
  std::string out;
  // get_options lists options in the order they were added, which makes the summary follow the
  // declaration order rather than the order typed.
  for (const CLI::Option* option : cmd.get_options()) {
    // check_lname matches the long name, so report's "-o,--out" folder and the help flag are left
    // out whichever spelling was typed.
    if (option->count() == 0 || option->get_positional() || option->check_lname("out") ||
        option->check_lname("help")) {
      continue;
    }
    if (!out.empty()) out += ' ';
    out += option->get_name(false, false);
    // A flag takes no values, so only its name goes in.
    if (option->get_items_expected_max() == 0) continue;  // a flag
    for (const std::string& value : option->results()) {
      out += ' ';
      // A value holding a space or either quote is wrapped in single quotes, so it reads as one
      // word: --taken-from-name "IMG %Y" comes out as --taken-from-name 'IMG %Y', while B,G,R
      // stays bare.
      out += value.find_first_of(" '\"") == std::string::npos ? value : "'" + value + "'";
    }
  }
  return out;
}

// The options that decide what a batch measures, shared by stats and report.
void add_measure_options(CLI::App& cmd, StatsArgs& stats) {
  // The one positional of stats and report; it takes every leftover word, and leaving it out is a
  // usage error.
  cmd.add_option("paths", stats.paths,
                 "Picture files (any supported format, whatever their name), or folders of "
                 ".bmp .jpg .jpeg .png .tif .tiff .webp .heic .heif .gif files")
      ->required();
  cmd.add_flag("-r,--recursive", stats.recursive, "Descend into subfolders");
  cmd.add_flag("--histogram", stats.histogram,
               "Add the 360-bin hue histogram of the pixels in hue classes");
  cmd.add_flag("--skip-transparent", stats.skip_transparent,
               "Leave pixels whose alpha is 0 out of every count, and count them in a "
               "transparent_count column");
  // The check only confirms that parse_band_names accepts the text; the parsed names are thrown
  // away here.
  cmd.add_option("--bands", stats.bands,
                 "Name each picture's bands other than alpha, in the file's order (B, G, R, RE, "
                 "N or names of your own): the classes come from the bands named R, G and B; a "
                 "picture with another count of bands gets an error row")
      ->type_name("B,G,R,...")
      ->check(CLI::Validator(refusal_of([](const std::string& text) {
                               (void)chromvale::batch::parse_band_names(text);
                             }),
                             "B,G,R,..."));
  cmd.add_flag("--indices", stats.indices,
               "Add the field's measures of the same pixels: each channel's mean, spread and "
               "quantiles, the channels' correlations, gcc and rcc, excess green (its mean, "
               "Otsu's threshold and the share above) and Canopeo's cover");
  // needs("--indices") makes --canopeo without --indices a usage error rather than an option
  // silently ignored.
  cmd.add_option("--canopeo", stats.canopeo,
                 "Canopeo's rule with --indices: R/G below P1, B/G below P2 and 2G-R-B above "
                 "P3 (default 0.95,0.95,20)")
      ->type_name("P1,P2,P3")
      ->check(CLI::Validator(
          refusal_of([](const std::string& text) { (void)chromvale::batch::parse_canopeo(text); }),
          "P1,P2,P3"))
      ->needs("--indices");
  // A pattern that TakenPattern's constructor refuses is refused at parse time, before any picture
  // is read.
  cmd.add_option("--taken-from-name", stats.taken_from_name,
                 "Take each picture's time from its file name where this pattern (%Y %m %d "
                 "%H %M %S, anywhere in the name) matches, instead of its EXIF time")
      ->type_name("PATTERN")
      ->check(CLI::Validator(
          refusal_of([](const std::string& text) { (void)chromvale::batch::TakenPattern(text); }),
          "PATTERN"));
  // Checked as text by whole_at_least_one, so "0", "-1" and "1e9" are refused before CLI11
  // converts the value.
  cmd.add_option("--max-pixels", stats.max_pixels,
                 "Refuse pictures of more pixels, before decoding any (default 2^32)")
      ->check(CLI::Validator(refusal_of(whole_at_least_one), ""));
  // Range refuses 0 and anything over 256; when the option is left out, the field keeps its own
  // default.
  cmd.add_option("-j,--jobs", stats.jobs, "Pictures measured at once (default: one per core)")
      ->check(CLI::Range(1, 256));
  cmd.add_option("--picture-timeout", stats.picture_timeout,
                 "End a picture not measured within SECONDS (and its reading process), giving "
                 "it a row of kind timeout (default: no limit)")
      ->check(CLI::Validator(refusal_of(positive_seconds), ""))
      ->type_name("SECONDS");
  // A transform rather than a check: the text is replaced by parse_memory_size's count before
  // CLI11 stores it, so stats.max_memory receives a plain number whatever suffix was typed. Only
  // chromvale::Error is caught here, so any other exception leaves the transform.
  cmd.add_option("--max-memory", stats.max_memory,
                 "What the pictures in flight may need together, with K, M or G (default: "
                 "half the machine's memory); a picture that alone needs more is a row of "
                 "kind too_large")
      ->transform(CLI::Validator(
          [](std::string& text) {
            try {
              text = std::to_string(chromvale::batch::parse_memory_size(text));
              return std::string();
            } catch (const chromvale::Error& e) {
              return std::string(e.english());
            }
          },
          ""))
      ->type_name("SIZE");
  // The region options come last and carry the same rules for stats and report.
  add_region_options(cmd, stats.regions);
}

CLI::App* add_stats(CLI::App& app, StatsArgs& stats) {
  CLI::App* cmd = app.add_subcommand(
      "stats", "Count the pixels of every hue class and white in each picture, as a table");
  add_measure_options(*cmd, stats);
  CLI::Option* json =
      cmd->add_flag("--json", stats.json, "JSON lines, one object per picture, instead of CSV");
  // The Option pointer is kept so that --resume below can depend on it.
  CLI::Option* out =
      cmd->add_option("--out", stats.out,
                      "Write the table into FILE instead of standard output, each picture's "
                      "rows as soon as it is measured: CSV for .csv, JSON lines for .jsonl or "
                      ".json; or, with regions from a GeoJSON, GeoPackage or shapefile, also "
                      "write their features with the table's columns joined, as a .gpkg or "
                      ".geojson file")
          ->type_name("FILE")
          ->check(CLI::Validator(refusal_of(file_name), ""));
  // needs(out) makes --resume without --out a usage error, since the rows to keep are read from
  // that file.
  cmd->add_flag("--resume", stats.resume,
                "Keep the rows --out FILE holds for whole pictures and measure the rest, as "
                "the first run would have (same options; changed pictures again)")
      ->needs(out);
  (void)json;
  return cmd;
}

CLI::App* add_report(CLI::App& app, ReportArgs& report) {
  CLI::App* cmd = app.add_subcommand(
      "report",
      "Measure as stats does and write a page to look the batch over: each picture's "
      "preview and view, its shares and numbers, sortable and searchable");
  add_measure_options(*cmd, report);
  // Required here. Because its long name is out, given_options leaves this folder out of the
  // page's summary.
  cmd->add_option("-o,--out", report.folder,
                  "The folder to write index.html, stats.csv and the previews into (made "
                  "when missing)")
      ->required()
      ->check(CLI::Validator(refusal_of(file_name), ""));
  // IsMember limits --view to the names from view_names.
  cmd->add_option("--view", report.view,
                  "The view each picture's second preview shows (default all): " + view_list())
      ->check(CLI::IsMember(view_names()));
  return cmd;
}

CLI::App* add_days(CLI::App& app, DaysArgs& args) {
  CLI::App* cmd = app.add_subcommand(
      "days",
      "Summarise a table of stats --indices (CSV or JSON lines, with taken) by day, as "
      "phenology cameras' one-day and three-day products: per region and period, the "
      "pictures kept, the one nearest midday, and the means, spreads and quantiles of their "
      "colour means, gcc and rcc");
  // TABLE is the one positional; this parser accepts any text for it, "-" included.
  cmd->add_option("TABLE", args.table, "The table, or - for standard input")->required();
  // IsMember({1, 3}) makes any other window, 2 included, a usage error.
  cmd->add_option("--window", args.window,
                  "Days a period: 1 (each day), or 3 (days 1-3, 4-6, ... of each year, "
                  "reported at the middle day); default 1")
      ->check(CLI::IsMember({1, 3}));
  cmd->add_option("--site", args.site,
                  "The camera's latitude and longitude in degrees (north and east positive): "
                  "pictures taken with the sun below --min-solar-elevation are left out")
      ->type_name("LAT,LON");
  cmd->add_option("--utc-offset", args.utc_offset,
                  "Hours east of UTC of the times that give no offset of their own (with --site)")
      ->type_name("HOURS");
  cmd->add_option("--min-solar-elevation", args.min_solar_elevation,
                  "The sun's least elevation in degrees, with --site (default 10)")
      ->type_name("DEGREES");
  cmd->add_option("--brightness", args.brightness,
                  "Keep pictures whose r_mean + g_mean + b_mean lies within (default 100,665)")
      ->type_name("MIN,MAX");
  cmd->add_option("--time-window", args.time_window,
                  "Keep pictures taken within these local times of day (default the whole day)")
      ->type_name("HH:MM:SS,HH:MM:SS");
  // The same check as --max-pixels: a whole number of 1 or more.
  cmd->add_option("--min-images", args.min_images,
                  "Leave the cells of a period with fewer pictures empty (default 1)")
      ->check(CLI::Validator(refusal_of(whole_at_least_one), ""));
  return cmd;
}

CLI::App* add_overlay(CLI::App& app, OverlayArgs& args) {
  CLI::App* cmd = app.add_subcommand(
      "overlay", "Draw the regions' outlines and ids over a small copy of the picture");
  cmd->add_option("PICTURE", args.in, "The picture to read, in any supported format")->required();
  cmd->add_option("OUT", args.out, "The file to write: .png, .bmp or .tif/.tiff")->required();
  // Passing true makes overlay refuse to run unless one of the four region kinds is given, through
  // the callback that add_region_options installs.
  add_region_options(*cmd, args.regions, true);
  cmd->add_option("--view", args.view, "Draw over this view's rendering: " + view_list())
      ->check(CLI::IsMember(view_names()));
  // Range(16, 65536) bounds the copy's long side in pixels.
  cmd->add_option("--max-side", args.max_side,
                  "The most pixels on the copy's long side (default 2048)")
      ->check(CLI::Range(16, 65536));
  return cmd;
}

CLI::App* add_render(CLI::App& app, RenderArgs& args) {
  CLI::App* cmd =
      app.add_subcommand("render", "Write the picture as the window saves it after a view");
  // VIEW, IN and OUT are positional in that order and all required.
  cmd->add_option("VIEW", args.view, "One of: " + view_list())
      ->required()
      ->check(CLI::IsMember(view_names()));
  cmd->add_option("IN", args.in, "The picture to read, in any supported format")->required();
  cmd->add_option("OUT", args.out,
                  "The file to write: .bmp, .png or .tif/.tiff (lossless), or - for a BMP on "
                  "standard output")
      ->required();
  return cmd;
}

CLI::App* add_readout(CLI::App& app, ReadoutArgs& args) {
  CLI::App* cmd =
      app.add_subcommand("readout", "Print the window's two readout texts for one pixel");
  cmd->add_option("IN", args.in, "The picture to read, in any supported format")->required();
  // X and Y are plain ints here; they are checked against the picture's bounds only once it has
  // been read.
  cmd->add_option("X", args.x, "Column, 0 at the left, as a viewer shows the picture")->required();
  cmd->add_option("Y", args.y, "Row, 0 at the top")->required();
  cmd->add_option("--view", args.view,
                  "Read the pixel after this view, as the window does once a view is shown")
      ->check(CLI::IsMember(view_names()));
  return cmd;
}

CLI::App* add_card(CLI::App& app, CardArgs& args) {
  CLI::App* cmd = app.add_subcommand(
      "card",
      "Find the 24-patch colour checker in a picture (at any angle, either way up, at a "
      "slant, with up to three patches hidden) and print each patch, the correction fitted "
      "to the card's published colours, and the CIEDE2000 differences before and after");
  cmd->add_option("PICTURE", args.in, "The picture to read, in any supported format")->required();
  cmd->add_flag("--json", args.json, "One JSON object instead of text");
  cmd->add_option("--corrected", args.corrected,
                  "Also write the corrected picture: .bmp, .png or .tif/.tiff (lossless)")
      ->type_name("OUT");
  // IsMember limits --correction to its three names.
  cmd->add_option("--correction", args.correction,
                  "The correction fitted in linear light: 3x3 (default), affine (3x3 and an "
                  "offset) or polynomial (second order, ten terms)")
      ->check(CLI::IsMember({"3x3", "affine", "polynomial"}));
  return cmd;
}

}  // namespace

int main(int argc, char** argv) {
  // The host of a batch's worker processes: this same program, started by the runner. It
  // ends without the exit handlers of a program that did more than fork.
  if (argc == 2 && argv[1] == chromvale::batch::kWorkerSwitch) {
    // std::_Exit runs no atexit handlers or static destructors and flushes no stdio buffers, so
    // worker_main's status becomes the exit status and nothing else runs after it.
    std::_Exit(chromvale::batch::worker_main());
  }
  CLI::App app{
      "Chromvale's batch companion: the window's hue classes, shares and views for "
      "pictures (BMP, JPEG, PNG, TIFF, WebP, HEIF, GIF), from the command line.",
      "chromvale-cli"};
  // --version prints this text and ends parsing with status 0, through app.exit below.
  app.set_version_flag("--version",
                       std::string("chromvale-cli ") + CHROMVALE_VERSION +
                           "\nCopyright (c) 2026 Chromvale developers.\nLicense: MIT.");
  // require_subcommand(1) requires exactly one command: giving none, or two, is a usage error.
  app.require_subcommand(1);
  app.footer(
      "Data goes to standard output, messages to standard error. Exit status: 0 when\n"
      "all went well, 1 when a picture could not be read or written, 2 for bad usage.");
  // The argument structs live in main because each option writes into its field by reference
  // during parse, and the run functions read them afterwards.
  StatsArgs stats;
  RenderArgs render;
  ReadoutArgs readout;
  OverlayArgs overlay;
  ReportArgs report;
  DaysArgs days;
  CardArgs card;
  // The returned App pointers are kept only to test, after parsing, which command was given; an
  // App converts to true when it took part in the parse.
  const CLI::App* stats_cmd = add_stats(app, stats);
  const CLI::App* report_cmd = add_report(app, report);
  const CLI::App* days_cmd = add_days(app, days);
  // The series commands register themselves here and are dispatched by run_series_commands below.
  SeriesCommands series;
  add_series_commands(app, series);
  const CLI::App* overlay_cmd = add_overlay(app, overlay);
  const CLI::App* render_cmd = add_render(app, render);
  const CLI::App* readout_cmd = add_readout(app, readout);
  const CLI::App* card_cmd = add_card(app, card);
  const CLI::App* explain_cmd =
      app.add_subcommand("explain",
                         "Print the definitions of the measures, the classes and their bounds, and "
                         "what the pixels of each format are");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // app.exit prints help and version on standard output and parse errors on standard error, and
    // returns 0 only for help and version; every other code becomes kExitUsage.
    const int code = app.exit(e, std::cout, std::cerr);
    return code == 0 ? kExitOk : kExitUsage;
  }
  // Flushed before the fork below, so output still buffered is not copied into the worker host and
  // written twice. Only stats and report get a host.
  std::cout.flush();
  // A batch's workers come from a copy of this process made now, while it has one thread
  // and has read nothing: cheaper than starting the program again for them.
  if (*stats_cmd || *report_cmd) chromvale::batch::fork_host_now(worker_command());
  // Every command says what went wrong in its own words; whatever else escapes one is
  // said here, never left to end the program with an abort.
  try {
    // Exactly one command was parsed, so at most one of these tests succeeds, and their order
    // decides nothing.
    if (*stats_cmd) return run_stats(stats);
    if (*report_cmd) {
      // The summary is built from what the report command parsed, so the page shows the options as
      // they could be typed again.
      report.summary = given_options(*report_cmd);
      return run_report(report);
    }
    // The VIEW check already limited the name to view_names, so view_by_name finds a view here.
    if (*render_cmd) return run_render(*view_by_name(render.view), render.in, render.out);
    if (*readout_cmd) {
      // An empty view, meaning no --view was given, becomes no view, and readout reads the pixel
      // as decoded.
      return run_readout(readout.in, readout.x, readout.y,
                         readout.view.empty() ? std::nullopt : view_by_name(readout.view));
    }
    if (*card_cmd) return run_card(card);
    if (*explain_cmd) return run_explain();
    if (*days_cmd) return run_days(days);
    // An empty result means no series command was chosen, and the remaining tests run.
    if (const std::optional<int> status = run_series_commands(series)) return *status;
    if (*overlay_cmd) return run_overlay(overlay);
  } catch (const chromvale::Error& e) {
    // A library error prints both its what() text and its English words on one line; the status is
    // kExitFailed, as for any other exception that escapes.
    std::fprintf(stderr, "chromvale-cli: %s (%s)\n", e.what(), std::string(e.english()).c_str());
    return kExitFailed;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "chromvale-cli: unexpected error: %s\n", e.what());
    return kExitFailed;
  }
  // Reached only when no test above matched.
  return kExitUsage;
}
