// Measuring one picture of a batch: read it, count its classes, and say what went wrong
// when it could not be read. A Measurer keeps its buffers from picture to picture, so a
// worker that measures many pictures allocates only for a larger one; use one per thread.
#pragma once

#include <memory>

#include "chromvale/batch/inputs.h"
#include "chromvale/batch/table.h"

namespace chromvale::batch {

struct MeasureOptions {
  bool histogram = false;  // also fill PictureResult::hues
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
  struct Buffers;
  MeasureOptions options_;
  std::unique_ptr<Buffers> buffers_;
};

}  // namespace chromvale::batch
