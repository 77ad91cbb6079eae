// SPDX-License-Identifier: MIT
// The index expressions: the parser's errors by position, and the compiled programs'
// values against plain per-pixel C++ written as a NumPy user writes the one-liner, bit
// for bit, on every instruction set built that this CPU has, over lengths around the
// vector widths and the program's block. The samples are 16-bit levels, reflectances and
// the awkward ones: zeros (0 / 0), equal bands, infinities and missing (NaN) samples.
#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "chromvale/index_catalogue.h"
#include "chromvale/index_expressions.h"

namespace {

namespace cv = chromvale::views;

// Expected value for any pixel that reads a missing band, and the marker planted into samples;
// since NaN is unequal to itself, results are checked with std::isnan and never with ==.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// ---- Errors ----------------------------------------------------------------------------

struct BadText {
  // The whole text given to IndexSet::add, with the name and the "=" before the expression,
  // exactly as it is echoed back by e.text().
  std::string text;
  std::size_t column;   // from 1, in characters
  std::string problem;  // a part of what the error says was expected and found
};

// Every case must throw ExpressionError. The column must match exactly, and the problem only has
// to contain the listed fragment, so one text can appear twice to check two parts of one message,
// as "NDWI" does.
TEST(IndexErrors, NameThePositionAndWhatWasExpected) {
  const std::vector<BadText> cases = {
      {"ndvi2=(N-R)/(N+R", 17, "expected \")\" to close the \"(\" at character 13, found the end"},
      {"dense=100*(NDVI>0.6", 20, "to close the \"(\" at character 11"},
      {"a=N+", 5, "expected a number, a band, an index, a function or \"(\", found the end"},
      {"a=N*/R", 5, "found \"/\""},
      {"a=2N", 4, "found \"N\" (a product needs its *: 2 * N, not 2N)"},
      {"a=2(N)", 4, "a product needs its *"},
      {"a=N R", 5, "expected an operator or the end, found \"R\""},
      {"a=sqrt N", 8, "expected \"(\" after the function sqrt, found \"N\""},
      {"a=foo(N)", 3, "expected a function (abs, sqrt, log, exp, min or max), found \"foo\""},
      {"a=NDVI(N)", 3, "expected a function"},
      {"a=min(N)", 8, "expected \",\" and a second argument of min, found \")\""},
      {"a=abs(N, R)", 3, "expected one argument of abs, found 2"},
      {"a=log()", 7, "expected the arguments of log"},
      {"a=max(N, R", 11, "to close the \"(\" at character 6"},
      {"a=N<R<G", 6, "a comparison of a comparison needs parentheses"},
      {"a=N=R", 4, "expected a comparison (==) or an operator, found \"=\""},
      {"a=1.2.3", 6, "expected one decimal point"},
      {"a=1e+", 6, "expected the digits of the number's exponent, found the end"},
      {"a=1ex", 5, "exponent, found \"x\""},
      {"a=N#R", 4, "found \"#\""},
      {"a=N+é", 5, "found \"é\""},
      {"a=(N))", 6, "found \")\" that closes nothing"},
      {"a=", 3, "expected an expression, found the end"},
      {"a=   ", 6, "expected an expression, found the end"},
      {"=N-R", 1,
       "expected the index's name (NAME, or NAME=EXPR for one of your own), found \"=\""},
      {"", 1, "expected the index's name"},
      {"(N-R)/(N+R)", 1, "found \"(\""},
      {"é=N", 1, "found \"é\""},
      {"NDWI", 1, "expected an index of the catalogue (NDVI, GNDVI,"},
      {"NDWI", 1, "define your own as NDWI=EXPR"},
      {"NDVI+1", 5, "expected \"=\" after the index's name, or nothing after it, found \"+\""},
      {"a==N", 2, "expected \"=\" after the index's name"},
      {"ndvi=N", 1,
       "expected a name of your own for the index, found \"ndvi\", which is the "
       "catalogue's index"},
      {"R=N", 1, "which names a band"},
      {"re=N", 1, "which names a band"},
      {"Sqrt=N", 1, "which is a function"},
      {"a=a+1", 3, "found \"a\", the index being defined"},
      {"a=N+A", 5, "the index being defined"},
  };
  for (const BadText& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      // A fresh set for each case, so that no name added by an earlier case can turn a later text
      // into a duplicate or a valid reference.
      cv::IndexSet set;
      set.add(c.text);
      // Reached only when add returned without throwing.
      ADD_FAILURE() << "accepted";
    } catch (const cv::ExpressionError& e) {
      EXPECT_EQ(e.column(), c.column) << e.what();
      EXPECT_NE(e.problem().find(c.problem), std::string::npos) << e.what();
      EXPECT_EQ(e.text(), c.text);
      // The message names the text, the position and the problem.
      const std::string message = e.what();
      // rfind with position 0 succeeds only at the start, so this is a prefix test: for "a=N+" the
      // message must begin with index "a=N+": at character 5, followed by a comma and a space.
      EXPECT_EQ(message.rfind(
                    "index \"" + c.text + "\": at character " + std::to_string(c.column) + ", ", 0),
                0u)
          << message;
      // The problem follows the prefix inside the same message.
      EXPECT_NE(message.find(e.problem()), std::string::npos);
    }
  }
}

