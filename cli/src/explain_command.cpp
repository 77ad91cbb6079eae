// SPDX-License-Identifier: MIT
// explain: the definitions behind every number, printed from the constants and the band
// arithmetic that the measures, the membership test and the passes themselves use, so the
// text cannot drift from the code; and the catalogue of vegetation indices, from the
// catalogue itself, each index's bands read from its compiled formula.
#include <cstdio>
#include <string>
#include <string_view>

#include "chromvale/batch/views_by_name.h"
#include "chromvale/colour.h"
#include "chromvale/index_catalogue.h"
#include "chromvale/index_expressions.h"
#include "chromvale/pictures.h"
#include "chromvale/views.h"
#include "commands.h"

namespace chromvale::cli {
namespace {

using namespace colour;

// The lightness view's weights, checked here against the view's own arithmetic.
static_assert(views::lightness_grey(100, 0, 0) == 30 && views::lightness_grey(0, 100, 0) == 59 &&
              views::lightness_grey(0, 0, 100) == 11);

// "red (赤)" padded with spaces to a width of columns on a terminal, where each Japanese
// character takes two columns and three bytes.
std::string class_label(int k, std::size_t columns = 22) {
  // The class's name and caption come from its view, so the label shows whatever the view table
  // holds for k.
  const ViewName& v = class_view(k);
  std::string label = std::string(v.name) + " (" + std::string(v.caption) + ")";
  std::size_t width = 0;
  // Columns are counted from UTF-8 bytes. An ASCII byte takes one column, a lead byte (0xC0 and
  // up) takes two, and a continuation byte takes none. For "red (赤)", the five bytes of "red ("
  // and the closing parenthesis count one each, and the three bytes of 赤 count two, giving a width
  // of 8 and 14 spaces of padding at the default 22.
  for (const char c : label) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x80) {
      ++width;
    } else if (u >= 0xC0) {
      width += 2;
    }
  }
  // A label already at or past the width is left as it is, so a columns of 0 never pads.
  if (width < columns) label.append(columns - width, ' ');
  return label;
}

// The text is all ASCII, so its byte count is its width on the terminal. For example, low 5 and
// high 14 give "hue 5..14", nine characters followed by 13 spaces.
std::string cell(int low, int high) {
  std::string text = "hue " + std::to_string(low) + ".." + std::to_string(high);
  if (text.size() < 22) text.append(22 - text.size(), ' ');
  return text;
}

// The text in lines of at most width columns, each after indent spaces.
std::string wrapped(std::string_view text, std::size_t indent, std::size_t width = 92) {
  std::string out;
  std::string line;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t space = text.find(' ', at);
    const std::string_view word =
        text.substr(at, space == std::string_view::npos ? std::string_view::npos : space - at);
    // Lines are filled greedily: a word that would push the line past width, counting the indent
    // and the joining space, starts a new line. With indent 10, a 70-character line and a
    // 15-character word come to 96, over 92, so the word moves down. A word longer than width
    // still sits whole on a line of its own.
    if (!line.empty() && indent + line.size() + 1 + word.size() > width) {
      out += std::string(indent, ' ') + line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + std::string(word);
    // With no space left in the text, at jumps to the end, which closes the loop after the last
    // word.
    at = space == std::string_view::npos ? text.size() : space + 1;
  }
  // The last partial line is written here. Empty text yields an empty string.
  if (!line.empty()) out += std::string(indent, ' ') + line + "\n";
  return out;
}

void print_index_catalogue() {
  std::printf(
      "\nVegetation indices: each of the catalogue below by its name, or one of your own\n"
      "as NAME=EXPR over the bands B (blue), G (green), R (red), RE (red edge) and N (near\n"
      "infrared) or any other band's name, with numbers, + - * / and ^ (a power),\n"
      "comparisons < <= > >= == != giving 1 or 0, parentheses, the catalogue's names and\n"
      "abs, sqrt, log (natural), exp, min and max: dense=100*(NDVI>0.6) is 100 where NDVI\n"
      "is above 0.6 and 0 elsewhere. Names are matched whatever their case. The values are\n"
      "those of the same formula in NumPy's float64, operation by operation in the order\n"
      "written (x^2 is x * x, as NumPy's ** takes it); a pixel where the value is not\n"
      "finite (0 / 0, log 0) or where a band it reads has no sample is left out of that\n"
      "index.\n");
  for (const views::CatalogueIndex& index : views::index_catalogue()) {
    // Each index is compiled from its own name, so the bands listed are the ones its formula
    // actually reads.
    const views::IndexFormula formula = views::compile_index(index.name);
    std::string bands;
    for (const std::string& band : formula.bands()) bands += (bands.empty() ? "" : ", ") + band;
    std::string name(index.name);
    // resize pads a short name to a column of 8 and also cuts a longer one to 8.
    name.resize(8, ' ');
    std::printf("  %s%s\n", name.c_str(), std::string(index.title).c_str());
    std::printf("          formula  %s\n", std::string(index.formula).c_str());
    std::printf("          bands    %s\n", bands.c_str());
    std::fputs(wrapped(index.reference, 10).c_str(), stdout);
    if (!index.note.empty()) std::fputs(wrapped(index.note, 10).c_str(), stdout);
  }
}

}  // namespace

