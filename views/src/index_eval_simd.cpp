// SPDX-License-Identifier: MIT
// The index programs' array operations, compiled once per instruction set and chosen at
// run time. Each is one vector operation a lane, the tail of an array done on a padded
// copy by the same vector operation, so that no element's value depends on where it lies.
// Comparisons are built so that a NaN gives what IEEE (and NumPy) say on every target:
// false for < <= > >= ==, true for != (Highway's != is an ordered compare on AVX2 and
// AVX-512, false for NaN, so it is taken as not ==).
#include <cmath>
#include <cstddef>
#include <cstring>

#include "index_eval_kernels.h"

#undef HWY_TARGET_INCLUDE
// Highway's foreach_target.h includes this file again once for each enabled instruction set. The
// block inside HWY_NAMESPACE is therefore compiled once per target, while the HWY_ONCE part below
// is compiled a single time.
#define HWY_TARGET_INCLUDE "index_eval_simd.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace chromvale::views::detail::simd {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using D = hn::ScalableTag<double>;
using V = hn::Vec<D>;

// The most doubles any target's vector holds, so the zeroed tail buffers below always fit one
// whole vector. With HWY_MAX_BYTES of 64 that is 8.
constexpr std::size_t kMaxLanes = HWY_MAX_BYTES / sizeof(double);

// Whole vectors go through unaligned loads and stores. The n mod lanes elements left over go
// through zero-padded aligned copies, so the tail gets the same vector operation as the rest. With
// n = 10 and 4 lanes, elements 0 to 7 take two vectors and 8 and 9 the buffers. out may equal a or
// b, since each vector is loaded before its result is stored.
template <class Op>
HWY_INLINE void each_pair(const double* a, const double* b, double* out, std::size_t n,
                          const Op& op) {
  const D d;
  const std::size_t lanes = hn::Lanes(d);
  std::size_t i = 0;
  for (; i + lanes <= n; i += lanes) {
    hn::StoreU(op(hn::LoadU(d, a + i), hn::LoadU(d, b + i)), d, out + i);
  }
  if (i == n) return;
  HWY_ALIGN double pa[kMaxLanes] = {};
  HWY_ALIGN double pb[kMaxLanes] = {};
  std::memcpy(pa, a + i, (n - i) * sizeof(double));
  std::memcpy(pb, b + i, (n - i) * sizeof(double));
  // The result overwrites pa, whose lanes are already loaded. Padding lanes compute 0 op 0, which
  // may be NaN for a division, but only the n - i real lanes are copied out.
  hn::Store(op(hn::Load(d, pa), hn::Load(d, pb)), d, pa);
  std::memcpy(out + i, pa, (n - i) * sizeof(double));
}

template <class Op>
HWY_INLINE void each_one(const double* a, double* out, std::size_t n, const Op& op) {
  const D d;
  const std::size_t lanes = hn::Lanes(d);
  std::size_t i = 0;
  for (; i + lanes <= n; i += lanes) hn::StoreU(op(hn::LoadU(d, a + i)), d, out + i);
  if (i == n) return;
  HWY_ALIGN double pa[kMaxLanes] = {};
  std::memcpy(pa, a + i, (n - i) * sizeof(double));
  hn::Store(op(hn::Load(d, pa)), d, pa);
  std::memcpy(out + i, pa, (n - i) * sizeof(double));
}

// What (a op b) is in every lane; a and b are vectors, a number spread over the lanes.
template <class Each>
HWY_INLINE void dispatch(BinaryOp op, const Each& each) {
  const D d;
  // one is spread once here and captured by each comparison lambda, which picks it or zero per
  // lane. N < 0.5 thus gives 1.0 where true and 0.0 where false, as apply() does, so a
  // comparison's result can enter arithmetic.
  const V one = hn::Set(d, 1.0);
  switch (op) {
    case BinaryOp::Add:
      return each([](V a, V b) HWY_ATTR { return hn::Add(a, b); });
    case BinaryOp::Subtract:
      return each([](V a, V b) HWY_ATTR { return hn::Sub(a, b); });
    case BinaryOp::Multiply:
      return each([](V a, V b) HWY_ATTR { return hn::Mul(a, b); });
    case BinaryOp::Divide:
      return each([](V a, V b) HWY_ATTR { return hn::Div(a, b); });
    case BinaryOp::Less:
      return each([one](V a, V b) HWY_ATTR { return hn::IfThenElseZero(hn::Lt(a, b), one); });
    case BinaryOp::LessEqual:
      return each([one](V a, V b) HWY_ATTR { return hn::IfThenElseZero(hn::Le(a, b), one); });
    case BinaryOp::Greater:
      return each([one](V a, V b) HWY_ATTR { return hn::IfThenElseZero(hn::Gt(a, b), one); });
    case BinaryOp::GreaterEqual:
      return each([one](V a, V b) HWY_ATTR { return hn::IfThenElseZero(hn::Ge(a, b), one); });
    case BinaryOp::Equal:
      return each([one](V a, V b) HWY_ATTR { return hn::IfThenElseZero(hn::Eq(a, b), one); });
    case BinaryOp::NotEqual:
      // Not-equal is built as the negation of Eq, so a lane holding a NaN gives 1.0, the same as
      // apply()'s a != b.
      return each([one](V a, V b) HWY_ATTR { return hn::IfThenZeroElse(hn::Eq(a, b), one); });
    case BinaryOp::Minimum:
      return each([](V a, V b) HWY_ATTR {
        // a is taken when it is NaN or smaller, b otherwise. A NaN in b still reaches the output
        // because NaN < anything is false. For equal values, 0.0 and -0.0 included, b is kept.
        return hn::IfThenElse(hn::Or(hn::IsNaN(a), hn::Lt(a, b)), a, b);
      });
    case BinaryOp::Maximum:
      return each([](V a, V b) HWY_ATTR {
        return hn::IfThenElse(hn::Or(hn::IsNaN(a), hn::Gt(a, b)), a, b);
      });
  }
}