TEST(IndexErrors, NestingHasALimitAndSoDoesNoTextReachTheStack) {
  // A thousand parentheses around one band. This text, a hundred thousand unary minuses and five
  // thousand carets must each be refused with an ExpressionError.
  const std::string deep = "a=" + std::string(1000, '(') + "N" + std::string(1000, ')');
  EXPECT_THROW(cv::compile_index(deep), cv::ExpressionError);
  EXPECT_THROW(cv::compile_index("a=" + std::string(100000, '-') + "N"), cv::ExpressionError);
  EXPECT_THROW(cv::compile_index("a=N" + std::string(5000, '^') + "2"), cv::ExpressionError);
  // Compiled again only to inspect the message of the first case.
  try {
    cv::compile_index(deep);
  } catch (const cv::ExpressionError& e) {
    EXPECT_NE(e.problem().find("levels of nesting"), std::string::npos) << e.what();
  }
  // Long flat sums are no nesting at all.
  std::string sum = "a=N";
  // 20001 terms, yet only N and R are read, and each band is listed once, so there are 2 bands.
  for (int i = 0; i < 20000; ++i) sum += "+R";
  EXPECT_EQ(cv::compile_index(sum).bands().size(), 2u);
  // Nor is a long chain of the user's indices, each used twice, expanded each time.
  cv::IndexSet set;
  set.add("i0=N");
  // Each i_k is i_{k-1}+i_{k-1}. Expanded as a tree, i59 would have 2^59 leaves; 59 operations
  // means one addition per level, each reusing the value of the level below.
  for (int i = 1; i < 60; ++i) {
    set.add("i" + std::to_string(i) + "=i" + std::to_string(i - 1) + "+i" + std::to_string(i - 1));
  }
  EXPECT_EQ(set.formulas().back().operations(), 59u);
}

TEST(IndexErrors, ANameIsGivenOnceWhateverItsCase) {
  cv::IndexSet set;
  // Names are compared without regard to case, and the refusal quotes the spelling that was given
  // first.
  set.add("NDVI");
  try {
    set.add("ndvi");
    ADD_FAILURE() << "accepted";
  } catch (const cv::ExpressionError& e) {
    EXPECT_NE(e.problem().find("given as \"NDVI\""), std::string::npos) << e.what();
  }
  // A lower-case reference to a catalogue index inside an expression is accepted; only a second
  // definition of the same name is refused.
  set.add("cover=100*(ndvi>0.6)");
  EXPECT_THROW(set.add("COVER=N"), cv::ExpressionError);
  // Holds NDVI and cover; neither refused add left anything behind.
  EXPECT_EQ(set.formulas().size(), 2u);  // a refused text adds nothing
}

TEST(IndexErrors, AMissingBandNamesTheBandAndTheBandsThereAre) {
  const cv::IndexFormula ndvi = cv::compile_index("NDVI");
  const std::vector<std::string> rgb = {"R", "G", "B"};
  try {
    (void)ndvi.band_positions(rgb);
    ADD_FAILURE() << "accepted";
  } catch (const cv::MissingBandError& e) {
    EXPECT_EQ(e.index(), "NDVI");
    EXPECT_EQ(e.band(), "N");
    EXPECT_EQ(e.bands(), rgb);
    EXPECT_STREQ(e.what(), "NDVI needs the band N, and the bands are R, G, B");
  }
  // Bands are matched whatever their case, in any order.
  const std::vector<std::string> five = {"b", "g", "r", "n", "re"};
  // Positions follow the formula's band order (N, then R): n is at 3 and r is at 2 in five.
  EXPECT_EQ(ndvi.band_positions(five), (std::vector<std::size_t>{3, 2}));
}

