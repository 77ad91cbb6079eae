// SPDX-License-Identifier: MIT
#include "wire_forms.h"

#include <string>
#include <utility>

#include "chromvale/batch/index_wire.h"
#include "chromvale/batch/views_by_name.h"

namespace chromvale::batch::worker {
namespace {

// More band names than any picture has bands come from no writer of ours.
constexpr std::uint64_t kMostBandNames = 1 << 16;

// Writes every entry of the counts with no length before them, so the reader fills exactly as many
// entries as its own default ClassCounts already holds; both sides must agree on that size or
// every later field shifts.
void put_counts(wire::Writer& out, const views::ClassCounts& counts) {
  for (const std::int64_t c : counts) out.put(c);
}
void get_counts(wire::Reader& in, views::ClassCounts& counts) {
  for (std::int64_t& c : counts) in.get(c);
}

// A presence flag first, then the histogram's entries only when there is one, so an absent
// histogram costs a single flag on the wire.
void put_hues(wire::Writer& out, const std::optional<views::HueHistogram>& hues) {
  out.put(hues.has_value());
  if (hues) {
    for (const std::int64_t h : *hues) out.put(h);
  }
}
// On a false flag hues is left as the caller had it; otherwise emplace makes a fresh histogram
// whose entries are read in place.
void get_hues(wire::Reader& in, std::optional<views::HueHistogram>& hues) {
  if (!in.get<bool>()) return;
  for (std::int64_t& h : hues.emplace()) in.get(h);
}

// Width and height, then each row's first width * 3 bytes, so the row storage's layout never
// reaches the wire: a 4 x 2 preview is two ints and 24 bytes.
void put_image(wire::Writer& out, const Image24& image) {
  out.put(image.width());
  out.put(image.height());
  for (int y = 0; y < image.height(); ++y) {
    out.put_raw(image.rows().row(y), static_cast<std::size_t>(image.width()) * 3);
  }
}
void get_image(wire::Reader& in, Image24& image) {
  const auto width = in.get<int>();
  const auto height = in.get<int>();
  // Both sides are checked against 0 to 65536 before reshape sizes anything, so a corrupt size
  // throws instead of sizing a buffer from it.
  if (width < 0 || height < 0 || width > 1 << 16 || height > 1 << 16) {
    throw std::length_error("a preview from the wire has no sensible size");
  }
  image.reshape(width, height);
  for (int y = 0; y < image.height(); ++y) {
    in.get_raw(image.rows().row(y), static_cast<std::size_t>(width) * 3);
  }
}

}  // namespace

// Fields go in exactly the order get_options reads them, so a new option needs a line at the same
// place in both.
void put(wire::Writer& out, const MeasureOptions& o) {
  out.put(o.histogram);
  out.put(o.skip_transparent);
  out.put(o.max_pixels);
  out.put(static_cast<std::uint64_t>(o.band_names.size()));
  for (const std::string& name : o.band_names) out.put(name);
  out.put(o.preview_side);
  // No view goes as an empty string, which get_options reads back as no view.
  out.put(o.preview_view ? o.preview_view->name : std::string_view());
  out.put(o.hue_rows);
  put_index_options(out, o);
  out.put(o.regions != nullptr);
  if (o.regions != nullptr) o.regions->write_to(out);
}

// The regions are read into the caller's optional and o.regions points into it, so that optional
// must outlive the returned options and must not be reset or moved while they are used.
MeasureOptions get_options(wire::Reader& in, std::optional<regions::RegionSet>& regions) {
  MeasureOptions o;
  in.get(o.histogram);
  in.get(o.skip_transparent);
  in.get(o.max_pixels);
  const auto names = in.get<std::uint64_t>();
  // The count is checked before any name is read, so a corrupt count throws length_error rather
  // than looping.
  if (names > kMostBandNames)
    throw std::length_error("more band names from the wire than a picture has");
  for (std::uint64_t i = 0; i < names; ++i) o.band_names.push_back(in.get<std::string>());
  in.get(o.preview_side);
  const auto view = in.get<std::string>();
  if (!view.empty()) o.preview_view = view_by_name(view);
  in.get(o.hue_rows);
  get_index_options(in, o);
  if (in.get<bool>()) {
    regions.emplace(regions::RegionSet::read_from(in));
    o.regions = &*regions;
  }
  return o;
}

void put(wire::Writer& out, const Input& input) {
  out.put(input.path.string());
  out.put(input.listing_error);
}

Input get_input(wire::Reader& in) {
  Input input;
  input.path = in.get<std::string>();
  in.get(input.listing_error);
  return input;
}

// Order must match get_result field for field; the tallies go as their count, then each tally's
// fields.
void put(wire::Writer& out, const PictureResult& r) {
  out.put(r.file);
  out.put(r.width);
  out.put(r.height);
  out.put(r.format);
  out.put(r.colour_space);
  out.put(r.pages);
  out.put(r.taken);
  out.put(r.transparent_count);
  out.put(r.nodata_pixels);
  out.put(r.has_colour);
  put_counts(out, r.counts);
  put_hues(out, r.hues);
  out.put(r.hue_row_step);
  put_index_values(out, r.indices);
  out.put(static_cast<std::uint64_t>(r.regions.size()));
  for (const RegionTally& t : r.regions) {
    put_counts(out, t.counts);
    put_hues(out, t.hues);
    out.put(t.pixels);
    out.put(t.transparent_count);
    out.put(t.nodata_pixels);
    out.put(t.outside_pixels);
    out.put(t.area);
    put_index_values(out, t.indices);
  }
  // A flag, then the picture's and the view's images only when there are previews.
  out.put(r.previews != nullptr);
  if (r.previews) {
    put_image(out, r.previews->picture);
    put_image(out, r.previews->view);
  }
  // The error goes as its two texts, then its kind.
  out.put(r.error.japanese);
  out.put(r.error.english);
  out.put(r.error_kind);
}

PictureResult get_result(wire::Reader& in) {
  PictureResult r;
  in.get(r.file);
  in.get(r.width);
  in.get(r.height);
  in.get(r.format);
  in.get(r.colour_space);
  in.get(r.pages);
  in.get(r.taken);
  in.get(r.transparent_count);
  in.get(r.nodata_pixels);
  in.get(r.has_colour);
  get_counts(in, r.counts);
  get_hues(in, r.hues);
  in.get(r.hue_row_step);
  get_index_values(in, r.indices);
  const auto tallies = in.get<std::uint64_t>();
  for (std::uint64_t i = 0; i < tallies; ++i) {
    RegionTally& t = r.regions.emplace_back();
    get_counts(in, t.counts);
    get_hues(in, t.hues);
    in.get(t.pixels);
    in.get(t.transparent_count);
    in.get(t.nodata_pixels);
    in.get(t.outside_pixels);
    in.get(t.area);
    get_index_values(in, t.indices);
  }
  // Both images are read into a new Previews before r.previews takes it.
  if (in.get<bool>()) {
    auto previews = std::make_shared<Previews>();
    get_image(in, previews->picture);
    get_image(in, previews->view);
    r.previews = std::move(previews);
  }
  in.get(r.error.japanese);
  in.get(r.error.english);
  in.get(r.error_kind);
  return r;
}

}  // namespace chromvale::batch::worker
