// SPDX-License-Identifier: MIT
// A region's pixels in a band go to its tally span by span; in a window, the spans come in
// picture columns and are read from the window's rows. The tallies are whole numbers, so
// the windows' shares add up to exactly the whole picture's.
#include "chromvale/batch/region_counter.h"

#include <algorithm>

#include "kept_pixels.h"

namespace chromvale::batch {
namespace {

void add_counts(views::ClassCounts& total, const views::ClassCounts& part) {
  // Adds part's counts into total, entry by entry.
  for (std::size_t k = 0; k < total.size(); ++k) total[k] += part[k];
}

}  // namespace

RegionCounter::RegionCounter(const regions::RegionSet& set, int width, int height, bool histogram,
                             views::CountOptions options, const views::CanopeoRule* rule)
    : set_(set),
      width_(width),
      height_(height),
      options_(options),
      rule_(rule),
      scanner_(set, width, height),
      tallies_(set.size()),
      index_tallies_(rule != nullptr ? set.size() : 0) {
  // Each tally starts with a zeroed hue histogram, which class_counts fills while it counts; the
  // window constructor never gives tallies one.
  if (histogram) {
    for (RegionTally& tally : tallies_) tally.hues.emplace().fill(0);
  }
}

// Window counter: the scanner yields spans in picture columns, and x0_ moves them onto the
// window's rows.
RegionCounter::RegionCounter(const regions::RegionSet& set, int width, int height,
                             const regions::PixelWindow& window, views::CountOptions options,
                             const views::CanopeoRule* rule)
    : set_(set),
      width_(width),
      height_(height),
      x0_(window.x0),
      whole_(false),
      options_(options),
      rule_(rule),
      scanner_(set, width, height, window),
      tallies_(set.size()),
      index_tallies_(rule != nullptr ? set.size() : 0) {}

RegionCounter::~RegionCounter() = default;

void RegionCounter::count_span(const std::uint8_t* pixels, const std::uint8_t* alpha,
                               const std::uint8_t* valid, int length, std::size_t region) {
  RegionTally& tally = tallies_[region];
  // Every pixel of the span is counted here, transparent and nodata ones included, because
  // outside_pixels is later taken as the region's total minus this count.
  tally.pixels += length;
  const std::uint8_t* counted = pixels;
  int kept = length;
  // Transparent and nodata pixels are split off first. With no pixel bytes, opaque_ is emptied, so
  // only the alpha and validity tallies are taken.
  if (alpha != nullptr || valid != nullptr) {
    // The pixels kept packed into one row, so that the span costs one kernel call.
    opaque_.resize(pixels != nullptr ? static_cast<std::size_t>(length) * 3 : 0);
    std::uint8_t* out = opaque_.data();
    detail::Left left;
    detail::keep_pixels(pixels, alpha, valid, length, out, left);
    kept = left.kept;
    tally.nodata_pixels += left.nodata;
    tally.transparent_count += left.transparent;
    counted = opaque_.data();
  }
  // Nothing is left to classify.
  if (kept == 0 || pixels == nullptr) return;
  // The kept pixels are packed, so they are passed as one row of kept pixels with a stride of kept
  // * 3.
  const ConstPixelRows row(counted, std::ptrdiff_t{kept} * 3, kept, 1);
  add_counts(tally.counts, tally.hues ? views::class_counts(row, *tally.hues, options_)
                                      : views::class_counts(row, options_));
  if (rule_ != nullptr) {
    views::add_indices(counted, kept, *rule_, index_tallies_[region], options_.order,
                       options_.force_scalar);
  }
}

void RegionCounter::add(const ConstPixelRows& rows, int first_row, const std::uint8_t* alpha,
                        std::ptrdiff_t alpha_stride, const Validity& validity) {
  for (int y = 0; y < rows.height; ++y) {
    // spans_ is reused from row to row and refilled with this picture row's region spans.
    scanner_.row(first_row + y, spans_);
    // A null band base still counts pixels, alpha and validity, but classifies nothing.
    const std::uint8_t* const row = rows.base != nullptr ? rows.row(y) : nullptr;
    const std::uint8_t* const row_alpha = alpha ? alpha + alpha_stride * y : nullptr;
    // A null validity row lets count_span skip packing whenever there is no alpha either.
    const std::uint8_t* const row_valid = validity.all_valid() ? nullptr : validity.row(y);
    for (const regions::Span& span : spans_) {
      const int begin = span.begin - x0_;
      count_span(row != nullptr ? row + std::ptrdiff_t{begin} * 3 : nullptr,
                 row_alpha ? row_alpha + begin : nullptr, row_valid ? row_valid + begin : nullptr,
                 span.end - span.begin, span.region);
    }
  }
}

std::vector<RegionTally> RegionCounter::finish() {
  if (whole_) {
    // For the whole picture, outside_pixels and area are filled in, and the index sums become
    // their values.
    complete_tallies(tallies_, set_, width_, height_);
    for (std::size_t i = 0; i < index_tallies_.size(); ++i) {
      tallies_[i].indices = views::index_values(index_tallies_[i]);
    }
    index_tallies_.clear();
  } else {
    for (std::size_t i = 0; i < tallies_.size(); ++i) {
      // A window sets only the areas; outside_pixels is left unset and is filled in by
      // complete_tallies.
      tallies_[i].area = set_.area(i, width_, height_);
    }
  }
  // The tallies are moved out, so this counter has nothing left to give after finish.
  return std::move(tallies_);
}

void add_tallies(std::vector<RegionTally>& total, const std::vector<RegionTally>& part) {
  // Total grows to part's size, so an empty total can take the first part; hues are summed only
  // where both tallies carry them.
  if (total.size() < part.size()) total.resize(part.size());
  for (std::size_t i = 0; i < part.size(); ++i) {
    RegionTally& t = total[i];
    const RegionTally& p = part[i];
    add_counts(t.counts, p.counts);
    if (t.hues && p.hues) {
      for (std::size_t h = 0; h < t.hues->size(); ++h) (*t.hues)[h] += (*p.hues)[h];
    }
    t.pixels += p.pixels;
    t.transparent_count += p.transparent_count;
    t.nodata_pixels += p.nodata_pixels;
  }
}

void complete_tallies(std::vector<RegionTally>& tallies, const regions::RegionSet& set, int width,
                      int height) {
  for (std::size_t i = 0; i < tallies.size(); ++i) {
    // Example: a region that set.total_pixels puts at 1000 pixels, with 900 of them counted in
    // spans, gets 100 outside pixels.
    tallies[i].outside_pixels = set.total_pixels(i, width, height) - tallies[i].pixels;
    tallies[i].area = set.area(i, width, height);
  }
}

}  // namespace chromvale::batch
