// SPDX-License-Identifier: MIT
#include "preview_pass.h"

#include <algorithm>
#include <utility>

#include "chromvale/colour.h"
#include "chromvale/views.h"

namespace chromvale::batch {
namespace {

// Hue-class views reach the view preview as one grey byte per pixel through add_grey, so that
// preview sums a single channel; the other views reach it as rendered three-byte rows through add.
Preview::Channels view_channels(const ViewName& view) {
  return view.kind == ViewKind::HueClasses ? Preview::Channels::Grey : Preview::Channels::Colour;
}

// A hue view's grey level of a slot byte in byte arithmetic with no branch, so that the
// loops of grey_of_slots become vector code (for AVX2 as well where the CPU has it): the
// same level as views::hue_view_grey_of_slot, which the check below holds it to for
// every slot byte and view.
constexpr std::uint8_t all_view_grey(std::uint8_t s) {
  // The level is a linear function of the class, kBase plus one step per class number; the
  // static_assert below holds this to the views' own levels for every slot byte.
  constexpr int kBase = colour::grey_code_of_class(colour::kFirstHueClass) - colour::kGreyCodeStep;
  const auto k = static_cast<std::uint8_t>(s & views::kSlotMask);
  // The byte subtraction wraps any class below kFirstHueClass round to a large value, so one
  // comparison rejects classes on both sides of the hue range with no branch.
  const bool shown = static_cast<std::uint8_t>(k - colour::kFirstHueClass) <
                         colour::kLastHueClass - colour::kFirstHueClass + 1 &&
                     (s & views::kBright) != 0;
  // Slots outside the hue classes, or without the bright bit, are black.
  return shown ? static_cast<std::uint8_t>(kBase + colour::kGreyCodeStep * k) : 0;
}

// A one-class view is white where the masked slot equals the class and black everywhere else.
constexpr std::uint8_t class_view_grey(std::uint8_t s, std::uint8_t class_number) {
  return (s & views::kSlotMask) == class_number ? 255 : 0;
}

// Tries every byte value below 2 * kBright against the all view and against each class from the
// first hue class through white.
constexpr bool same_as_the_views() {
  for (int s = 0; s < 2 * views::kBright; ++s) {
    const auto byte = static_cast<std::uint8_t>(s);
    if (all_view_grey(byte) != views::hue_view_grey_of_slot(colour::kAllClasses, s)) return false;
    for (int n = colour::kFirstHueClass; n <= colour::kWhiteClass; ++n) {
      if (class_view_grey(byte, static_cast<std::uint8_t>(n)) !=
          views::hue_view_grey_of_slot(n, s)) {
        return false;
      }
    }
  }
  return true;
}
// The build fails if the branchless levels ever part from the views' levels.
static_assert(same_as_the_views());

// The grey levels of a hue view from a row of slot bytes.
[[gnu::target_clones("avx2", "default")]] void grey_of_slots(const std::uint8_t* slots,
                                                             std::uint8_t* grey, int n,
                                                             int class_number) {
  const auto count = static_cast<std::size_t>(n);
  // The class test is made once per row, outside the loops, so that each loop body stays free of
  // branches and vectorises.
  if (class_number == colour::kAllClasses) {
    for (std::size_t i = 0; i < count; ++i) grey[i] = all_view_grey(slots[i]);
    return;
  }
  const auto wanted = static_cast<std::uint8_t>(class_number);
  for (std::size_t i = 0; i < count; ++i) grey[i] = class_view_grey(slots[i], wanted);
}

}  // namespace

// Under the lock, the last kept Previews is reused if there is one; otherwise a fresh Previews is
// allocated.
std::unique_ptr<Previews> PreviewRecycler::take() {
  const std::lock_guard lock(mutex_);
  if (kept_.empty()) return std::make_unique<Previews>();
  std::unique_ptr<Previews> previews = std::move(kept_.back());
  kept_.pop_back();
  return previews;
}

std::shared_ptr<const Previews> PreviewRecycler::share(std::unique_ptr<Previews> previews) {
  // The deleter holds a shared_ptr to this recycler, so the recycler lives as long as any shared
  // preview does, even after its PreviewPass is gone; once kKept are held, `back` frees the rest.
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
  // Both previews get the same size and side, so their block size matches the picture_.block()
  // that the outlines are built for.
  picture_.reset(width, height, side);
  view_preview_.reset(width, height, side, view_channels(view));
  grey_.resize(static_cast<std::size_t>(width));
  slots_filled_ = false;
  // Clearing first means a picture given no regions draws no outlines left from the picture
  // before.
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
  // When the counting pass did not fill the slots, the band is classified here; the counts are
  // discarded and only the slot bytes are kept.
  if (!slots_filled_) (void)views::class_counts(rows, nullptr, slots(rows.height));
  // Cleared for every band, so a later band is never read from stale slot bytes.
  slots_filled_ = false;
  for (int y = 0; y < rows.height; ++y) {
    grey_of_slots(slots_.data() + static_cast<std::size_t>(y) * width_, grey_.data(), width_,
                  view_.class_number);
    view_preview_.add_grey(grey_.data());
  }
}

void PreviewPass::add_view_from_pass(const ConstPixelRows& rows, int first_row) {
  // The band is read-only and shared with the measuring, so view_pass renders a copy in scratch_.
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
  // Swapping hands the finished images to the recycled Previews and returns that Previews' old
  // images to the Preview objects, whose memory reset() reuses for the next picture.
  std::swap(previews->picture, picture_.image());
  std::swap(previews->view, view_preview_.image());
  if (outlines_) {
    // Outlines are drawn on the outgoing copies only, never on the working images.
    outlines_->draw(previews->picture);
    outlines_->draw(previews->view);
  }
  return recycler_->share(std::move(previews));
}

}  // namespace chromvale::batch
