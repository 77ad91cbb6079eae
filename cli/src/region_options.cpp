// SPDX-License-Identifier: MIT
#include "region_options.h"

#include <charconv>
#include <cstdio>
#include <string_view>
#include <vector>

#include "chromvale/batch/region_files.h"
#include "commands.h"

namespace chromvale::cli {
namespace {

// "12.5,0,640,480" as four numbers; nothing when it is not that.
std::optional<std::vector<double>> crop_numbers(std::string_view text) {
  // Splits at each comma and parses every part as a double. An empty part, as in "1,,3,4" or after
  // a trailing comma, or a part with anything after its number, refuses the whole text.
  std::vector<double> out;
  while (true) {
    const std::size_t comma = text.find(',');
    const std::string_view part = text.substr(0, comma);
    double v = 0;
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
    if (part.empty() || ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
    out.push_back(v);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  // Requires four numbers, with X0 below X1 and Y0 below Y1. Written with ! so NaN, for which both
  // comparisons are false, is refused too: "12.5,0,640,480" passes, "0,0,0,10" does not.
  if (out.size() != 4 || !(out[0] < out[2]) || !(out[1] < out[3])) return std::nullopt;
  return out;
}

// The most tiles a grid shorthand makes along one side.
constexpr int kMaxGridSide = 1024;

// "10x8" as columns and rows; nothing when it is not that.
std::optional<std::pair<int, int>> grid_size(std::string_view text) {
  // Splits at the first x or X: "10x8" gives 10 columns and 8 rows, while "10x8x2" leaves "8x2" as
  // rows, which fails the end check.
  const std::size_t x = text.find_first_of("xX");
  if (x == std::string_view::npos) return std::nullopt;
  const auto whole = [](std::string_view s, int& v) {
    // Also refuses an empty side, trailing text and a value past int's range, which from_chars
    // reports as an error.
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return !s.empty() && ec == std::errc() && end == s.data() + s.size() && v >= 1 &&
           v <= kMaxGridSide;
  };
  int cols = 0;
  int rows = 0;
  if (!whole(text.substr(0, x), cols) || !whole(text.substr(x + 1), rows)) return std::nullopt;
  return std::pair{cols, rows};
}

// The options of a GeoJSON, GeoPackage or shapefile, each needing --regions.
void add_geodata_options(CLI::App& cmd, RegionArgs& args, CLI::Option* file) {
  // Each of these needs --regions, so giving any of them without a regions file is a usage error.
  cmd.add_option("--id-field", args.id_field,
                 "The attribute field that names each feature's region (default: the feature "
                 "id)")
      ->needs(file);
  cmd.add_flag("--make-valid", args.make_valid,
               "Repair invalid geometries (self-crossing rings) instead of refusing them; the "
               "made_valid column says which were")
      ->needs(file);
  cmd.add_flag("--pixel-coordinates", args.pixel_coordinates,
               "Take the regions' coordinates as pixels, whatever CRS the file names")
      ->needs(file);
}

}  // namespace

void add_region_options(CLI::App& cmd, RegionArgs& args, bool required) {
  CLI::Option* file = cmd.add_option(
      "--regions", args.file,
      "Measure each region of this regions file on its own: one row per picture and region");
  CLI::Option* crop =
      cmd.add_option("--crop", args.crop,
                     "One region, the rectangle X0,Y0,X1,Y1 in pixels (X1 and Y1 left out)")
          ->check(CLI::Validator(
              [](const std::string& s) {
                return crop_numbers(s) ? std::string()
                                       : "expected X0,Y0,X1,Y1 with X0 < X1, Y0 < Y1";
              },
              "X0,Y0,X1,Y1"));
  CLI::Option* grid =
      cmd.add_option("--grid", args.grid,
                     "Tiles over each whole picture, COLSxROWS (10x8, say), ids ROW-COL")
          ->check(CLI::Validator(
              [](const std::string& s) {
                return grid_size(s)
                           ? std::string()
                           : "expected COLSxROWS, each from 1 to " + std::to_string(kMaxGridSide);
              },
              "COLSxROWS"));
  CLI::Option* mask = cmd.add_option(
      "--mask", args.mask, "One region, the pixels of this mask picture (of the same size) inside");
  cmd.add_option("--mask-inside", args.mask_inside,
                 "Which mask pixels are inside: nonzero (default) or zero")
      ->check(CLI::IsMember({"nonzero", "zero"}));
  add_geodata_options(cmd, args, file);
  // Each pair is excluded both ways, so giving any two of --regions, --crop, --grid and --mask is
  // a usage error.
  const std::vector<CLI::Option*> kinds{file, crop, grid, mask};
  for (CLI::Option* a : kinds) {
    for (CLI::Option* b : kinds) {
      if (a != b) a->excludes(b);
    }
  }
  if (required) {
    // Runs after this command's options are parsed. It keeps references to cmd and args, which
    // therefore must outlive the parse.
    cmd.callback([&cmd, &args] {
      if (!args.given()) {
        throw CLI::RequiredError(cmd.get_name() + ": one of --regions, --crop, --grid, --mask");
      }
    });
  }
}

std::optional<regions::RegionSet> load_regions(const RegionArgs& args, bool& ok) {
  // When no region option was given, ok stays true and nothing is returned; ok turns false only
  // after a failure has been reported.
  ok = true;
  // Failures are reported against the regions file's name, or otherwise the mask's.
  const std::string& source = !args.file.empty() ? args.file : args.mask;
  try {
    if (!args.file.empty()) {
      return batch::read_regions_file(args.file, {.id_field = args.id_field,
                                                  .make_valid = args.make_valid,
                                                  .pixel_coordinates = args.pixel_coordinates});
    }
    if (!args.mask.empty()) {
      return batch::mask_regions(args.mask, args.mask_inside == "zero"
                                                ? regions::MaskInside::Zero
                                                : regions::MaskInside::Nonzero);
    }
    if (!args.crop.empty()) {
      // The --crop check already accepted this text at parse time, so crop_numbers yields its four
      // numbers here; the same holds for grid_size below.
      const std::vector<double> c = *crop_numbers(args.crop);
      return regions::crop_region(c[0], c[1], c[2], c[3]);
    }
    if (!args.grid.empty()) {
      const auto [cols, rows] = *grid_size(args.grid);
      return regions::picture_grid(cols, rows);
    }
  } catch (const chromvale::Error& e) {
    ok = false;
    report_failure(source, e.message());
  }
  return std::nullopt;
}

}  // namespace chromvale::cli