// Every threshold and weight below is printed from the constants the measures use, so the text
// follows any change to them. The command always ends with kExitOk.
int run_explain() {
  std::printf("Measures of one pixel (R, G, B each 0..255)\n");
  std::printf(
      "  max, min   the largest and smallest of R, G, B; range = max - min\n"
      "  hue        degrees 0..359; the first rule that holds decides:\n"
      "               max = min:  no hue (grey); counted in no hue class\n"
      "               max = G:    (B - R) / range * 60 + 120\n"
      "               max = B:    (R - G) / range * 60 + 240\n"
      "               max = R:    (G - B) / range * 60, plus 360 when G < B\n"
      "  saturation per cent 0..100: (max - min) / max * 100, and 0 when max = 0\n"
      "  luma       0..255: R * %.6f + G * %.6f + B * %.6f, added in that order\n"
      "             (the weights add up to %.6f, so white's luma is 255.000255)\n",
      kLumaWeightR, kLumaWeightG, kLumaWeightB, kLumaWeightR + kLumaWeightG + kLumaWeightB);
  std::printf(
      "  truncation every step is carried out in 80-bit extended precision (64-bit\n"
      "             significand, round to nearest), in the order written, and each measure\n"
      "             is truncated toward zero, never rounded: a hue of 359.9 is 359\n\n");

  std::printf("Hue classes: a pixel is in a hue class when its saturation is at least %d\n",
              kMemberMinSaturation);
  std::printf("and its luma at least %d. The ranges are of the truncated hue; in exact angles\n",
              kMemberMinLuma);
  std::printf("each class is closed below and open above.\n");
  // Red wraps past 359 back to 0, so its two ranges are written from kRedWrapAbove and
  // kFirstBandStart, and the loop covers only the classes after it.
  const std::string red = "hue " + std::to_string(kRedWrapAbove + 1) + "..359 or 0.." +
                          std::to_string(kFirstBandStart - 1);
  std::printf("  %s %s  angle [%d, 360) or [0, %d)\n", class_label(kFirstHueClass).c_str(),
              red.c_str(), kRedWrapAbove + 1, kFirstBandStart);
  for (int k = kFirstHueClass + 1; k <= kLastHueClass; ++k) {
    // The upper angle is band_high plus one: a truncated hue of, say, 14 takes any angle below 15,
    // so the exact range is open there.
    std::printf("  %s %s angle [%d, %d)\n", class_label(k).c_str(),
                cell(band_low(k), band_high(k)).c_str(), band_low(k), band_high(k) + 1);
  }
  // A width of 0 leaves the label unpadded inside the sentence. "Above kWhiteMinLuma - 1" means at
  // least kWhiteMinLuma.
  std::printf("\nWhite: %s is luma above %d and saturation at most %d, whatever the hue.\n",
              class_label(kWhiteClass, 0).c_str(), kWhiteMinLuma - 1, kWhiteMaxSaturation);
  // None is described as the complement of the rules above, so each "at least" threshold becomes
  // "at most" that constant minus one.
  std::printf(
      "None: every other pixel: luma at most %d, or saturation exactly %d, or saturation\n"
      "at most %d with luma at most %d. The classes do not overlap, so the counts of the\n"
      "eleven classes and none add up to the pixel count.\n\n",
      kMemberMinLuma - 1, kMemberMinSaturation - 1, kWhiteMaxSaturation, kWhiteMinLuma - 1);

  std::printf(
      "Percent: count * 100 / pixels, truncated to an integer, as the window's label\n"
      "shows it. Share: the same ratio rounded half up to two decimals.\n\n");

  std::printf("The view \"all\" paints each hue class its own grey on black, with thresholds\n");
  // The grey codes of the first and last classes come from grey_code_of_class itself, so the
  // stated range matches the view's painting.
  std::printf(
      "of its own: black when saturation is at most %d or luma at most %d; otherwise\n"
      "grey %d for red, rising by %d per class to %d for red-purple.\n",
      kGreyCodeMaxGreySaturation, kGreyCodeMaxDarkLuma, grey_code_of_class(kFirstHueClass),
      kGreyCodeStep, grey_code_of_class(kLastHueClass));
  std::printf(
      "The view \"saturation\" paints (max - min) / max * 255 and \"lightness\" paints\n"
      "(R * 30 + G * 59 + B * 11) / 100, both truncated.\n\n");
  // The rules for reading pixels come from the pictures library's own text, printed before the
  // catalogue.
  std::fputs(std::string(pictures::pixel_rules()).c_str(), stdout);
  print_index_catalogue();
  return kExitOk;
}

}  // namespace chromvale::cli
