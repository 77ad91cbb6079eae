// SPDX-License-Identifier: MIT
// The whole-array operations an index program is made of (index_expressions.cpp): each
// takes arrays (or an array and a number) of n doubles and writes n doubles, one IEEE
// operation per element, on the widest vectors the CPU has. Every element's value is the
// same on every instruction set: the operations are the correctly rounded ones, and the
// files that do arithmetic are compiled without contraction into fused multiply-adds.
// out may be one of the inputs (the program reuses a register that dies).
#pragma once

#include <cstddef>
#include <cstdint>

namespace chromvale::views::detail {

enum class BinaryOp : std::uint8_t {
  Add,
  Subtract,
  Multiply,
  Divide,
  Less,
  LessEqual,
  Greater,
  GreaterEqual,
  Equal,
  NotEqual,
  Minimum,  // np.minimum: a NaN in either gives NaN; of equal values, the second
  Maximum,
};

enum class UnaryOp : std::uint8_t { Negate, Absolute, SquareRoot };

// One element's value, the reference every kernel agrees with.
double apply(BinaryOp op, double a, double b);
double apply(UnaryOp op, double a);

// out[i] = a[i] op b[i]; a[i] op b; a op b[i].
void binary_arrays(BinaryOp op, const double* a, const double* b, double* out, std::size_t n);
void binary_array_number(BinaryOp op, const double* a, double b, double* out, std::size_t n);
void binary_number_array(BinaryOp op, double a, const double* b, double* out, std::size_t n);
void unary_array(UnaryOp op, const double* a, double* out, std::size_t n);
// out[i] = NaN where band[i] is NaN; out[i] kept elsewhere.
void mask_missing(const double* band, double* out, std::size_t n);

}  // namespace chromvale::views::detail
