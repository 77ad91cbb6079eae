// SPDX-License-Identifier: MIT
// The two previews of one picture, made from the bands of the measuring pass: a block
// average of the picture's pixels, and one of a view's exact grey levels.
//
// A hue view's grey level is a function of each pixel's slot byte (its class, and for the
// all view whether it is bright enough for the grey code), so for a hue view the counting
// pass writes the slot bytes as it counts (slots()) and the view costs no pass of its own
// and no copy of the band. Where the counting cannot give them (regions, left-out
// transparent pixels) they are taken here; the saturation and lightness views render a
// copy of each band through their own pass.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "chromvale/batch/overlay.h"
#include "chromvale/batch/preview.h"
#include "chromvale/batch/table.h"
#include "chromvale/batch/views_by_name.h"
#include "chromvale/class_counts.h"
#include "chromvale/pixel_rows.h"
#include "chromvale/regions.h"

namespace chromvale::batch {

// The previews' memory, handed back when the last owner of a result's previews lets go
// of them (a report's writer, once their files are written), for the next picture.
class PreviewRecycler : public std::enable_shared_from_this<PreviewRecycler> {
 public:
  [[nodiscard]] std::unique_ptr<Previews> take();
  // Shares the previews; their memory comes back here when the last owner lets go.
  [[nodiscard]] std::shared_ptr<const Previews> share(std::unique_ptr<Previews> previews);

 private:
  static constexpr std::size_t kKept = 8;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Previews>> kept_;
};

// Kept from picture to picture by a Measurer, with all its memory.
class PreviewPass {
 public:
  // regions, when given, are outlined on both previews; the picture must fit them.
  void start(int width, int height, int side, const ViewName& view,
             const regions::RegionSet* regions);

  // True when the view's grey levels follow from slot bytes.
  [[nodiscard]] bool takes_slots() const { return view_.kind == ViewKind::HueClasses; }
  // Room for the slot bytes of a band of this many rows, for the counting pass to fill;
  // the next add() then takes them instead of classifying the band again.
  [[nodiscard]] views::SlotRows slots(int rows);

  // The next band of the picture, rows in order.
  void add(const ConstPixelRows& rows, int first_row);
  // After the last band.
  [[nodiscard]] std::shared_ptr<const Previews> finish();

 private:
  void add_view_from_slots(const ConstPixelRows& rows);
  void add_view_from_pass(const ConstPixelRows& rows, int first_row);

  int width_ = 0;
  ViewName view_{};
  Preview picture_{0, 0, 0};
  Preview view_preview_{0, 0, 0};
  std::shared_ptr<PreviewRecycler> recycler_ = std::make_shared<PreviewRecycler>();
  std::optional<RegionOutlines> outlines_;
  std::vector<std::uint8_t> slots_;  // width bytes per band row
  bool slots_filled_ = false;        // slots_ hold the next band's bytes
  std::vector<std::uint8_t> grey_;   // one row of the view's grey levels
  Image24 scratch_;                  // a band through a grey view's pass
};

}  // namespace chromvale::batch
