// SPDX-License-Identifier: MIT
// A row of samples as doubles: one loop per sample type, with the type's load known at
// compile time, and the nodata test made on the stored value, as the file states it.
#include "chromvale/sample_planes.h"

namespace chromvale {
namespace {

template <class T>
void row_of(const SamplePlane& plane, int y, double* out) {
  const std::byte* p = plane.base + plane.stride * y;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const bool has_nodata = plane.nodata.has_value();
  const double nodata = plane.nodata.value_or(0);
  for (int x = 0; x < plane.width; ++x, p += plane.step) {
    const double v = detail::load<T>(p);
    out[x] = has_nodata && v == nodata ? nan : v;  // NaN stays NaN
  }
}

}  // namespace

void as_doubles(const SamplePlane& plane, int y, double* out) {
  switch (plane.type) {
    case SampleType::U8:
      return row_of<std::uint8_t>(plane, y, out);
    case SampleType::I8:
      return row_of<std::int8_t>(plane, y, out);
    case SampleType::U16:
      return row_of<std::uint16_t>(plane, y, out);
    case SampleType::I16:
      return row_of<std::int16_t>(plane, y, out);
    case SampleType::U32:
      return row_of<std::uint32_t>(plane, y, out);
    case SampleType::I32:
      return row_of<std::int32_t>(plane, y, out);
    case SampleType::F32:
      return row_of<float>(plane, y, out);
    case SampleType::F64:
      return row_of<double>(plane, y, out);
  }
}

}  // namespace chromvale