// ---- Programs --------------------------------------------------------------------------

TEST(IndexPrograms, ReadTheirBandsInOrderAndShareWhatRepeats) {
  EXPECT_EQ(cv::compile_index("NDVI").bands(), (std::vector<std::string>{"N", "R"}));
  // re and RE are one band, kept under the spelling first read, so only two bands are listed.
  EXPECT_EQ(cv::compile_index("x=re/n+RE").bands(), (std::vector<std::string>{"re", "n"}));
  EXPECT_EQ(cv::compile_index("EVI").bands(), (std::vector<std::string>{"N", "R", "B"}));
  // ExGR = ExG - ExR: R + G + B once, and every band once.
  const cv::IndexFormula exgr = cv::compile_index("ExGR");
  // G comes first because 2G is the first term of ExG, then R and B.
  EXPECT_EQ(exgr.bands(), (std::vector<std::string>{"G", "R", "B"}));
  // 2G, 2G - R, 2G - R - B, R + G, R + G + B, ExG, 1.3 R, 1.3 R - G, ExR, ExG - ExR.
  EXPECT_EQ(exgr.operations(), 10u);
  // Numbers are computed once; an index alone is a copy.
  EXPECT_EQ(cv::compile_index("k=2*3^2+1").operations(), 1u);
  EXPECT_EQ(cv::compile_index("k=N").operations(), 1u);
  EXPECT_TRUE(cv::compile_index("NDVI").from_catalogue());
  EXPECT_EQ(cv::compile_index("NDVI").expression(), "(N - R) / (N + R)");
  // A user's expression keeps its text after "=" unchanged, spaces included, while the name is
  // trimmed.
  EXPECT_EQ(cv::compile_index(" mine = N / 2 ").expression(), " N / 2 ");
  EXPECT_EQ(cv::compile_index(" mine = N / 2 ").name(), "mine");
}

TEST(IndexCatalogue, HoldsTheFieldsIndicesEachWithAFormulaAndAReference) {
  std::set<std::string> names;
  // Each entry must have a unique name, a title, a reference with a year, and a formula that
  // compiles from the name alone.
  for (const cv::CatalogueIndex& index : cv::index_catalogue()) {
    SCOPED_TRACE(std::string(index.name));
    EXPECT_TRUE(names.insert(std::string(index.name)).second);
    EXPECT_FALSE(index.title.empty());
    // Authors (year). ...
    EXPECT_TRUE(index.reference.find(" (19") != std::string::npos ||
                index.reference.find(" (20") != std::string::npos)
        << index.reference;
    const cv::IndexFormula formula = cv::compile_index(index.name);
    EXPECT_EQ(formula.name(), index.name);
    EXPECT_FALSE(formula.bands().empty());
    for (const std::string& band : formula.bands()) {
      // Only the five band names produced by make_bands appear.
      EXPECT_TRUE(band == "B" || band == "G" || band == "R" || band == "RE" || band == "N") << band;
    }
    // The lookup returns a pointer to the same catalogue entry, not to a copy.
    EXPECT_EQ(cv::find_catalogue_index(index.name), &index);
  }
  for (const char* wanted :
       {"NDVI", "GNDVI", "NDRE", "EVI", "SAVI", "OSAVI", "CIG", "CIRE", "RVI", "VARI", "NGRDI",
        "GLI", "ExG", "ExR", "ExGR", "MGRVI", "RGBVI", "TGI", "BI"}) {
    EXPECT_TRUE(names.contains(wanted)) << wanted;
  }
  // Lookup ignores case, and an unknown name gives nullptr.
  EXPECT_EQ(cv::find_catalogue_index("exg"), cv::find_catalogue_index("ExG"));
  EXPECT_EQ(cv::find_catalogue_index("NDWI"), nullptr);
}

// ---- Values ----------------------------------------------------------------------------

// The five bands of n pixels: 16-bit levels, reflectances, and the edges.
struct Bands {
  // Keyed by the upper-case names B, G, R, RE and N; formulas may spell bands in any case.
  std::map<std::string, std::vector<double>> samples;
  std::size_t n = 0;

