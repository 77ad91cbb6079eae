// SPDX-License-Identifier: MIT
// The single reads of a picture that a face makes outside a run (a Dask task's window of an
// orthomosaic, the picture's layout, its georeference for placing regions), each done in a
// worker process of the host (worker.h), so that a decoder's crash there is an Error of
// kind Crashed for the caller to report, never the caller's end. worker is the command
// that starts the host, as Request::worker.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "chromvale/batch/table.h"
#include "chromvale/index_formulas.h"
#include "chromvale/indices.h"
#include "chromvale/picture_windows.h"
#include "chromvale/regions.h"

namespace chromvale::batch {

pictures::Layout isolated_layout(const std::vector<std::string>& worker,
                                 const std::filesystem::path& path);

// Each region's tallies within the window (RegionCounter's for one window); with the
// field's measures asked for (Canopeo's parameters given), the regions with pixels there
// and their raw index tallies, to be added up over the windows.
struct WindowCounts {
  std::vector<RegionTally> tallies;
  std::vector<std::size_t> touched;
  std::vector<views::IndexTally> index;
};
WindowCounts isolated_window(const std::vector<std::string>& worker,
                             const std::filesystem::path& path, const regions::RegionSet& set,
                             int width, int height, const regions::PixelWindow& window,
                             const std::optional<views::CanopeoParameters>& indices = {});

// A tally of the field's measures as a row of whole numbers, its totals in the order they
// cross between processes, to be added up cell by cell over windows (a Dask task's rows):
// the cells a row holds, a tally's row, and the tally of a row.
std::size_t index_cells();
std::vector<std::int64_t> index_row(const views::IndexTally& tally);
views::IndexTally index_tally_of(std::span<const std::int64_t> row);

// The set placed on the picture (Placements::for_picture's).
regions::RegionSet isolated_placement(const std::vector<std::string>& worker,
                                      const regions::RegionSet& set,
                                      const std::filesystem::path& path, std::string_view format);

}  // namespace chromvale::batch
