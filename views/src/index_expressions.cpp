// SPDX-License-Identifier: MIT
// The expression language, written as a small recursive-descent parser rather than taken
// from an expression library: the values must be NumPy's to the bit (Python's precedence,
// its fast paths for x**2, x**0.5, x**-1 and x**1, no reassociation, no fused
// multiply-adds), the errors must name the position and what was expected there, and a
// whole block of pixels must go through one operation at a time. An expression can only
// compute: it names bands, numbers, indices and six functions, and nothing else.
//
// The parser builds a graph of operations in which equal subexpressions are one node
// (ExGR's two R + G + B, an index used twice), and a node whose inputs are all numbers is
// computed once, as Python computes its numbers, by the same arithmetic. The graph is then
// laid out as a straight-line program over registers of one block each (index_program.h),
// a register reused as soon as its value is no longer needed.
#include "chromvale/index_expressions.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <tuple>
#include <utility>

#include "chromvale/index_catalogue.h"
#include "index_eval_kernels.h"
#include "index_program.h"

namespace chromvale::views {
namespace {

using detail::BinaryOp;
using detail::IndexProgram;
using detail::LibraryOp;
using detail::Operand;
using detail::Step;
using detail::UnaryOp;

// Nesting deeper than this (parentheses, signs, powers, calls) is refused, so that no
// text can exhaust the stack.
constexpr int kMaxDepth = 200;
// The pixels each step takes at a time: 4 KiB a register, so a program's registers stay
// in the first-level cache.
constexpr std::size_t kBlock = 512;

// Lower-cases byte by byte, passing each byte to std::tolower as unsigned char so that a UTF-8
// byte above 127 is never a negative argument. Every name key goes through this, so "ndvi", "NDVI"
// and "Ndvi" give one key.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Names match without regard to case. The size test comes first, so names of different length fail
// without building two copies.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && lower(a) == lower(b);
}

// Counts the characters, not bytes, in the first offset bytes of text, turning a byte offset into
// the 1-based column that errors report. In "é<" the "<" is at byte 2 but follows 1 character, so
// it is reported at character 2.
std::size_t characters_before(std::string_view text, std::size_t offset) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    // Every byte but a UTF-8 continuation byte starts a character.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++count;
  }
  return count;
}

// The character that starts at offset, whole: a UTF-8 sequence is one character.
std::string_view character_at(std::string_view text, std::size_t offset) {
  // offset must lie inside text. end moves past every continuation byte, so a two-byte letter is
  // quoted whole in an error rather than cut in half.
  std::size_t end = offset + 1;
  while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
  return text.substr(offset, end - offset);
}

std::string quoted(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

// Joins the names with commas, or gives "none" for an empty list, so a missing band's message
// reads "the bands are none" when no bands were given.
std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) out += (out.empty() ? "" : ", ") + name;
  return out.empty() ? "none" : out;
}

// ---- The graph ---------------------------------------------------------------------------

struct Node {
  // Fields a kind does not use keep their defaults of -1 and 0, so two nodes of one kind are equal
  // exactly when their meaningful fields are. op holds a UnaryOp, BinaryOp or LibraryOp according
  // to kind, a and b are input node ids, and band indexes Graph's band list.
  enum class Kind : std::uint8_t { Band, Number, Unary, Binary, Library };
  Kind kind = Kind::Number;
  std::uint8_t op = 0;
  int a = -1;
  int b = -1;
  int band = -1;
  double number = 0;
};

// Nodes are only ever appended, an id is a node's position, and each node is made after its
// inputs. So every input id is smaller than its user's, which lay_out relies on.
class Graph {
 public:
  int number(double value) { return intern({.kind = Node::Kind::Number, .number = value}); }

  // Bands are kept in order of first use and matched without regard to case, the first spelling
  // kept. For a new name, found is end(), so index equals the current size, the slot emplace_back
  // fills: with bands N, the name r gets 1.
  int band(std::string_view name) {
    const auto found =
        std::ranges::find_if(bands_, [&](const auto& b) { return same_name(b, name); });
    const int index = static_cast<int>(found - bands_.begin());
    if (found == bands_.end()) bands_.emplace_back(name);
    return intern({.kind = Node::Kind::Band, .band = index});
  }

  int unary(UnaryOp op, int a) {
    // A unary of a number folds at once through detail::apply, the rule the kernel applies per
    // element, so -(2) becomes the number -2 rather than a step.
    if (is_number(a)) return number(detail::apply(op, nodes_[a].number));
    return intern({.kind = Node::Kind::Unary, .op = static_cast<std::uint8_t>(op), .a = a});
  }

  int binary(BinaryOp op, int a, int b) {
    // When both inputs are numbers the result is a number node, computed as the kernel would: 2 *
    // 3 becomes 6, 1 / 0 becomes inf. With a band or index on either side the node stays, so N + 1
    // + 2 stays (N + 1) + 2, unreassociated.
    if (is_number(a) && is_number(b)) {
      return number(detail::apply(op, nodes_[a].number, nodes_[b].number));
    }
    return intern(
        {.kind = Node::Kind::Binary, .op = static_cast<std::uint8_t>(op), .a = a, .b = b});
  }

