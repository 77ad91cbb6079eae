// SPDX-License-Identifier: MIT
// Measuring one picture. The reader hands the picture over in bands of rows as it decodes
// them, and each band is counted at once on the class-count kernels, so no picture needs
// to be in memory whole. With skip_transparent, the pixels of a band whose alpha is 0 are
// dropped before counting: the others are packed into one row of their own and counted.
// With regions, each band goes to a RegionCounter instead, which counts each region's
// pixels of it. With the field's measures, the pixels counted are also added to their
// tally (indices.h) as they are counted. With previews, each band also goes to a
// PreviewPass; for a hue view, the counting writes each pixel's slot byte for it as it
// counts, so the view's preview needs no pass of its own.
#include "chromvale/batch/measure.h"

#include <optional>

#include <algorithm>
#include <cctype>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "chromvale/batch/picture_placements.h"
#include "chromvale/batch/region_counter.h"
#include "chromvale/class_counts.h"
#include "chromvale/colour.h"
#include "chromvale/error.h"
#include "chromvale/indices.h"
#include "chromvale/message.h"
#include "chromvale/pictures.h"
#include "chromvale/pixel_rows.h"
#include "kept_pixels.h"
#include "preview_pass.h"
#include "texts.h"

namespace chromvale::batch {
namespace {

void add_counts(views::ClassCounts& total, const views::ClassCounts& band) {
  for (std::size_t k = 0; k < total.size(); ++k) total[k] += band[k];
}

// The hues of every step-th row of a picture. The rows are gathered from band after band
// and counted many at a time, since a count has a setup of its own that a few rows of
// each band would pay for again and again.
class SampledHues {
 public:
  // hues: where the hues go, or null for a picture whose hues are counted otherwise.
  void start(int width, int step, views::HueHistogram* hues) {
    if (hues != nullptr) rows_.reshape(width, kRows);
    held_ = 0;
    step_ = step;
    hues_ = hues;
  }

  void add(const ConstPixelRows& rows, int first_row) {
    if (hues_ == nullptr) return;
    for (int y = (step_ - first_row % step_) % step_; y < rows.height; y += step_) {
      std::copy(rows.row(y), rows.row(y) + rows.row_bytes(), rows_.rows().row(held_));
      if (++held_ == kRows) finish();
    }
  }

  // After the last band.
  void finish() {
    if (hues_ == nullptr || held_ == 0) return;
    const ConstPixelRows all = std::as_const(rows_).rows();
    (void)views::class_counts(ConstPixelRows(all.base, all.stride, all.width, held_), *hues_);
    held_ = 0;
  }

