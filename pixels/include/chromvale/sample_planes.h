// SPDX-License-Identifier: MIT
// Samples as a file stores them: a picture is bands of one sample type each (8, 16 and
// 32-bit integers, signed or not; 32 and 64-bit floats), every band a plane of rows. A
// plane says where its first sample lies, how many bytes lie from one sample to the next
// in a row (its step) and from one row to the next (its stride), so that planar buffers,
// pixel-interleaved ones and the 24-bit rows (a step of 3) are all described without a
// copy. A pixel's validity is one byte a pixel beside the planes: 0 where the file says
// there is no data, anything else where there is.
//
// Within a valid pixel a band may still lack a value: where it holds the band's own
// nodata value, or NaN in a float band. as_doubles() gives that sample as NaN, so that
// a formula over the bands leaves it out of its result.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

namespace chromvale {

enum class SampleType { U8, I8, U16, I16, U32, I32, F32, F64 };

constexpr int sample_bytes(SampleType type) {
  switch (type) {
    case SampleType::U8:
    case SampleType::I8:
      return 1;
    case SampleType::U16:
    case SampleType::I16:
      return 2;
    case SampleType::U32:
    case SampleType::I32:
    case SampleType::F32:
      return 4;
    case SampleType::F64:
      return 8;
  }
  return 1;
}

constexpr bool is_float(SampleType type) {
  return type == SampleType::F32 || type == SampleType::F64;
}

// Unsigned integers of at most 16 bits: the samples the documented rule brings to 8-bit
// levels (samples.h). Every other type has no 8-bit levels.
constexpr bool has_levels(SampleType type) {
  return type == SampleType::U8 || type == SampleType::U16;
}

// "uint8", "int8", "uint16", "int16", "uint32", "int32", "float32", "float64": NumPy's names.
constexpr std::string_view sample_type_name(SampleType type) {
  switch (type) {
    case SampleType::U8:
      return "uint8";
    case SampleType::I8:
      return "int8";
    case SampleType::U16:
      return "uint16";
    case SampleType::I16:
      return "int16";
    case SampleType::U32:
      return "uint32";
    case SampleType::I32:
      return "int32";
    case SampleType::F32:
      return "float32";
    case SampleType::F64:
      return "float64";
  }
  return "uint8";
}

// One band's samples over some rows: sample (x, y) lies at base + y * stride + x * step.
struct SamplePlane {
  const std::byte* base = nullptr;
  SampleType type = SampleType::U8;
  std::ptrdiff_t step = 1;    // bytes from one sample of a row to the next
  std::ptrdiff_t stride = 0;  // bytes from one row to the next
  int width = 0;
  int height = 0;
  // The band's nodata value, where the file gives one.
  std::optional<double> nodata{};

  [[nodiscard]] const std::byte* at(int x, int y) const {
    return base + stride * y + step * static_cast<std::ptrdiff_t>(x);
  }
  // Sample (x, y) as stored, widened to a double (every type here is exact in one).
  [[nodiscard]] double value(int x, int y) const;
  // Whether sample (x, y) lacks a value: the band's nodata value, or NaN.
  [[nodiscard]] bool missing(int x, int y) const {
    const double v = value(x, y);
    return std::isnan(v) || (nodata && v == *nodata);
  }
};

namespace detail {
template <class T>
double load(const std::byte* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return static_cast<double>(v);
}
}  // namespace detail

inline double SamplePlane::value(int x, int y) const {
  const std::byte* p = at(x, y);
  switch (type) {
    case SampleType::U8:
      return detail::load<std::uint8_t>(p);
    case SampleType::I8:
      return detail::load<std::int8_t>(p);
    case SampleType::U16:
      return detail::load<std::uint16_t>(p);
    case SampleType::I16:
      return detail::load<std::int16_t>(p);
    case SampleType::U32:
      return detail::load<std::uint32_t>(p);
    case SampleType::I32:
      return detail::load<std::int32_t>(p);
    case SampleType::F32:
      return detail::load<float>(p);
    case SampleType::F64:
      return detail::load<double>(p);
  }
  return 0;
}

// Row y of the plane as doubles, into out (plane.width of them): each sample as stored,
// NaN where it lacks a value (the band's nodata value, or NaN).
void as_doubles(const SamplePlane& plane, int y, double* out);

// The bytes of validity beside the planes: pixel (x, y) has data unless
// base[y * stride + x] is 0. A null base: every pixel has data.
struct Validity {
  const std::uint8_t* base = nullptr;
  std::ptrdiff_t stride = 0;
  [[nodiscard]] bool all_valid() const { return base == nullptr; }
  [[nodiscard]] const std::uint8_t* row(int y) const { return base + stride * y; }
};

}  // namespace chromvale
