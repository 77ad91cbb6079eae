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

}  // namespace

std::unique_ptr<Previews> PreviewRecycler::take() {
  const std::lock_guard lock(mutex_);
  if (kept_.empty()) return std::make_unique<Previews>();
  std::unique_ptr<Previews> previews = std::move(kept_.back());
  kept_.pop_back();
  return previews;
}

std::shared_ptr<const Previews> PreviewRecycler::share(std::unique_ptr<Previews> previews) {
  std::shared_ptr<Previews> shared(previews.release(), [self = shared_from_this()](Previews* p) {
    std::unique_ptr<Previews> back(p);
    const std::lock_guard lock(self->mutex_);
    if (self->kept_.size() < kKept) self->kept_.push_back(std::move(back));
  });
  return shared;
}

void PreviewPass::start(int width, int height, int side, const ViewName& view,
                        const regions::RegionSet* regions) {
  width_ = width;
  view_ = view;
  picture_.reset(width, height, side);
  view_preview_.reset(width, height, side, view_channels(view));
  grey_.resize(static_cast<std::size_t>(width));
  if (takes_slots()) {
    for (std::size_t slot = 0; slot < grey_of_slot_.size(); ++slot) {
      grey_of_slot_[slot] = static_cast<std::uint8_t>(
          views::hue_view_grey_of_slot(view.class_number, static_cast<int>(slot)));
    }
  }
  slots_filled_ = false;
  outlines_.reset();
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
    const std::uint8_t* slots = slots_.data() + static_cast<std::size_t>(y) * width_;
    for (std::size_t x = 0; x < grey_.size(); ++x) grey_[x] = grey_of_slot_[slots[x]];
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
  // The copies go out in a recycled Previews, whose memory the next picture's copies take.
  std::unique_ptr<Previews> previews = recycler_->take();
  std::swap(previews->picture, picture_.image());
  std::swap(previews->view, view_preview_.image());
  if (outlines_) {
    outlines_->draw(previews->picture);
    outlines_->draw(previews->view);
  }
  return recycler_->share(std::move(previews));
}

}  // namespace chromvale::batch