  // Logarithm and Exponential use only a, with b left at -1, while Power uses both. Folding calls
  // std::log, std::exp and std::pow, the same calls run_step makes per element.
  int library(LibraryOp op, int a, int b = -1) {
    if (is_number(a) && (b < 0 || is_number(b))) {
      const double x = nodes_[a].number;
      switch (op) {
        case LibraryOp::Logarithm:
          return number(std::log(x));
        case LibraryOp::Exponential:
          return number(std::exp(x));
        case LibraryOp::Power:
          return number(std::pow(x, nodes_[b].number));
      }
    }
    return intern(
        {.kind = Node::Kind::Library, .op = static_cast<std::uint8_t>(op), .a = a, .b = b});
  }

  // a ^ b as NumPy's ** takes it: the exponents 2, 0.5, -1 and 1 are a square, a square
  // root, a reciprocal and the value itself; any other is pow.
  int power(int a, int b) {
    // Only a number exponent can take a fast path. A computed exponent, as in N ^ R, always goes
    // to pow.
    if (is_number(b)) {
      const double y = nodes_[b].number;
      // x ^ 2 becomes x * x with the same node twice, so G ^ 2 written in two places interns to
      // one multiply.
      if (y == 2) return binary(BinaryOp::Multiply, a, a);
      if (y == 0.5) return unary(UnaryOp::SquareRoot, a);
      // number(1) is interned like any number, and when a is a number too the division folds.
      if (y == -1) return binary(BinaryOp::Divide, number(1), a);
      if (y == 1) return a;
    }
    return library(LibraryOp::Power, a, b);
  }

  [[nodiscard]] const Node& node(int id) const { return nodes_[static_cast<std::size_t>(id)]; }
  [[nodiscard]] const std::vector<std::string>& bands() const { return bands_; }

  // The node an index's name stands for, once compiled into this graph.
  std::map<std::string, int> indices;

 private:
  [[nodiscard]] bool is_number(int id) const {
    return nodes_[static_cast<std::size_t>(id)].kind == Node::Kind::Number;
  }

  // Returns the id of an equal node if there is one, else appends n. The number enters the key by
  // its bits, so -0.0 and 0.0 stay apart and a NaN can serve as a key at all. This is how ExGR's
  // two R + G + B end as one node.
  int intern(const Node& n) {
    const auto key =
        std::make_tuple(n.kind, n.op, n.a, n.b, n.band, std::bit_cast<std::uint64_t>(n.number));
    const auto [at, added] = ids_.try_emplace(key, static_cast<int>(nodes_.size()));
    if (added) nodes_.push_back(n);
    return at->second;
  }

  std::vector<Node> nodes_;
  std::vector<std::string> bands_;
  std::map<std::tuple<Node::Kind, std::uint8_t, int, int, int, std::uint64_t>, int> ids_;
};

// ---- The parser --------------------------------------------------------------------------

struct Definition {
  // The whole text is kept so later definitions that use this name can parse it again into their
  // own graph.
  std::string name;
  std::string text;           // the whole NAME=EXPR as given
  std::size_t expression_at;  // where EXPR starts in text
};

// begin and end are byte offsets into the parser's text. An End token has both at the text's size,
// which is where a "found the end" error points.
struct Token {
  enum class Kind : std::uint8_t { End, Number, Name, Symbol };
  Kind kind = Kind::End;
  std::size_t begin = 0;
  std::size_t end = 0;
  double number = 0;
};

// The reserved function names. A user index may not take one, and any name followed by "(" must be
// one of them, compared without regard to case.
constexpr std::array<std::string_view, 6> kFunctions = {"abs", "sqrt", "log", "exp", "min", "max"};

bool is_function(std::string_view name) {
  return std::ranges::any_of(kFunctions, [&](std::string_view f) { return same_name(f, name); });
}

// A name starts with a letter or underscore and digits may follow, so N2 is one name but 2N is a
// number and a name.
bool is_name_start(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) != 0 || c == '_';
}

bool is_name_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// A recursive-descent parser with one token of lookahead in token_. Precedence descends from
// comparisons through + and -, * and /, signs and powers, to numbers, names and parentheses, each
// method calling the next. Nodes go straight into the shared graph, and parsers for referenced
// indices share it and carry on depth_.
class Parser {
 public:
  // Parses text from begin to its end into graph; the user's definitions before this one
  // are in defined, and self is the name of the index being defined (which it may not use).
  Parser(Graph& graph, const std::vector<Definition>& defined, std::string_view text,
         std::size_t begin, std::string_view self, int depth = 0)
      : graph_(graph), defined_(defined), text_(text), pos_(begin), self_(self), depth_(depth) {
    // Reads the first token, so a lexical error at the very start throws from the constructor.
    advance();
  }