  // samples.at throws std::out_of_range for an absent band; i itself is not checked.
  [[nodiscard]] double at(const std::string& band, std::size_t i) const {
    return samples.at(band)[i];
  }
};

// Deterministic for a given seed. One kind is drawn per pixel and used for all five bands, so
// kinds 0 and 1 make every band equal. Kinds 4 to 15, twelve of sixteen, give 16-bit levels.
// Afterwards about one pixel in 23 loses one band to NaN and about one in 97 gets a -0.0, which
// may overwrite that NaN.
Bands make_bands(std::size_t n, unsigned seed) {
  std::mt19937_64 rng(seed);
  Bands out;
  out.n = n;
  const std::vector<std::string> names = {"B", "G", "R", "RE", "N"};
  for (const std::string& name : names) out.samples[name].resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const int kind = static_cast<int>(rng() % 16);
    for (const std::string& name : names) {
      double v = 0;
      switch (kind) {
        case 0:
          v = 0;  // black: 0 / 0
          break;
        case 1:
          v = 1000;  // equal bands
          break;
        case 2:
          v = static_cast<double>(rng() % 256);  // 8-bit levels, small
          break;
        case 3:
          // The top 53 bits, scaled by 2^-53, give an exactly representable value; the largest is
          // (2^53-1)/2^53, just below 1.
          v = std::ldexp(static_cast<double>(rng() >> 11), -53);  // reflectance in [0, 1)
          break;
        default:
          v = static_cast<double>(rng() % 65536);  // 16-bit levels
          break;
      }
      out.samples[name][i] = v;
    }
    // Drawn after the band loop, so the kinds drawn for later pixels depend on these extra draws
    // too.
    if (rng() % 23 == 0) out.samples[names[rng() % 5]][i] = kNaN;  // a missing sample
    if (rng() % 97 == 0) out.samples[names[rng() % 5]][i] = -0.0;
  }
  return out;
}

using Reference = std::function<double(double b, double g, double r, double re, double n)>;

struct Case {
  // Compiled with compile_index; may be a catalogue name or NAME=EXPR.
  std::string text;
  // Reference value of one pixel from its B, G, R, RE and N samples.
  Reference value;
};

// Each as the NumPy one-liner over arrays B, G, R, RE, N computes one element.
std::vector<Case> catalogue_cases() {
  // Results are compared bit for bit, so each reference keeps the exact order of operations; EVI,
  // for example, multiplies 2.5 by (n - r) before dividing.
  return {
      {"NDVI", [](double, double, double r, double, double n) { return (n - r) / (n + r); }},
      {"GNDVI", [](double, double g, double, double, double n) { return (n - g) / (n + g); }},
      {"NDRE", [](double, double, double, double re, double n) { return (n - re) / (n + re); }},
      {"EVI", [](double b, double, double r, double,
                 double n) { return 2.5 * (n - r) / (n + 6 * r - 7.5 * b + 1); }},
      {"SAVI",
       [](double, double, double r, double, double n) { return 1.5 * (n - r) / (n + r + 0.5); }},
      {"OSAVI",
       [](double, double, double r, double, double n) { return (n - r) / (n + r + 0.16); }},
      {"CIG", [](double, double g, double, double, double n) { return n / g - 1; }},
      {"CIRE", [](double, double, double, double re, double n) { return n / re - 1; }},
      {"RVI", [](double, double, double r, double, double n) { return n / r; }},
      {"VARI", [](double b, double g, double r, double, double) { return (g - r) / (g + r - b); }},
      {"NGRDI", [](double, double g, double r, double, double) { return (g - r) / (g + r); }},
      {"GLI", [](double b, double g, double r, double,
                 double) { return (2 * g - r - b) / (2 * g + r + b); }},
      {"ExG",
       [](double b, double g, double r, double, double) { return (2 * g - r - b) / (r + g + b); }},
      {"ExR",
       [](double b, double g, double r, double, double) { return (1.3 * r - g) / (r + g + b); }},
      {"ExGR", [](double b, double g, double r, double,
                  double) { return (2 * g - r - b) / (r + g + b) - (1.3 * r - g) / (r + g + b); }},
      {"MGRVI", [](double, double g, double r, double,
                   double) { return (g * g - r * r) / (g * g + r * r); }},
      {"RGBVI", [](double b, double g, double r, double,
                   double) { return (g * g - b * r) / (g * g + b * r); }},
      {"TGI", [](double b, double g, double r, double,
                 double) { return -0.5 * (190 * (r - g) - 120 * (r - b)); }},
      {"BI", [](double b, double g, double r, double,
                double) { return std::sqrt((r * r + g * g + b * b) / 3); }},
  };
}

