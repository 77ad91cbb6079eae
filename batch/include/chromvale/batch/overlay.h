// SPDX-License-Identifier: MIT
// A preview for checking that regions sit where they should: the picture (or a view's
// rendering of it) scaled down by block averages as it streams, with every region's
// outline and id drawn over it. A picture smaller than the preview's size is enlarged by
// a whole factor (at most 8) instead, so that its regions can be told apart.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "chromvale/batch/views_by_name.h"
#include "chromvale/pixel_rows.h"
#include "chromvale/regions.h"

namespace chromvale::batch {

struct OverlayOptions {
  std::optional<ViewName> view{};  // draw over this view's rendering instead of the picture
  int max_side = 2048;             // the most pixels on the preview's long side
  std::int64_t max_pixels = std::int64_t{1} << 32;
};

// The regions' outlines and ids for previews of one picture made with blocks of `block`
// pixels each way. Masks and label pictures are sampled at the top-left pixel of each
// preview block as the rows go by; draw() then draws every region over a preview.
class RegionOutlines {
 public:
  // The picture must fit the regions (RegionSet::misfit gives nothing).
  RegionOutlines(const regions::RegionSet& set, int width, int height, int block);
  RegionOutlines(const RegionOutlines&) = delete;
  RegionOutlines& operator=(const RegionOutlines&) = delete;
  ~RegionOutlines();

  // The picture's rows first_row .. first_row + count - 1 went by, in order.
  void add_rows(int first_row, int count);
  // Outlines and ids over a preview of the picture, after its last row; zoom: the preview
  // was enlarged this many times each way.
  void draw(Image24& preview, int zoom = 1) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Builds the overlay from rows handed over in order: a picture streamed in bands, or one
// held in memory as a single band.
class OverlayBuilder {
 public:
  // Throws chromvale::Error when a picture of this size does not fit the regions.
  OverlayBuilder(const regions::RegionSet& set, int width, int height, OverlayOptions options);
  OverlayBuilder(const OverlayBuilder&) = delete;
  OverlayBuilder& operator=(const OverlayBuilder&) = delete;
  ~OverlayBuilder();

  void add(const ConstPixelRows& rows, int first_row);
  // After the last rows: the preview with the outlines and ids, blue, green, red.
  Image24& finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The overlay of a picture file, read as a viewer shows it; throws what the reader throws.
Image24 overlay(const std::filesystem::path& path, const regions::RegionSet& set,
                const OverlayOptions& options);

}  // namespace chromvale::batch