  // An empty or all-space text fails at once. Otherwise the whole text must be one comparison, and
  // a leftover ")" gets its own message.
  int parse_all() {
    if (token_.kind == Token::Kind::End) {
      fail(token_.begin, "expected an expression, found the end");
    }
    const int root = comparison();
    if (token_.kind != Token::Kind::End) {
      if (token_.kind == Token::Kind::Symbol && symbol() == ")") {
        fail(token_.begin, "expected an operator or the end, found \")\" that closes nothing");
      }
      expected_operator();
    }
    return root;
  }

 private:
  // One level of nesting deeper while it lives.
  class Deeper {
   public:
    // Adds a level and throws past kMaxDepth. Only comparison and unary make one, and every
    // parenthesis, call argument, sign and exponent passes through one of them.
    explicit Deeper(Parser& p) : p_(p) {
      if (++p_.depth_ > kMaxDepth) {
        p_.fail(p_.token_.begin,
                "expected at most " + std::to_string(kMaxDepth) + " levels of nesting, found more");
      }
    }
    // Undoes the count on every exit, a throw included.
    ~Deeper() { --p_.depth_; }
    Deeper(const Deeper&) = delete;
    Deeper& operator=(const Deeper&) = delete;

   private:
    Parser& p_;
  };

  // at is a byte offset; ExpressionError turns it into a character column.
  [[noreturn]] void fail(std::size_t at, std::string problem) const {
    throw ExpressionError(std::string(text_), at, std::move(problem));
  }

  [[nodiscard]] std::string_view symbol() const {
    return text_.substr(token_.begin, token_.end - token_.begin);
  }

  [[nodiscard]] std::string found() const {
    if (token_.kind == Token::Kind::End) return "the end";
    return quoted(symbol());
  }

  [[noreturn]] void expected_operator() const {
    std::string problem = "expected an operator or the end, found " + found();
    // The hint appears when a number is directly followed by a name or "(": "2N" lexes as 2 then
    // N, and "2(N)" as 2 then "(".
    if (previous_was_number_ && (token_.kind == Token::Kind::Name || symbol() == "(")) {
      problem += " (a product needs its *: 2 * N, not 2N)";
    }
    fail(token_.begin, problem);
  }

