// SPDX-License-Identifier: MIT
// The single reads of a picture that a face makes outside a run (a Dask task's window of an
// orthomosaic, the picture's layout, its georeference for placing regions), each done in a
// worker process of the host (worker.h), so that a decoder's crash there is an Error of
// kind Crashed for the caller to report, never the caller's end. worker is the command
// that starts the host, as Request::worker.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "chromvale/batch/table.h"
#include "chromvale/picture_windows.h"
#include "chromvale/regions.h"

namespace chromvale::batch {

pictures::Layout isolated_layout(const std::vector<std::string>& worker,
                                 const std::filesystem::path& path);

// Each region's tallies within the window (RegionCounter's for one window).
std::vector<RegionTally> isolated_window(const std::vector<std::string>& worker,
                                         const std::filesystem::path& path,
                                         const regions::RegionSet& set, int width, int height,
                                         const regions::PixelWindow& window);

// The set placed on the picture (Placements::for_picture's).
regions::RegionSet isolated_placement(const std::vector<std::string>& worker,
                                      const regions::RegionSet& set,
                                      const std::filesystem::path& path, std::string_view format);

}  // namespace chromvale::batch
