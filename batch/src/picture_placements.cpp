// SPDX-License-Identifier: MIT
#include "chromvale/batch/picture_placements.h"

#include <algorithm>

namespace chromvale::batch {
namespace {

// Enough for the distinct georeferences of one batch (several flights of one field, say);
// past it the oldest placement is dropped.
constexpr std::size_t kKept = 8;

}  // namespace

std::optional<regions::Georeference> picture_georeference(const std::filesystem::path& path,
                                                          std::string_view format) {
  if (format != "tiff") return std::nullopt;
  return regions::read_georeference(path);
}

const regions::RegionSet& Placements::for_picture(const regions::RegionSet& set,
                                                  const std::filesystem::path& path,
                                                  std::string_view format) {
  if (!set.needs_placement()) return set;
  const std::optional<regions::Georeference> geo = picture_georeference(path, format);
  const auto same = [&](const Placed& p) { return p.source == &set && p.geo == geo; };
  if (const auto found = std::find_if(kept_.begin(), kept_.end(), same); found != kept_.end()) {
    return *found->set;
  }
  auto placed = std::make_unique<regions::RegionSet>(set.placed(geo ? &*geo : nullptr));
  if (kept_.size() >= kKept) kept_.erase(kept_.begin());
  kept_.push_back({&set, geo, std::move(placed)});
  return *kept_.back().set;
}

}  // namespace chromvale::batch