  void skip_spaces() {
    while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_])) != 0) {
      ++pos_;
    }
  }

  // Reads the next token into token_.
  void advance() {
    // Recorded before token_ is replaced, for the hint in expected_operator.
    previous_was_number_ = token_.kind == Token::Kind::Number;
    skip_spaces();
    token_ = Token{.begin = pos_, .end = pos_};
    if (pos_ >= text_.size()) return;
    const char c = text_[pos_];
    // A number starts with a digit, or with "." followed by a digit. ".5" is a number, while a
    // lone "." falls through to the error below.
    if (is_digit(c) || (c == '.' && pos_ + 1 < text_.size() && is_digit(text_[pos_ + 1]))) {
      return read_number();
    }
    if (is_name_start(c)) {
      while (pos_ < text_.size() && is_name_char(text_[pos_])) ++pos_;
      token_.kind = Token::Kind::Name;
      token_.end = pos_;
      return;
    }
    // Two-character symbols are tried first, so "<=" is not read as "<" then "=", nor "**" as two
    // products.
    static constexpr std::array<std::string_view, 5> kTwo = {"<=", ">=", "==", "!=", "**"};
    for (const std::string_view two : kTwo) {
      if (text_.substr(pos_, 2) == two) {
        token_.kind = Token::Kind::Symbol;
        token_.end = pos_ += 2;
        return;
      }
    }
    if (std::string_view("+-*/^(),<>").find(c) != std::string_view::npos) {
      token_.kind = Token::Kind::Symbol;
      token_.end = ++pos_;
      return;
    }
    std::string problem =
        "expected a number, a band, an index, a function, an operator or "
        "parentheses, found " +
        quoted(character_at(text_, pos_));
    // A single "=" is not an operator here, so its message points to "==".
    if (c == '=') problem = "expected a comparison (==) or an operator, found \"=\"";
    fail(pos_, problem);
  }

  // Python's float literals: digits, an optional fraction, an optional exponent.
  void read_number() {
    // Scans the literal by hand to find where it ends, then converts it: "1.5e3" gives 1500, "1e"
    // fails at the missing exponent digits, and "1.2.3" fails at its second point.
    const std::size_t begin = pos_;
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    if (pos_ < text_.size() && text_[pos_] == '.') {
      ++pos_;
      while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      std::size_t at = pos_ + 1;
      if (at < text_.size() && (text_[at] == '+' || text_[at] == '-')) ++at;
      if (at >= text_.size() || !is_digit(text_[at])) {
        fail(at, "expected the digits of the number's exponent, found " +
                     (at >= text_.size() ? std::string("the end") : quoted(text_.substr(at, 1))));
      }
      pos_ = at;
      while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    }
    if (pos_ < text_.size() && text_[pos_] == '.') {
      fail(pos_, "expected one decimal point in the number, found another");
    }
    double value = 0;
    const auto [end, error] = std::from_chars(text_.data() + begin, text_.data() + pos_, value);
    // Past the largest double, Python's float() gives inf; so does this.
    if (error == std::errc::result_out_of_range) {
      value = std::strtod(std::string(text_.substr(begin, pos_ - begin)).c_str(), nullptr);
    }
    token_ = Token{.kind = Token::Kind::Number, .begin = begin, .end = pos_, .number = value};
  }

  [[nodiscard]] bool at_symbol(std::string_view s) const {
    return token_.kind == Token::Kind::Symbol && symbol() == s;
  }

  static std::optional<BinaryOp> comparison_of(std::string_view s) {
    if (s == "<") return BinaryOp::Less;
    if (s == "<=") return BinaryOp::LessEqual;
    if (s == ">") return BinaryOp::Greater;
    if (s == ">=") return BinaryOp::GreaterEqual;
    if (s == "==") return BinaryOp::Equal;
    if (s == "!=") return BinaryOp::NotEqual;
    return std::nullopt;
  }

  // At most one comparison per level. a < b < c is refused rather than chained as in Python, while
  // (a < b) < c compares the 0 or 1 of the first with c.
  int comparison() {
    const Deeper deeper(*this);
    const int left = additive();
    if (token_.kind != Token::Kind::Symbol) return left;
    const std::optional<BinaryOp> op = comparison_of(symbol());
    if (!op) return left;
    advance();
    const int right = additive();
    if (token_.kind == Token::Kind::Symbol && comparison_of(symbol())) {
      fail(token_.begin, "expected an operator other than a comparison, found " + found() +
                             " (a comparison of a comparison needs parentheses)");
    }
    return graph_.binary(*op, left, right);
  }

  int additive() {
    // Left to right, one node per operator: N - R - G is (N - R) - G.
    int left = multiplicative();
    while (at_symbol("+") || at_symbol("-")) {
      const BinaryOp op = at_symbol("+") ? BinaryOp::Add : BinaryOp::Subtract;
      advance();
      left = graph_.binary(op, left, multiplicative());
    }
    return left;
  }

  int multiplicative() {
    // Also left to right: N / R * 2 is (N / R) * 2.
    int left = unary();
    while (at_symbol("*") || at_symbol("/")) {
      const BinaryOp op = at_symbol("*") ? BinaryOp::Multiply : BinaryOp::Divide;
      advance();
      left = graph_.binary(op, left, unary());
    }
    return left;
  }

  int unary() {
    const Deeper deeper(*this);
    // A sign applies to everything after it, a power included, because unary() parses the power:
    // -N ^ 2 is -(N ^ 2), as in Python.
    if (at_symbol("-")) {
      advance();
      return graph_.unary(UnaryOp::Negate, unary());
    }
    if (at_symbol("+")) {  // np.positive: the value itself
      advance();
      return unary();
    }
    const int base = primary();
    // "^" and "**" are one operator. The exponent is parsed by unary() itself, so powers group
    // right to left and the exponent may carry a sign: 2 ^ 3 ^ 2 is 2 ^ 9, folded to 512, and N ^
    // -1 becomes 1 / N.
    if (!at_symbol("^") && !at_symbol("**")) return base;
    advance();
    return graph_.power(base, unary());
  }

  int primary() {
    switch (token_.kind) {
      case Token::Kind::Number: {
        const double value = token_.number;
        advance();
        return graph_.number(value);
      }
      case Token::Kind::Name:
        return name();
      case Token::Kind::Symbol:
        if (at_symbol("(")) {
          const std::size_t open = token_.begin;
          advance();
          // Parenthesised text starts again at comparison(), so a comparison is allowed inside.
          const int inside = comparison();
          close_parenthesis(open);
          return inside;
        }
        break;
      case Token::Kind::End:
        break;
    }
    fail(token_.begin,
         "expected a number, a band, an index, a function or \"(\", found " + found());
  }

  void close_parenthesis(std::size_t open) {
    if (!at_symbol(")")) {
      // The column of the opening "(" is given in characters, so the message shows which
      // parenthesis is unclosed.
      const std::string opened =
          " to close the \"(\" at character " + std::to_string(characters_before(text_, open) + 1);
      // At the end or at ",", only ")" is named as expected; otherwise the message also allows an
      // operator.
      if (token_.kind == Token::Kind::End || at_symbol(")") || at_symbol(",")) {
        fail(token_.begin, "expected \")\"" + opened + ", found " + found());
      }
      fail(token_.begin, "expected an operator or \")\"" + opened + ", found " + found());
    }
    advance();
  }

  // Resolution order: a call when "(" follows, an error for a bare function name, an error for the
  // index's own name, then a user or catalogue index, otherwise a band. Any other name becomes a
  // band here and is only checked against real bands in band_positions.
  int name() {
    const Token at = token_;
    const std::string_view name = symbol();
    advance();
    if (at_symbol("(")) return call(at, name);
    if (is_function(name)) {
      fail(token_.begin,
           "expected \"(\" after the function " + std::string(name) + ", found " + found());
    }
    // Using the name being defined is refused. Indirect cycles do not arise, since index_of gives
    // a referenced index only the definitions made before it.
    if (!self_.empty() && same_name(name, self_)) {
      fail(at.begin, "expected a band, a number or another index, found " + quoted(name) +
                         ", the index being defined");
    }
    if (const std::optional<int> index = index_of(name, at.begin)) return *index;
    return graph_.band(name);
  }

  int call(const Token& at, std::string_view name) {
    const std::size_t open = token_.begin;
    // A name before "(" that is not a function is refused, even when it is a band or an index,
    // since neither can be called.
    if (!is_function(name)) {
      fail(at.begin,
           "expected a function (abs, sqrt, log, exp, min or max), found " + quoted(name));
    }
    advance();
    std::vector<int> arguments;
    // An empty argument list gets its own message.
    if (at_symbol(")")) {
      fail(token_.begin, "expected the arguments of " + std::string(name) + ", found \")\"");
    }
    arguments.push_back(comparison());
    while (at_symbol(",")) {
      advance();
      arguments.push_back(comparison());
    }
    const std::string function = lower(name);
    const bool pairwise = function == "min" || function == "max";
    // min and max need two or more arguments and the others exactly one. max(N) fails at the token
    // after N, where the second argument should be.
    if (pairwise && arguments.size() < 2) {
      fail(token_.begin,
           "expected \",\" and a second argument of " + function + ", found " + found());
    }
    if (!pairwise && arguments.size() > 1) {
      fail(at.begin,
           "expected one argument of " + function + ", found " + std::to_string(arguments.size()));
    }
    close_parenthesis(open);
    if (pairwise) {
      // min(a, b, c) is np.minimum(np.minimum(a, b), c).
      const BinaryOp op = function == "min" ? BinaryOp::Minimum : BinaryOp::Maximum;
      // Folding left keeps the pairwise order, and since Minimum and Maximum pass a NaN from
      // either side, a NaN in any argument gives NaN.
      int folded = arguments[0];
      for (std::size_t i = 1; i < arguments.size(); ++i) {
        folded = graph_.binary(op, folded, arguments[i]);
      }
      return folded;
    }
    const int x = arguments[0];
    if (function == "abs") return graph_.unary(UnaryOp::Absolute, x);
    if (function == "sqrt") return graph_.unary(UnaryOp::SquareRoot, x);
    if (function == "log") return graph_.library(LibraryOp::Logarithm, x);
    // Only exp is left here, since is_function admits no other one-argument name besides abs, sqrt
    // and log.
    return graph_.library(LibraryOp::Exponential, x);
  }

  // The node of the user's or the catalogue's index of that name, compiled into the graph
  // the first time it is used; nothing for a band.
  std::optional<int> index_of(std::string_view name, std::size_t at) {
    // Indices are cached per graph under their lower-cased name, so an index used twice, or by two
    // other indices, is parsed once and its node reused.
    const std::string key = lower(name);
    if (const auto known = graph_.indices.find(key); known != graph_.indices.end()) {
      return known->second;
    }
    int root = -1;
    const auto user = std::ranges::find_if(
        defined_, [&](const Definition& d) { return same_name(d.name, name); });
    // The text of an index used here parsed well on its own, so only its depth, added to
    // the depth here, can fail; the fault is then reported here.
    try {
      // User definitions are searched before the catalogue. A user index is parsed with only the
      // definitions made before it, and a catalogue formula with none, so neither reaches a later
      // user index.
      if (user != defined_.end()) {
        const auto here = std::ranges::distance(defined_.begin(), user);
        const std::vector<Definition> before(defined_.begin(), defined_.begin() + here);
        root =
            Parser(graph_, before, user->text, user->expression_at, user->name, depth_).parse_all();
      } else if (const CatalogueIndex* entry = find_catalogue_index(name)) {
        // An entry's formula is parsed from offset 0, with its own name as the one it may not use.
        root = Parser(graph_, {}, entry->formula, 0, entry->name, depth_).parse_all();
      } else {
        return std::nullopt;
      }
    } catch (const ExpressionError& e) {
      // The inner offsets refer to the other text, so the error is reported at this reference's
      // position in the outer text, with the index's name appended.
      fail(at, e.problem() + " inside the index " + std::string(name));
    }
    graph_.indices.emplace(key, root);
    return root;
  }

  // text_ is a view, so its text must outlive the parser; this holds for compile's own string and
  // for the stored definitions.
  Graph& graph_;
  const std::vector<Definition>& defined_;
  std::string_view text_;
  std::size_t pos_;
  std::string_view self_;
  Token token_;
  bool previous_was_number_ = false;
  int depth_;
};