// The language's operators and functions, each beside what NumPy gives for it.
std::vector<Case> operator_cases() {
  using std::pow;
  // Covers precedence and associativity: -N^2 is -(N*N), and 2^3^2 is 2^9, so 512*N. ^ and ** are
  // the same power. Exponent 2 must match n*n exactly, while exponent 3 is checked against pow.
  return {
      {"a=N^2", [](double, double, double, double, double n) { return n * n; }},
      {"a=N**2", [](double, double, double, double, double n) { return n * n; }},
      {"a=N^0.5", [](double, double, double, double, double n) { return std::sqrt(n); }},
      {"a=N^-1", [](double, double, double, double, double n) { return 1 / n; }},
      {"a=N^1", [](double, double, double, double, double n) { return n; }},
      {"a=N^(4/2)", [](double, double, double, double, double n) { return n * n; }},
      {"a=R^3", [](double, double, double r, double, double) { return pow(r, 3); }},
      {"a=R^0", [](double, double, double r, double, double) { return pow(r, 0); }},
      {"a=(R/N)^G", [](double, double g, double r, double, double n) { return pow(r / n, g); }},
      {"a=2^(R/N)", [](double, double, double r, double, double n) { return pow(2, r / n); }},
      {"a=-N^2", [](double, double, double, double, double n) { return -(n * n); }},
      {"a=2^-1*N", [](double, double, double, double, double n) { return 0.5 * n; }},
      {"a=2^3^2*N", [](double, double, double, double, double n) { return 512 * n; }},
      {"a=-N-R", [](double, double, double r, double, double n) { return -n - r; }},
      {"a=--N", [](double, double, double, double, double n) { return n; }},
      {"a=+N*2", [](double, double, double, double, double n) { return n * 2; }},
      {"a=N/2", [](double, double, double, double, double n) { return n / 2; }},
      {"a=N-R-G", [](double, double g, double r, double, double n) { return (n - r) - g; }},
      {"a=N-(R-G)", [](double, double g, double r, double, double n) { return n - (r - g); }},
      {"a=N/R/G", [](double, double g, double r, double, double n) { return (n / r) / g; }},
      {"a=N*R/G", [](double, double g, double r, double, double n) { return (n * r) / g; }},
      {"a=1e-3*N+.5", [](double, double, double, double, double n) { return 1e-3 * n + .5; }},
      {"a=100*(NDVI>0.6)", [](double, double, double r, double,
                              double n) { return 100 * ((n - r) / (n + r) > 0.6 ? 1. : 0.); }},
      {"a=N<R", [](double, double, double r, double, double n) { return n < r ? 1. : 0.; }},
      {"a=N<=R", [](double, double, double r, double, double n) { return n <= r ? 1. : 0.; }},
      {"a=N>=R", [](double, double, double r, double, double n) { return n >= r ? 1. : 0.; }},
      {"a=N==R", [](double, double, double r, double, double n) { return n == r ? 1. : 0.; }},
      // 0 / 0 is NaN, which is unequal to everything (NumPy's != says True).
      {"a=NDVI!=NDVI",
       [](double, double, double r, double, double n) {
         const double v = (n - r) / (n + r);
         // v != v is true only when v is NaN, so 0 / 0 pixels give 1.
         return v != v ? 1. : 0.;
       }},
      {"a=N+R>G*2",
       [](double, double g, double r, double, double n) { return n + r > g * 2 ? 1. : 0.; }},
      {"a=abs(R-N)", [](double, double, double r, double, double n) { return std::fabs(r - n); }},
      {"a=sqrt(R-N)", [](double, double, double r, double, double n) { return std::sqrt(r - n); }},
      {"a=log(N/R)", [](double, double, double r, double, double n) { return std::log(n / r); }},
      {"a=exp(R/1000)",
       [](double, double, double r, double, double) { return std::exp(r / 1000); }},
      // np.minimum: NaN wins; of two equal values the second (0 and -0).
      {"a=min(N/R,G/B)",
       [](double b, double g, double r, double, double n) {
         const double x = n / r;
         const double y = g / b;
         // Returns x when x is NaN or smaller. Otherwise it returns y, including when the two are
         // equal, so min(0, -0) is -0.
         return std::isnan(x) || x < y ? x : y;
       }},
      {"a=MAX(N/R,G/B,1)",
       [](double b, double g, double r, double, double n) {
         // The same rule for the largest value, folded left over the three arguments.
         const auto most = [](double x, double y) { return std::isnan(x) || x > y ? x : y; };
         return most(most(n / r, g / b), 1);
       }},
      {"a=ndvi*2-NdVi",
       [](double, double, double r, double, double n) {
         // Catalogue names are accepted in any case inside an expression.
         const double v = (n - r) / (n + r);
         return v * 2 - v;
       }},
      {"a=7", [](double, double, double, double, double) { return 7.0; }},
      {"a=N", [](double, double, double, double, double n) { return n; }},
  };
}

