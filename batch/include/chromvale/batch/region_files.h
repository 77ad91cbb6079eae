// SPDX-License-Identifier: MIT
// Loading regions for a batch: the regions file or the shorthands, with the masks and
// label pictures they name read through the picture reader, once, as the regions load.
#pragma once

#include <filesystem>
#include <string_view>

#include "chromvale/regions.h"

namespace chromvale::batch {

// Reads a mask or label picture for the regions, as a viewer shows it.
void read_raster(const std::filesystem::path& path, regions::RasterRows& rows);

// A regions file; the content decides its kind. Throws regions::Error.
regions::RegionSet read_regions_file(const std::filesystem::path& path);
// The same with the options for a GeoJSON, GeoPackage or shapefile.
regions::RegionSet read_regions_file(const std::filesystem::path& path,
                                     const regions::GeodataOptions& options);
// Regions given as the JSON text of a regions file (paths relative to base).
regions::RegionSet parse_regions_text(std::string_view json, const std::filesystem::path& base);
// --mask FILE: the pixels of the mask that are inside.
regions::RegionSet mask_regions(const std::filesystem::path& path, regions::MaskInside inside);

}  // namespace chromvale::batch