// ---- The program -------------------------------------------------------------------------

// Lays out the nodes the root needs as steps, in the order they were made (inputs before
// what uses them), each result in a register freed after its last use.
void lay_out(const Graph& graph, int root, IndexProgram& program) {
  // Every node's inputs were made before it, so one sweep down from the root finds all
  // that it needs, in an order that computes each input before its use.
  std::vector<char> wanted(static_cast<std::size_t>(root) + 1, 0);
  wanted[static_cast<std::size_t>(root)] = 1;
  std::vector<int> needed;
  // Walks ids downward from the root. Inputs have smaller ids, so each is marked before the sweep
  // reaches it, and unmarked nodes, such as the 2 and 3 folded into 6, are skipped.
  for (int id = root; id >= 0; --id) {
    if (wanted[static_cast<std::size_t>(id)] == 0) continue;
    needed.push_back(id);
    for (const int input : {graph.node(id).a, graph.node(id).b}) {
      if (input >= 0) wanted[static_cast<std::size_t>(input)] = 1;
    }
  }
  // Reversed to ascending ids, which puts every input before its users.
  std::ranges::reverse(needed);

  std::map<int, std::size_t> last_use;  // node -> the position of the step that last reads it
  // A node read twice by one step, as in N * N, has that step as its one last use.
  for (std::size_t s = 0; s < needed.size(); ++s) {
    const Node& n = graph.node(needed[s]);
    if (n.a >= 0) last_use[n.a] = s;
    if (n.b >= 0) last_use[n.b] = s;
  }

  std::map<int, int> register_of;
  std::vector<int> free_registers;
  // Bands and numbers are read in place and never take a register. A computed node's operand is
  // the register it holds until its last use.
  const auto operand = [&](int id) {
    const Node& n = graph.node(id);
    if (n.kind == Node::Kind::Band) return Operand{.kind = Operand::Kind::Band, .index = n.band};
    if (n.kind == Node::Kind::Number)
      return Operand{.kind = Operand::Kind::Number, .number = n.number};
    return Operand{.kind = Operand::Kind::Register, .index = register_of.at(id)};
  };

  const Node& top = graph.node(root);
  // A root that is a band or a number, such as X=N or X=2*3 folded to 6, has no step of its own.
  // One copy step writes it to the output.
  if (top.kind == Node::Kind::Band || top.kind == Node::Kind::Number) {
    Step copy;
    copy.out.kind = Operand::Kind::Output;
    copy.a = operand(root);
    program.steps.push_back(copy);
    return;
  }
  for (std::size_t s = 0; s < needed.size(); ++s) {
    const int id = needed[s];
    const Node& n = graph.node(id);
    if (n.kind == Node::Kind::Band || n.kind == Node::Kind::Number) continue;
    Step step;
    step.op = n.op;
    step.a = operand(n.a);
    if (n.b >= 0) step.b = operand(n.b);
    switch (n.kind) {
      case Node::Kind::Unary:
        step.kind = Step::Kind::Unary;
        break;
      case Node::Kind::Binary:
        step.kind = Step::Kind::Binary;
        // A comparison or a power can turn a NaN input into a non-NaN result: NaN < 1 is 0,
        // pow(NaN, 0) is 1. So the program asks evaluate to put NaN back wherever a band is NaN.
        if (static_cast<BinaryOp>(n.op) >= BinaryOp::Less &&
            static_cast<BinaryOp>(n.op) <= BinaryOp::NotEqual) {
          program.masks_missing = true;
        }
        break;
      default:
        step.kind = Step::Kind::Library;
        if (static_cast<LibraryOp>(n.op) == LibraryOp::Power) program.masks_missing = true;
        break;
    }
    // The inputs that die here give their registers back first, so that the result may
    // take one of them (each operation reads an element before it writes it).
    for (const int input : {n.a, n.b}) {
      if (input < 0 || !register_of.contains(input) || last_use.at(input) != s) continue;
      free_registers.push_back(register_of.at(input));
      register_of.erase(input);
    }
    // The root writes straight to the output and holds no register.
    if (id == root) {
      step.out = {.kind = Operand::Kind::Output};
    } else {
      // A register is added only when none is free. ((N + R) * G) - B needs just one: the product
      // reuses the sum's register and the subtraction writes the output.
      int r = program.registers;
      if (free_registers.empty()) {
        ++program.registers;
      } else {
        r = free_registers.back();
        free_registers.pop_back();
      }
      register_of[id] = r;
      step.out = {.kind = Operand::Kind::Register, .index = r};
    }
    program.steps.push_back(step);
  }
}

