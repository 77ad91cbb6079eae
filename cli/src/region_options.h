// SPDX-License-Identifier: MIT
// The options that give a command its regions: a regions file, or one of the shorthands
// (a crop, a grid of tiles over each picture, a mask), and loading them before any
// picture is read.
#pragma once

#include <CLI/CLI.hpp>

#include <optional>
#include <string>

#include "chromvale/regions.h"

namespace chromvale::cli {

struct RegionArgs {
  std::string file;  // --regions
  std::string crop;  // --crop X0,Y0,X1,Y1
  std::string grid;  // --grid COLSxROWS
  std::string mask;  // --mask FILE
  std::string mask_inside = "nonzero";
  // For GeoJSON, GeoPackage and shapefiles.
  std::string id_field;            // --id-field
  bool make_valid = false;         // --make-valid
  bool pixel_coordinates = false;  // --pixel-coordinates

  [[nodiscard]] bool given() const {
    return !file.empty() || !crop.empty() || !grid.empty() || !mask.empty();
  }
};

// Adds --regions, --crop, --grid, --mask and --mask-inside, at most one of the first four,
// and for a regions file --id-field, --make-valid and --pixel-coordinates. With required,
// one of the four must be given.
void add_region_options(CLI::App& cmd, RegionArgs& args, bool required = false);

// The regions the options name, or nothing when they name none. When they cannot be
// loaded, says why on standard error and returns nothing with ok set to false.
std::optional<regions::RegionSet> load_regions(const RegionArgs& args, bool& ok);

}  // namespace chromvale::cli
