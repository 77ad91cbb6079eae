// SPDX-License-Identifier: MIT
// Measuring one picture of a batch: read it in any supported format, count its classes
// band by band as the rows are decoded, and say what went wrong when it could not be read.
// A Measurer keeps its buffers from picture to picture, so a worker that measures many
// pictures allocates only for a larger one; use one per thread.
#pragma once

#include <cstdint>
#include <memory>

#include "chromvale/batch/inputs.h"
#include "chromvale/batch/table.h"
#include "chromvale/regions.h"

namespace chromvale::batch {

struct MeasureOptions {
  bool histogram = false;  // also fill PictureResult::hues
  // Leave pixels whose alpha is 0 out of every count and out of pixels(), and count them
  // in PictureResult::transparent_count.
  bool skip_transparent = false;
  // Pictures of more pixels are refused before any pixel is decoded.
  std::int64_t max_pixels = std::int64_t{1} << 32;
  // Count each region of the set on its own (PictureResult::regions) instead of the whole
  // picture. The set is shared by every worker and must outlive the run.
  const regions::RegionSet* regions = nullptr;
};

class Measurer {
 public:
  explicit Measurer(MeasureOptions options);
  Measurer(const Measurer&) = delete;
  Measurer& operator=(const Measurer&) = delete;
  ~Measurer();

  // Never throws for a picture that cannot be read: the result carries the reason.
  PictureResult measure(const Input& input);

 private:
  // Streams the picture into the result's counts; throws what the reader throws.
  void count(const Input& input, PictureResult& result);

  struct Buffers;
  MeasureOptions options_;
  std::unique_ptr<Buffers> buffers_;
};

}  // namespace chromvale::batch