// expression_at is the byte offset where the expression starts within text, so error columns count
// from the start of the whole definition. The stored expression is text from there on.
std::shared_ptr<const IndexProgram> compile(std::string name, std::string text,
                                            std::size_t expression_at, bool from_catalogue,
                                            const std::vector<Definition>& defined) {
  auto program = std::make_shared<IndexProgram>();
  Graph graph;
  const int root = Parser(graph, defined, text, expression_at, name).parse_all();
  lay_out(graph, root, *program);
  program->name = std::move(name);
  program->expression = text.substr(expression_at);
  program->from_catalogue = from_catalogue;
  program->bands = graph.bands();
  return program;
}

// The name at the start of an index's text, and where the text after it begins.
struct LeadingName {
  std::string name;
  std::size_t begin = 0;
  std::size_t end = 0;
};

// Skips leading spaces and returns the name with its byte bounds. Text that does not start with a
// name is refused here, before any parsing.
LeadingName leading_name(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])) != 0) ++at;
  const std::size_t begin = at;
  if (at >= text.size() || !is_name_start(text[at])) {
    const std::string found = at >= text.size() ? "the end" : quoted(character_at(text, at));
    throw ExpressionError(std::string(text), at,
                          "expected the index's name (NAME, or NAME=EXPR for one of your own), "
                          "found " +
                              found);
  }
  while (at < text.size() && is_name_char(text[at])) ++at;
  return {std::string(text.substr(begin, at - begin)), begin, at};
}