 private:
  static constexpr int kRows = 64;
  Image24 rows_;
  int held_ = 0;
  int step_ = 1;
  views::HueHistogram* hues_ = nullptr;
};

}  // namespace

struct Measurer::Buffers {
  pictures::Reader reader;
  Placements placements;             // map coordinates placed on each georeference met
  std::vector<std::uint8_t> opaque;  // a band's pixels that are not transparent
  PreviewPass preview;               // its memory, from picture to picture
  SampledHues sampled_hues;          // the same
};

Measurer::Measurer(MeasureOptions options)
    : options_(std::move(options)), buffers_(std::make_unique<Buffers>()) {
  if (options_.indices) rule_.emplace(*options_.indices);
}

Measurer::~Measurer() = default;

namespace {

// Counts the band's pixels, leaving out those without data and those whose alpha is 0;
// adds how many of each it left out. The others are packed into one row, so that a narrow
// band costs one kernel call; with a rule, they go to the field's tally too. A band
// without pixels (a picture without 8-bit levels) counts nodata only.
void count_kept(const pictures::Band& band, std::vector<std::uint8_t>& opaque,
                views::ClassCounts& counts, views::HueHistogram* hues,
                const views::CanopeoRule* rule, views::IndexTally* tally, PictureResult& result) {
  const ConstPixelRows& rows = band.rows;
  const bool levels = rows.base != nullptr;
  opaque.resize(levels ? rows.row_bytes() * static_cast<std::size_t>(rows.height) : 0);
  std::uint8_t* out = opaque.data();
  detail::Left left;
  for (int y = 0; y < rows.height; ++y) {
    detail::keep_pixels(
        levels ? rows.row(y) : nullptr, band.alpha ? band.alpha + band.alpha_stride * y : nullptr,
        band.validity.all_valid() ? nullptr : band.validity.row(y), rows.width, out, left);
  }
  result.nodata_pixels += left.nodata;
  result.transparent_count += left.transparent;
  const int kept = left.kept;
  if (kept > 0 && levels) {
    const ConstPixelRows row(opaque.data(), std::ptrdiff_t{kept} * 3, kept, 1);
    add_counts(counts, hues ? views::class_counts(row, *hues) : views::class_counts(row));
    if (tally != nullptr) views::add_indices(opaque.data(), kept, *rule, *tally);
  }
}

// What measuring needs beside the reader's own memory: the transparent pixels' packing
// (a band's pixels, three bytes each), the previews and their block sums, and the
// regions' tallies.
std::int64_t own_need(const pictures::Info& info, const MeasureOptions& options) {
  const std::int64_t row = std::int64_t{info.width} * 3;
  std::int64_t need =
      options.skip_transparent || info.has_nodata ? pictures::band_bytes(info.width, false) : 0;
  if (options.preview_side > 0) {
    const std::int64_t side = options.preview_side;
    need += 2 * side * side * 3 + row * 8 * 2;
  }
  if (options.regions != nullptr) {
    const auto tally = static_cast<std::int64_t>(
        sizeof(RegionTally) + (options.histogram ? sizeof(views::HueHistogram) : 0));
    need += static_cast<std::int64_t>(options.regions->size()) * (tally + 64);
  }
  return need;
}

}  // namespace

void Measurer::count(const Input& input, PictureResult& result) {
  Buffers& buffers = *buffers_;
  views::HueHistogram* const hues = result.hues ? &*result.hues : nullptr;
  const regions::RegionSet* const regions = options_.regions;
  const bool previews = options_.preview_side > 0;
  std::optional<RegionCounter> counter;
  PreviewPass* preview = nullptr;
  const views::CanopeoRule* const rule = rule_ ? &*rule_ : nullptr;
  std::optional<views::IndexTally> tally;  // the whole picture's field measures
  if (rule != nullptr && regions == nullptr) tally.emplace();
  const auto on_info = [&](const pictures::Info& info) {
    if (admission_) admission_(info.decode_bytes + own_need(info, options_));
    result.width = info.width;
    result.height = info.height;
    result.format = info.format;
    result.colour_space = info.colour_space;
    result.pages = info.pages;
    result.taken = info.taken;
    result.has_colour = info.has_colour;
    const regions::RegionSet* placed = nullptr;
    if (regions != nullptr) {
      placed = &buffers.placements.for_picture(*regions, input.path, info.format);
      if (const std::optional<Message> misfit = placed->misfit(info.width, info.height)) {
        throw Error(ErrorKind::Unsupported, *misfit);
      }
      counter.emplace(*placed, info.width, info.height, options_.histogram, views::CountOptions{},
                      rule);
    }
    if (hues != nullptr && options_.hue_rows > 0 && regions == nullptr &&
        !options_.skip_transparent) {
      result.hue_row_step = std::max(1, info.height / options_.hue_rows);
    }
    buffers.sampled_hues.start(info.width, result.hue_row_step,
                               result.hue_row_step > 1 ? hues : nullptr);
    // A picture without 8-bit levels has nothing to preview.
    if (previews && info.has_colour) {
      preview = &buffers.preview;
      preview->start(info.width, info.height, options_.preview_side,
                     options_.preview_view.value_or(class_view(colour::kAllClasses)), placed);
    }
  };
  const auto on_band = [&](const pictures::Band& band) {
    // Rows whose hues are taken apart from the counts, when the histogram is of some rows.
    views::HueHistogram* const all_hues = result.hue_row_step == 1 ? hues : nullptr;
    if (counter) {
      counter->add(band.rows, band.first_row, band.alpha, band.alpha_stride, band.validity);
    } else if (band.alpha != nullptr || !band.validity.all_valid() || band.rows.base == nullptr) {
      count_kept(band, buffers.opaque, result.counts, hues, rule, tally ? &*tally : nullptr,
                 result);
    } else {
      if (tally) views::add_indices(band.rows, *rule, *tally);
      if (preview && preview->takes_slots()) {
        add_counts(result.counts,
                   views::class_counts(band.rows, all_hues, preview->slots(band.rows.height)));
      } else {
        add_counts(result.counts, all_hues ? views::class_counts(band.rows, *all_hues)
                                           : views::class_counts(band.rows));
      }
      buffers.sampled_hues.add(band.rows, band.first_row);
    }
    if (preview) preview->add(band.rows, band.first_row);
  };
  // A picture's counts do not depend on the orientation, and unturned pictures stream;
  // regions and previews are placed on the picture as a viewer shows it.
  // Pixels without data are left out whatever the options: the file says so.
  const pictures::ReadOptions read{.max_pixels = options_.max_pixels,
                                   .alpha = options_.skip_transparent,
                                   .as_stored = regions == nullptr && !previews,
                                   .validity = true,
                                   .band_names = options_.band_names,
                                   .without_levels = true};
  buffers.reader.stream(input.path, on_info, on_band, read);
  buffers.sampled_hues.finish();
  if (counter) result.regions = counter->finish();
  if (tally && result.has_colour) result.indices = views::index_values(*tally);
  if (preview) result.previews = preview->finish();
}

std::vector<std::string> parse_band_names(std::string_view text) {
  std::vector<std::string> names;
  if (text.empty()) return names;
  const auto lower = [](std::string n) {
    for (char& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return n;
  };
  while (true) {
    const std::size_t comma = text.find(',');
    std::string_view part = text.substr(0, comma);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    if (part.empty()) throw std::invalid_argument("a band name is empty");
    for (const std::string& n : names) {
      if (lower(n) == lower(std::string(part))) {
        throw std::invalid_argument("the band name '" + std::string(part) + "' is given twice");
      }
    }
    names.emplace_back(part);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return names;
}

PictureResult Measurer::measure(const Input& input) {
  PictureResult result;
  result.file = utf8(input.path);
  if (!input.listing_error.empty()) {
    result.error = message(texts::kCannotList, {input.listing_error});
    result.error_kind = ErrorKind::Open;
    return result;
  }
  if (options_.histogram) result.hues.emplace().fill(0);
  try {
    count(input, result);
    // In a batch an empty file is almost always a failed copy, not an empty picture.
    if (result.width == 0) {
      result.error = message(chromvale::texts::kFileEmpty);
      result.error_kind = ErrorKind::Truncated;
    }
    if (options_.taken_from_name) {
      const std::string name = utf8(input.path.filename());
      if (std::optional<std::string> taken = options_.taken_from_name->taken(name)) {
        result.taken = *taken;
      }
    }
  } catch (const Error& e) {  // every reader's, BMP's included
    result.error = e.message();
    result.error_kind = e.kind();
  } catch (const std::bad_alloc&) {
    result.error = message(chromvale::texts::kOutOfMemory);
    result.error_kind = ErrorKind::Memory;
  } catch (const std::exception& e) {
    result.error = message(texts::kUnexpected, {e.what()});
    result.error_kind = ErrorKind::Corrupt;
  }
  if (result.failed()) {
    result.hues.reset();
    result.indices.reset();
    result.regions.clear();
    result.previews.reset();
  }
  return result;
}

}  // namespace chromvale::batch