// A pixel missing a band the formula reads has no value, through comparisons and powers.
bool reads_missing(const cv::IndexFormula& f, const Bands& bands, std::size_t i) {
  // The formula keeps the user's spelling (e.g. "re"), while Bands is keyed in upper case. A NaN
  // in any band read makes the expected value NaN, even for a comparison such as N<R, whose
  // reference alone would give 0.
  return std::ranges::any_of(f.bands(), [&](const std::string& band) {
    std::string upper = band;
    std::ranges::transform(upper, upper.begin(), [](unsigned char c) { return std::toupper(c); });
    return std::isnan(bands.at(upper, i));
  });
}

// Evaluates count pixels and checks each against the reference.
void expect_values(const Case& c, const Bands& bands, std::size_t count) {
  const cv::IndexFormula f = cv::compile_index(c.text);
  std::vector<const double*> samples;
  // Pointers go in f.bands() order, which is the order evaluate reads them in.
  for (const std::string& band : f.bands()) {
    std::string upper = band;
    std::ranges::transform(upper, upper.begin(), [](unsigned char ch) { return std::toupper(ch); });
    samples.push_back(bands.samples.at(upper).data());
  }
  // One slot beyond count holds a sentinel, so a write past the end is caught.
  std::vector<double> out(count + 1, 12345.0);
  f.evaluate(samples, count, out.data());
  EXPECT_EQ(out[count], 12345.0) << "wrote past the end";
  for (std::size_t i = 0; i < count; ++i) {
    const double b = bands.at("B", i);
    const double g = bands.at("G", i);
    const double r = bands.at("R", i);
    const double re = bands.at("RE", i);
    const double n = bands.at("N", i);
    const double expected = reads_missing(f, bands, i) ? kNaN : c.value(b, g, r, re, n);
    const double got = out[i];
    // Any NaN matches any NaN, whatever its payload; every other value must match bit for bit, so
    // 0 and -0 differ.
    const bool same = std::isnan(expected) ? std::isnan(got)
                                           : std::bit_cast<std::uint64_t>(got) ==
                                                 std::bit_cast<std::uint64_t>(expected);
    if (!same) {
      ADD_FAILURE() << c.text << " at " << i << " of " << count << ": " << got << " for "
                    << expected << " (B " << b << " G " << g << " R " << r << " RE " << re << " N "
                    << n << ")";
      // Stops at the first mismatch, so each count reports at most one failure.
      return;
    }
  }
}

// The parameter is one Highway target bit. SetUp limits dispatch to that target, and TearDown
// passes 0 to undo the limit before the next test.
class IndexValues : public testing::TestWithParam<std::int64_t> {
 protected:
  void SetUp() override { hwy::SetSupportedTargetsForTest(GetParam()); }
  void TearDown() override { hwy::SetSupportedTargetsForTest(0); }
};

TEST_P(IndexValues, AreTheOneLinersBitForBitOverEveryLength) {
  // 3000 pixels from seed 11; the largest count below is 3000, so every count stays within the
  // data.
  const Bands bands = make_bands(3000, 11);
  std::vector<Case> cases = catalogue_cases();
  for (Case& c : operator_cases()) cases.push_back(std::move(c));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Around the vector widths and the program's block of 512.
    for (const std::size_t count :
         {0u, 1u, 2u, 3u, 7u, 8u, 9u, 15u, 17u, 511u, 512u, 513u, 1025u, 3000u}) {
      expect_values(c, bands, count);
    }
  }
}