// One register buffer per thread, grown to the largest program run on it and never shrunk.
// evaluate allocates only when a bigger program comes, and two threads never share it.
thread_local std::vector<double> scratch;

// Where an operand's values of the block at `at` are; nothing for a number.
const double* input(const Operand& o, std::span<const double* const> samples, std::size_t at,
                    const double* registers) {
  // A band's values for this block start at its sample array plus at. A register holds exactly one
  // block, so it starts at its fixed slot whatever at is.
  if (o.kind == Operand::Kind::Band) return samples[static_cast<std::size_t>(o.index)] + at;
  if (o.kind == Operand::Kind::Register) {
    return registers + static_cast<std::size_t>(o.index) * kBlock;
  }
  return nullptr;
}

double* output(const Operand& o, std::size_t at, double* registers, double* out) {
  // Only the output is indexed by at; registers are reused for every block.
  if (o.kind == Operand::Kind::Output) return out + at;
  return registers + static_cast<std::size_t>(o.index) * kBlock;
}

// Runs one step over the n elements of one block. A Binary step never has two numbers, since those
// fold in the graph, so one of the three kernels always fits. Library steps call std:: functions
// element by element.
void run_step(const Step& step, std::span<const double* const> samples, std::size_t at,
              std::size_t n, double* registers, double* out) {
  double* const o = output(step.out, at, registers, out);
  const double* const a = input(step.a, samples, at, registers);
  const double* const b = input(step.b, samples, at, registers);
  const bool a_number = step.a.kind == Operand::Kind::Number;
  const bool b_number = step.b.kind == Operand::Kind::Number;
  switch (step.kind) {
    case Step::Kind::Copy:
      if (a_number) {
        std::fill_n(o, n, step.a.number);
      } else {
        std::copy_n(a, n, o);
      }
      return;
    case Step::Kind::Unary:
      return detail::unary_array(static_cast<UnaryOp>(step.op), a, o, n);
    case Step::Kind::Binary: {
      const auto op = static_cast<BinaryOp>(step.op);
      if (a_number) return detail::binary_number_array(op, step.a.number, b, o, n);
      if (b_number) return detail::binary_array_number(op, a, step.b.number, o, n);
      return detail::binary_arrays(op, a, b, o, n);
    }
    case Step::Kind::Library:
      break;
  }
  switch (static_cast<LibraryOp>(step.op)) {
    case LibraryOp::Logarithm:
      for (std::size_t i = 0; i < n; ++i) o[i] = std::log(a[i]);
      return;
    case LibraryOp::Exponential:
      for (std::size_t i = 0; i < n; ++i) o[i] = std::exp(a[i]);
      return;
    case LibraryOp::Power:
      break;
  }
  // The exponents 2, 0.5, -1 and 1 never reach pow as numbers, having become other steps in
  // Graph::power.
  if (b_number) {
    for (std::size_t i = 0; i < n; ++i) o[i] = std::pow(a[i], step.b.number);
  } else if (a_number) {
    for (std::size_t i = 0; i < n; ++i) o[i] = std::pow(step.a.number, b[i]);
  } else {
    for (std::size_t i = 0; i < n; ++i) o[i] = std::pow(a[i], b[i]);
  }
}

}  // namespace

// The message names the text and the 1-based character column. An error at byte 4 of "X=N+" reads:
// index "X=N+": at character 5, followed by the problem.
ExpressionError::ExpressionError(std::string text, std::size_t offset, std::string problem)
    : std::runtime_error("index " + quoted(text) + ": at character " +
                         std::to_string(characters_before(text, offset) + 1) + ", " + problem),
      text_(std::move(text)),
      offset_(offset),
      column_(characters_before(text_, offset) + 1),
      problem_(std::move(problem)) {}

MissingBandError::MissingBandError(std::string index, std::string band,
                                   std::vector<std::string> bands)
    : std::runtime_error(index + " needs the band " + band + ", and the bands are " +
                         joined(bands)),
      index_(std::move(index)),
      band_(std::move(band)),
      bands_(std::move(bands)) {}

const std::string& IndexFormula::name() const {
  return program_->name;
}

const std::string& IndexFormula::expression() const {
  return program_->expression;
}

bool IndexFormula::from_catalogue() const {
  return program_->from_catalogue;
}

const std::vector<std::string>& IndexFormula::bands() const {
  return program_->bands;
}

std::size_t IndexFormula::operations() const {
  return program_->steps.size();
}

