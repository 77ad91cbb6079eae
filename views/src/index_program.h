// SPDX-License-Identifier: MIT
// A compiled index: the straight-line program of array operations that its expression
// becomes (index_expressions.cpp builds it, IndexFormula runs it). Each step reads bands,
// numbers or registers (scratch arrays of one block) and writes a register or, for the
// last step, the caller's output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "index_eval_kernels.h"

namespace chromvale::views::detail {

// The C library's functions, one call an element.
enum class LibraryOp : std::uint8_t { Logarithm, Exponential, Power };

struct Operand {
  enum class Kind : std::uint8_t { Band, Number, Register, Output };
  Kind kind = Kind::Number;
  int index = 0;  // the band or the register
  double number = 0;
};

struct Step {
  enum class Kind : std::uint8_t { Binary, Unary, Library, Copy };
  Kind kind = Kind::Copy;
  std::uint8_t op = 0;  // a BinaryOp, UnaryOp or LibraryOp
  Operand out;
  Operand a;
  Operand b;  // for binary operations and powers
};

struct IndexProgram {
  std::string name;
  std::string expression;
  bool from_catalogue = false;
  std::vector<std::string> bands;
  std::vector<Step> steps;
  int registers = 0;
  // Whether a step can turn a NaN into a number (a comparison, a power), so that the
  // pixels missing a band must be set to NaN after the program.
  bool masks_missing = false;
};

}  // namespace chromvale::views::detail
