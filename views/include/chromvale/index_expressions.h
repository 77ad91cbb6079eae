// SPDX-License-Identifier: MIT
// Index expressions: the formula of a vegetation index over a picture's bands, compiled
// once into a small program of whole-array operations and run over the samples of a span
// of pixels, a block at a time, never pixel by pixel through an interpreter.
//
// An index is given as NAME (an index of the catalogue, index_catalogue.h) or NAME=EXPR
// (the user's own). EXPR holds numbers (1, 0.5, 2.5e-3), band symbols (B, G, R, RE, N or
// any other name a band is given), names of the catalogue's indices and of the user's
// indices defined before it, the operators + - * / ^ (also **) and unary minus, the comparisons
// < <= > >= == != (1 where true, 0 where not), parentheses, and the functions abs, sqrt,
// log (natural), exp, min and max (of two or more). Names are matched whatever their case.
// Operators bind as Python's do, whose NumPy one-liner is the reference for every value:
// ^ binds tightest and to the right (-N^2 is -(N^2), 2^-1 is 0.5), then unary minus, then
// * and /, then + and -, each to the left, and a comparison last (a < b < c is refused).
//
// The values are what NumPy's float64 gives for the same formula written the same way:
// each operation one IEEE double operation in the order written, no contraction into
// fused multiply-adds, and no rewriting (N / 2 stays a division). x^2 is x * x, x^0.5
// sqrt(x), x^-1 1 / x and x^1 x, as NumPy's ** takes these exponents; any other power is
// the C library's pow, as are log and exp (NumPy's own vector versions of these three, on
// CPUs with AVX-512, can differ from the C library in the last bit or two). min and max
// pass a NaN on as np.minimum and np.maximum do. One rule departs from NumPy on purpose: a
// pixel where a band the formula reads is NaN (a missing sample, nodata) has NaN, whatever
// the formula, so that a comparison or a power cannot turn a missing pixel into a 0 or 1.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace chromvale::views {

// A bad index text: the text as given, where in it the fault lies, and what was expected
// there. what() says all three: index "NDVI=(N-R)/(N+R": at character 16, expected ")" to
// close the "(" at character 11, found the end.
class ExpressionError : public std::runtime_error {
 public:
  ExpressionError(std::string text, std::size_t offset, std::string problem);

  [[nodiscard]] const std::string& text() const { return text_; }
  // Bytes from the start of the text.
  [[nodiscard]] std::size_t offset() const { return offset_; }
  // Characters from the start of the text, the first being 1.
  [[nodiscard]] std::size_t column() const { return column_; }
  // What was expected there and what was found, without the text and the position.
  [[nodiscard]] const std::string& problem() const { return problem_; }

 private:
  std::string text_;
  std::size_t offset_;
  std::size_t column_;
  std::string problem_;
};

// An index that needs a band the picture (or the arrays given) lacks.
class MissingBandError : public std::runtime_error {
 public:
  MissingBandError(std::string index, std::string band, std::vector<std::string> bands);

  [[nodiscard]] const std::string& index() const { return index_; }
  [[nodiscard]] const std::string& band() const { return band_; }
  [[nodiscard]] const std::vector<std::string>& bands() const { return bands_; }

 private:
  std::string index_;
  std::string band_;
  std::vector<std::string> bands_;
};

namespace detail {
struct IndexProgram;
}

// One compiled index. Cheap to copy (the program is shared and never changes), and safe
// to evaluate from several threads at once.
class IndexFormula {
 public:
  // The name as given, the expression (the catalogue's formula for NAME alone), and
  // whether it is the catalogue's.
  [[nodiscard]] const std::string& name() const;
  [[nodiscard]] const std::string& expression() const;
  [[nodiscard]] bool from_catalogue() const;
  // The band symbols it reads, in the order they first occur (through the indices it
  // uses too), spelled as first written.
  [[nodiscard]] const std::vector<std::string>& bands() const;

  // For each band of bands(), the position in available of the band of that name (any
  // case); throws MissingBandError naming the first band not there and those that are.
  [[nodiscard]] std::vector<std::size_t> band_positions(
      std::span<const std::string> available) const;

  // The index's values of count pixels: samples[i] points at the count samples of
  // bands()[i], out at room for count values. out may not overlap the samples.
  void evaluate(std::span<const double* const> samples, std::size_t count, double* out) const;

  // The operations the program runs per block, for tests and benchmarks.
  [[nodiscard]] std::size_t operations() const;

 private:
  friend class IndexSet;
  IndexFormula() = default;  // made by IndexSet alone
  std::shared_ptr<const detail::IndexProgram> program_;
};

// The indices of one run, in the order given: NAME takes the catalogue's, NAME=EXPR
// defines the user's, which may use the catalogue's and the user's indices added before
// it. A name may be given once (in any case); a user's index may not take the name of a
// catalogue index, a function, or the bands B, G, R, RE and N.
class IndexSet {
 public:
  IndexSet();
  ~IndexSet();
  IndexSet(IndexSet&&) noexcept;
  IndexSet& operator=(IndexSet&&) noexcept;

  // Adds the index of that text and returns it; throws ExpressionError for a bad text,
  // and adds nothing then.
  const IndexFormula& add(std::string_view text);

  [[nodiscard]] std::span<const IndexFormula> formulas() const { return formulas_; }

 private:
  struct Definitions;
  std::unique_ptr<Definitions> definitions_;
  std::vector<IndexFormula> formulas_;
};

// The one index of that text, with nothing defined before it.
IndexFormula compile_index(std::string_view text);

}  // namespace chromvale::views
