// SPDX-License-Identifier: MIT
#include "preview_pass.h"

#include <algorithm>
#include <utility>

#include "chromvale/colour.h"
#include "chromvale/views.h"

namespace chromvale::batch {
namespace {

Preview::Channels view_channels(const ViewName& view) {
  return view.kind == ViewKind::HueClasses ? Preview::Channels::Grey : Preview::Channels::Colour;
}

// The grey levels of a hue view from slot bytes. Each form is its own plain loop over
// bytes, which the compiler turns into vector code, for AVX2 as well where the CPU has it.
[[gnu::target_clones("avx2", "default")]] void grey_of_slots(const std::uint8_t* slots,
                                                             std::uint8_t* grey, int n,
                                                             int class_number) {
  const auto count = static_cast<std::size_t>(n);
  if (class_number == colour::kAllClasses) {
    for (std::size_t i = 0; i < count; ++i) {
      grey[i] =
          static_cast<std::uint8_t>(views::hue_view_grey_of_slot(colour::kAllClasses, slots[i]));
    }
    return;
  }
  const auto wanted = static_cast<std::uint8_t>(class_number);
  for (std::size_t i = 0; i < count; ++i) {
    grey[i] = (slots[i] & views::kSlotMask) == wanted ? 255 : 0;
  }
}

}  // namespace

PreviewPass::PreviewPass(int width, int height, int side, const ViewName& view,
                         const regions::RegionSet* regions)
    : width_(width),
      view_(view),
      picture_(width, height, side),
      view_preview_(width, height, side, view_channels(view)),
      grey_(static_cast<std::size_t>(width)) {
  if (regions != nullptr) outlines_.emplace(*regions, width, height, picture_.block());
}

views::SlotRows PreviewPass::slots(int rows) {
  slots_.resize(static_cast<std::size_t>(width_) * static_cast<std::size_t>(rows));
  slots_filled_ = true;
  return {slots_.data(), width_};
}

void PreviewPass::add(const ConstPixelRows& rows, int first_row) {
  picture_.add(rows, first_row);
  if (takes_slots()) {
    add_view_from_slots(rows);
  } else {
    add_view_from_pass(rows, first_row);
  }
  if (outlines_) outlines_->add_rows(first_row, rows.height);
}

void PreviewPass::add_view_from_slots(const ConstPixelRows& rows) {
  if (!slots_filled_) (void)views::class_counts(rows, nullptr, slots(rows.height));
  slots_filled_ = false;
  for (int y = 0; y < rows.height; ++y) {
    grey_of_slots(slots_.data() + static_cast<std::size_t>(y) * width_, grey_.data(), width_,
                  view_.class_number);
    view_preview_.add_grey(grey_.data());
  }
}

void PreviewPass::add_view_from_pass(const ConstPixelRows& rows, int first_row) {
  scratch_.reshape(rows.width, rows.height);
  for (int y = 0; y < rows.height; ++y) {
    std::copy(rows.row(y), rows.row(y) + rows.row_bytes(), scratch_.rows().row(y));
  }
  // One thread: the batch already measures a picture on each core.
  views::view_pass(scratch_.rows(), view_.kind, view_.class_number, {.threads = 1});
  view_preview_.add(std::as_const(scratch_).rows(), first_row);
}

std::shared_ptr<const Previews> PreviewPass::finish() {
  auto previews = std::make_shared<Previews>();
  previews->picture = std::move(picture_.image());
  previews->view = std::move(view_preview_.image());
  if (outlines_) {
    outlines_->draw(previews->picture);
    outlines_->draw(previews->view);
  }
  return previews;
}

}  // namespace chromvale::batch
