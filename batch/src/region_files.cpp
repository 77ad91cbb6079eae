// SPDX-License-Identifier: MIT
#include "chromvale/batch/region_files.h"

#include "chromvale/message.h"
#include "chromvale/pictures.h"
#include "texts.h"

namespace chromvale::batch {

// A mask's or label picture's levels are its stored values only when they are 8-bit: a
// 16-bit label 1 would become level 0 and drop out of its region unseen.
void read_raster(const std::filesystem::path& path, regions::RasterRows& rows) {
  const pictures::Info info = pictures::stream(
      path,
      [&](const pictures::Info& i) {
        if (i.scaled_levels) throw Error(ErrorKind::Unsupported, message(texts::kScaledLevels));
        rows.size(i.width, i.height);
      },
      [&](const pictures::Band& band) {
        for (int y = 0; y < band.rows.height; ++y) rows.row(band.first_row + y, band.rows.row(y));
      });
  if (info.width == 0) throw Error(ErrorKind::Truncated, message(chromvale::texts::kFileEmpty));
}

regions::RegionSet read_regions_file(const std::filesystem::path& path) {
  return regions::read_regions(path, read_raster);
}

regions::RegionSet read_regions_file(const std::filesystem::path& path,
                                     const regions::GeodataOptions& options) {
  return regions::read_regions(path, read_raster, options);
}

regions::RegionSet parse_regions_text(std::string_view json, const std::filesystem::path& base) {
  return regions::parse_regions(json, base, read_raster);
}

regions::RegionSet mask_regions(const std::filesystem::path& path, regions::MaskInside inside) {
  return regions::mask_region(path, inside, read_raster);
}

}  // namespace chromvale::batch