// For each band in the program's order, gives its position in available, matched without regard to
// case; the first band not found throws. With bands N, R and available R, G, B, N the result is 3,
// 0, the order evaluate expects samples in.
std::vector<std::size_t> IndexFormula::band_positions(
    std::span<const std::string> available) const {
  std::vector<std::size_t> out;
  for (const std::string& band : program_->bands) {
    const auto found =
        std::ranges::find_if(available, [&](const std::string& a) { return same_name(a, band); });
    if (found == available.end()) {
      throw MissingBandError(program_->name, band, {available.begin(), available.end()});
    }
    out.push_back(static_cast<std::size_t>(found - available.begin()));
  }
  return out;
}

void IndexFormula::evaluate(std::span<const double* const> samples, std::size_t count,
                            double* out) const {
  const IndexProgram& p = *program_;
  // samples must hold at least one array per band, in the order of bands(); extra arrays are
  // ignored.
  if (samples.size() < p.bands.size()) {
    throw std::invalid_argument(p.name + ": " + std::to_string(p.bands.size()) +
                                " bands' samples needed, " + std::to_string(samples.size()) +
                                " given");
  }
  // Each register holds one block of 512 doubles, so room is zero for a program without registers.
  const std::size_t room = static_cast<std::size_t>(p.registers) * kBlock;
  if (scratch.size() < room) scratch.resize(room);
  double* const registers = scratch.data();
  // Blocks of at most 512: 1000 values run as 512 then 488, and a count of 0 runs no step.
  for (std::size_t at = 0; at < count; at += kBlock) {
    const std::size_t n = std::min(kBlock, count - at);
    for (const Step& step : p.steps) run_step(step, samples, at, n, registers, out);
    if (!p.masks_missing) continue;
    // After a block's steps, each band's NaN is copied into the output, so a pixel missing in any
    // band the index uses is NaN, whatever the comparison or power gave.
    for (std::size_t band = 0; band < p.bands.size(); ++band) {
      detail::mask_missing(samples[band] + at, out + at, n);
    }
  }
}

// Each entry keeps its whole text so later definitions can parse it again.
struct IndexSet::Definitions {
  std::vector<Definition> user;
};

IndexSet::IndexSet() : definitions_(std::make_unique<Definitions>()) {}
IndexSet::~IndexSet() = default;
IndexSet::IndexSet(IndexSet&&) noexcept = default;
IndexSet& IndexSet::operator=(IndexSet&&) noexcept = default;

const IndexFormula& IndexSet::add(std::string_view text) {
  // Only what follows the name decides the case: nothing means a catalogue index, and "=" means a
  // user definition.
  const LeadingName lead = leading_name(text);
  const std::string& name = lead.name;
  const std::size_t name_at = lead.begin;
  const std::size_t after = lead.end;
  const std::string whole(text);
  std::size_t at = after;
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])) != 0) ++at;
  // A name already in the set, in any case, is refused, so NDVI and ndvi cannot both be added.
  const auto given_before = std::ranges::find_if(
      formulas_, [&](const IndexFormula& f) { return same_name(f.name(), name); });
  if (given_before != formulas_.end()) {
    throw ExpressionError(whole, name_at,
                          "expected a name not given before, found " + quoted(name) +
                              ", given as " + quoted(given_before->name()));
  }
  IndexFormula formula;
  if (at >= text.size()) {
    const CatalogueIndex* entry = find_catalogue_index(name);
    if (entry == nullptr) {
      std::string names;
      for (const CatalogueIndex& index : index_catalogue()) {
        names += (names.empty() ? "" : ", ") + std::string(index.name);
      }
      throw ExpressionError(whole, name_at,
                            "expected an index of the catalogue (" + names + "), found " +
                                quoted(name) + "; define your own as " + name + "=EXPR");
    }
    formula.program_ = compile(std::string(entry->name), std::string(entry->formula), 0, true, {});
  } else {
    // "X==..." is refused, since == is a comparison, not a definition.
    if (text[at] != '=' || text.substr(at, 2) == "==") {
      throw ExpressionError(whole, at,
                            "expected \"=\" after the index's name, or nothing after it, found " +
                                quoted(character_at(text, at)));
    }
    const std::string problem = [&]() -> std::string {
      // A user index may not take a catalogue name, a function name or one of the band names B, G,
      // R, RE and N, so no name in an expression can mean two things.
      if (find_catalogue_index(name) != nullptr) return "is the catalogue's index";
      if (is_function(name)) return "is a function";
      for (const char* band : {"B", "G", "R", "RE", "N"}) {
        if (same_name(name, band)) return "names a band";
      }
      return {};
    }();
    if (!problem.empty()) {
      throw ExpressionError(whole, name_at,
                            "expected a name of your own for the index, found " + quoted(name) +
                                ", which " + problem);
    }
    // The expression starts just past "=" and sees the definitions made so far. It is stored only
    // after compile succeeds, so a failed definition leaves the set as it was.
    formula.program_ = compile(name, whole, at + 1, false, definitions_->user);
    definitions_->user.push_back({name, whole, at + 1});
  }
  formulas_.push_back(formula);
  return formulas_.back();
}

IndexFormula compile_index(std::string_view text) {
  // A fresh set, so the text may use the catalogue but no user definition. The set ends when this
  // returns, and the formula is returned by value.
  IndexSet set;
  return set.add(text);
}

}  // namespace chromvale::views
