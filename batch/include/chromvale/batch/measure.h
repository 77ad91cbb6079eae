// SPDX-License-Identifier: MIT
// Measuring one picture of a batch: read it in any supported format, count its classes
// band by band as the rows are decoded, and say what went wrong when it could not be read.
// A Measurer keeps its buffers from picture to picture, so a worker that measures many
// pictures allocates only for a larger one; use one per thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chromvale/batch/inputs.h"
#include "chromvale/batch/table.h"
#include "chromvale/batch/taken_names.h"
#include "chromvale/batch/views_by_name.h"
#include "chromvale/index_formulas.h"
#include "chromvale/regions.h"

namespace chromvale::batch {

// What decides a picture's rows. A new option is a member here and one line in the
// options' list of fields (fields() in worker/wire_forms.h): the workers are then told of
// it, and a resume compares it, since a run's identity is that same form (run_identity).
struct MeasureOptions {
  bool histogram = false;  // also fill PictureResult::hues
  // Leave pixels whose alpha is 0 out of every count and out of pixels(), and count them
  // in PictureResult::transparent_count.
  bool skip_transparent = false;
  // Pictures of more pixels are refused before any pixel is decoded.
  std::int64_t max_pixels = std::int64_t{1} << 32;
  // The names of each picture's bands other than alpha, in the file's order (--bands); a
  // picture with another count of them is an error of kind Unsupported. Empty: the file's.
  std::vector<std::string> band_names{};
  // Count each region of the set on its own (PictureResult::regions) instead of the whole
  // picture. The set is shared by every worker and must outlive the run.
  const regions::RegionSet* regions = nullptr;
  // Above 0: also make the picture's two previews (PictureResult::previews), each at most
  // this many pixels on its long side, from the full-resolution pixels of the same pass.
  // The picture is then read as a viewer shows it, turned by its EXIF orientation.
  int preview_side = 0;
  // The view of the second preview; unset, the all view.
  std::optional<ViewName> preview_view{};
  // Above 0, with histogram: a whole picture's hues are those of every hue_row_step-th
  // row, the step chosen so that this many rows or more are taken (every row of a
  // picture no taller), for a histogram that is drawn rather than read: its shape at a
  // fraction of its cost. Region and transparency counts keep every row.
  int hue_rows = 0;
  // Also the field's measures of the counted pixels (PictureResult::indices and each
  // region's), in the same pass, with Canopeo's rule of these parameters.
  std::optional<views::CanopeoParameters> indices{};
  // The time a picture was taken from its file's name, where the pattern finds one there;
  // elsewhere the file's own (EXIF) time stays.
  std::optional<TakenPattern> taken_from_name{};
};

// The names of --bands B,G,R,N,RE: comma-separated, blanks around each dropped. Empty text
// gives none. Throws std::invalid_argument, saying why, for an empty name or one given twice
// (without regard to case).
std::vector<std::string> parse_band_names(std::string_view text);

// Told, once a picture's header is read and before any pixel is decoded, the bytes that
// measuring it needs; may throw to keep it from being decoded: an Error becomes the
// picture's error, and Deferred leaves measure() to the caller.
using Admission = std::function<void(std::int64_t need)>;
struct Deferred {};

class Measurer {
 public:
  explicit Measurer(MeasureOptions options);
  Measurer(const Measurer&) = delete;
  Measurer& operator=(const Measurer&) = delete;
  ~Measurer();

  // Never throws for a picture that cannot be read: the result carries the reason. Only
  // Deferred, from the admission, passes through.
  PictureResult measure(const Input& input);
  void set_admission(Admission admission) { admission_ = std::move(admission); }

 private:
  // Streams the picture into the result's counts; throws what the reader throws.
  void count(const Input& input, PictureResult& result);

  struct Buffers;
  MeasureOptions options_;
  std::optional<views::CanopeoRule> rule_;  // with indices, their parameters as a rule
  std::unique_ptr<Buffers> buffers_;
  Admission admission_;
};

}  // namespace chromvale::batch