void BinaryArrays(BinaryOp op, const double* a, const double* b, double* out, std::size_t n) {
  dispatch(op, [&](const auto& f) HWY_ATTR { each_pair(a, b, out, n, f); });
}

void BinaryArrayNumber(BinaryOp op, const double* a, double b, double* out, std::size_t n) {
  // The number is spread over a vector once, outside the element loop. each_one then sees a
  // one-input lambda that pairs every vector of a with it.
  const V vb = hn::Set(D(), b);
  dispatch(op, [&](const auto& f)
                   HWY_ATTR { each_one(a, out, n, [&](V va) HWY_ATTR { return f(va, vb); }); });
}

void BinaryNumberArray(BinaryOp op, double a, const double* b, double* out, std::size_t n) {
  // Mirrors BinaryArrayNumber but keeps the number on the left, so Subtract, Divide and the
  // comparisons keep their operand order: 1 / b, not b / 1.
  const V va = hn::Set(D(), a);
  dispatch(op, [&](const auto& f)
                   HWY_ATTR { each_one(b, out, n, [&](V vb) HWY_ATTR { return f(va, vb); }); });
}

void UnaryArray(UnaryOp op, const double* a, double* out, std::size_t n) {
  switch (op) {
    case UnaryOp::Negate:
      return each_one(a, out, n, [](V v) HWY_ATTR { return hn::Neg(v); });
    case UnaryOp::Absolute:
      return each_one(a, out, n, [](V v) HWY_ATTR { return hn::Abs(v); });
    case UnaryOp::SquareRoot:
      return each_one(a, out, n, [](V v) HWY_ATTR { return hn::Sqrt(v); });
  }
}

// out is both the second input and the output. Lanes where band is NaN take band's NaN and the
// rest keep their value; both are loaded before the store, so the aliasing is allowed.
void MaskMissing(const double* band, double* out, std::size_t n) {
  each_pair(band, out, out, n,
            [](V b, V o) HWY_ATTR { return hn::IfThenElse(hn::IsNaN(b), b, o); });
}

}  // namespace HWY_NAMESPACE
}  // namespace chromvale::views::detail::simd
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace chromvale::views::detail {
namespace simd {
// HWY_EXPORT builds the table of each target's version. The HWY_DYNAMIC_DISPATCH calls below pick
// the best one the CPU supports.
HWY_EXPORT(BinaryArrays);
HWY_EXPORT(BinaryArrayNumber);
HWY_EXPORT(BinaryNumberArray);
HWY_EXPORT(UnaryArray);
HWY_EXPORT(MaskMissing);
}  // namespace simd

// The scalar reference, following the same rules as the vector lambdas one double at a time. Graph
// folds constant subexpressions through it, so a folded number equals what the kernels compute for
// those values. An op outside the enum returns a.
double apply(BinaryOp op, double a, double b) {
  switch (op) {
    case BinaryOp::Add:
      return a + b;
    case BinaryOp::Subtract:
      return a - b;
    case BinaryOp::Multiply:
      return a * b;
    case BinaryOp::Divide:
      return a / b;
    case BinaryOp::Less:
      return a < b ? 1.0 : 0.0;
    case BinaryOp::LessEqual:
      return a <= b ? 1.0 : 0.0;
    case BinaryOp::Greater:
      return a > b ? 1.0 : 0.0;
    case BinaryOp::GreaterEqual:
      return a >= b ? 1.0 : 0.0;
    case BinaryOp::Equal:
      return a == b ? 1.0 : 0.0;
    case BinaryOp::NotEqual:
      return a != b ? 1.0 : 0.0;
    case BinaryOp::Minimum:
      return std::isnan(a) || a < b ? a : b;
    case BinaryOp::Maximum:
      return std::isnan(a) || a > b ? a : b;
  }
  return a;
}

// The unary reference, also used to fold constants. Like the vector Sqrt, std::sqrt of a negative
// number gives NaN.
double apply(UnaryOp op, double a) {
  switch (op) {
    case UnaryOp::Negate:
      return -a;
    case UnaryOp::Absolute:
      return std::fabs(a);
    case UnaryOp::SquareRoot:
      return std::sqrt(a);
  }
  return a;
}

void binary_arrays(BinaryOp op, const double* a, const double* b, double* out, std::size_t n) {
  HWY_DYNAMIC_DISPATCH(simd::BinaryArrays)(op, a, b, out, n);
}

void binary_array_number(BinaryOp op, const double* a, double b, double* out, std::size_t n) {
  HWY_DYNAMIC_DISPATCH(simd::BinaryArrayNumber)(op, a, b, out, n);
}

void binary_number_array(BinaryOp op, double a, const double* b, double* out, std::size_t n) {
  HWY_DYNAMIC_DISPATCH(simd::BinaryNumberArray)(op, a, b, out, n);
}

void unary_array(UnaryOp op, const double* a, double* out, std::size_t n) {
  HWY_DYNAMIC_DISPATCH(simd::UnaryArray)(op, a, out, n);
}

void mask_missing(const double* band, double* out, std::size_t n) {
  HWY_DYNAMIC_DISPATCH(simd::MaskMissing)(band, out, n);
}

}  // namespace chromvale::views::detail
#endif  // HWY_ONCE