TEST_P(IndexValues, OfInfinitiesAndSignedZerosAreIEEEs) {
  Bands bands;
  // Ten edge values: signed zeros, both infinities, NaN, a value near the largest double and the
  // smallest subnormal.
  const std::vector<double> edge = {0.0, -0.0, 1.0, -1.0, kInf, -kInf, kNaN, 1e308, 5e-324, 3.0};
  // B, G and RE stay at 1.0, so operator cases that read G or B divide by 1.
  for (const char* name : {"B", "G", "RE"})
    bands.samples[name].assign(edge.size() * edge.size(), 1.0);
  // N takes edge[i] and R takes edge[j], so the 100 pixels cover every ordered pair of edges;
  // pixel 12, for example, has N = -0.0 and R = 1.0.
  for (std::size_t i = 0; i < edge.size(); ++i) {
    for (std::size_t j = 0; j < edge.size(); ++j) {
      bands.samples["N"].push_back(edge[i]);
      bands.samples["R"].push_back(edge[j]);
    }
  }
  bands.n = edge.size() * edge.size();
  for (const Case& c : operator_cases()) {
    SCOPED_TRACE(c.text);
    expect_values(c, bands, bands.n);
  }
  for (const Case& c : catalogue_cases()) {
    SCOPED_TRACE(c.text);
    expect_values(c, bands, bands.n);
  }
}

// Only targets both compiled in and supported by this CPU, so every instantiated test can run
// here.
std::vector<std::int64_t> vector_targets() {
  return hwy::SupportedAndGeneratedTargets();
}

std::string target_name(const testing::TestParamInfo<std::int64_t>& info) {
  // Each instance is named after its target, so a failure shows which instruction set it came
  // from.
  return hwy::TargetName(info.param);
}

INSTANTIATE_TEST_SUITE_P(EachTarget, IndexValues, testing::ValuesIn(vector_targets()), target_name);

TEST(IndexValues, AUsersIndexMayUseTheCataloguesAndEarlierOnes) {
  cv::IndexSet set;
  // green uses the catalogue's NDVI before NDVI is itself added to the set.
  set.add("green=NDVI>0.3");
  set.add("cover=100*green");
  set.add("ndvi");
  const std::vector<double> n = {800, 500, 100, 0};
  const std::vector<double> r = {100, 400, 300, 0};
  // cover reads N and R, in that order, through green.
  const std::vector<const double*> samples = {n.data(), r.data()};
  std::vector<double> out(4);
  // formulas()[1] is cover. NDVI is 700/900 = 0.78, 100/900 = 0.11, -200/400 = -0.5, and NaN for
  // the last pixel; only the first is above 0.3, giving 100, 0, 0, 0. With no band missing, NaN >
  // 0.3 is 0, not NaN.
  set.formulas()[1].evaluate(samples, 4, out.data());
  // NDVI 0.78, 0.11, -0.5, and 0 / 0 (not above 0.3).
  EXPECT_EQ(out, (std::vector<double>{100, 0, 0, 0}));
  set.formulas()[2].evaluate(samples, 4, out.data());
  // The same single division, so exact equality holds.
  EXPECT_EQ(out[0], 700.0 / 900.0);
  EXPECT_TRUE(std::isnan(out[3]));
}

TEST(IndexValues, FromManyThreadsAtOnceAreEachThreadsOwn) {
  // One const formula shared by all threads; each thread writes only its own output.
  const cv::IndexFormula f = cv::compile_index("EVI");
  const Bands bands = make_bands(20000, 3);
  // N, R and B, in EVI's band order.
  const std::vector<const double*> samples = {
      bands.samples.at("N").data(), bands.samples.at("R").data(), bands.samples.at("B").data()};
  std::vector<double> alone(bands.n);
  // A single-threaded run gives the values each thread must reproduce bit for bit.
  f.evaluate(samples, bands.n, alone.data());
  std::vector<std::vector<double>> outs(4, std::vector<double>(bands.n));
  std::vector<std::thread> threads;
  for (auto& out : outs) {
    // The lambda captures out by reference; the outs vector is not resized, so the references stay
    // valid until join.
    threads.emplace_back(
        [&f, &samples, &bands, &out] { f.evaluate(samples, bands.n, out.data()); });
  }
  for (std::thread& t : threads) t.join();
  for (const auto& out : outs) {
    EXPECT_TRUE(std::ranges::equal(out, alone, [](double a, double b) {
      return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
    }));
  }
}

}  // namespace
