// SPDX-License-Identifier: MIT
// A card's text and JSON. Colours are given in 8-bit levels (0 .. 255, the means to a
// thousandth), as the picture's own pixels are; the correction's numbers are kept whole, so
// that a correction read back applies exactly as it was fitted.
#include "chromvale/batch/card_reading.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <utility>

namespace chromvale::batch {
namespace {

using Json = nlohmann::ordered_json;

// v to so many decimals, as the double nearest that decimal, which JSON then prints
// with no more digits than the decimal has.
double rounded(double v, int decimals) {
  // Scales by 10^decimals, rounds half away from zero and scales back; for example,
  // rounded(0.123456, 3) gives 123.456, then 123, then 0.123.
  const double scale = std::pow(10.0, decimals);
  return std::round(v * scale) / scale;
}

// Multiplies each channel, on a 0 .. 1 scale, by 255 and keeps three decimals, so 0.5 becomes
// 127.5.
Json levels(const colour::Rgb& c) {
  return Json::array({rounded(c[0] * 255, 3), rounded(c[1] * 255, 3), rounded(c[2] * 255, 3)});
}

// The names of the model's terms, in the order of its coefficients.
Json term_names(card::Model model) {
  // The names must follow the order in which the coefficients of each row are laid out, because
  // card_text pairs name k with coefficient k. The empty array after the switch covers a value
  // outside the three listed models.
  switch (model) {
    case card::Model::Matrix:
      return Json::array({"r", "g", "b"});
    case card::Model::Affine:
      return Json::array({"r", "g", "b", "1"});
    case card::Model::Polynomial:
      return Json::array({"r", "g", "b", "r*r", "g*g", "b*b", "r*g", "r*b", "g*b", "1"});
  }
  return Json::array();
}

// The coefficients are stored flat, n to a channel, row after row; with the affine model (n = 4),
// the G row is elements 4 .. 7. They are not passed through rounded, so correction_from_json gets
// back exactly the numbers that were fitted.
Json correction_json(const card::Correction& c) {
  const int n = card::model_terms(c.model);
  Json rows = Json::array();
  for (int ch = 0; ch < 3; ++ch) {
    Json row = Json::array();
    for (int k = 0; k < n; ++k) row.push_back(c.coefficients[static_cast<std::size_t>(ch * n + k)]);
    rows.push_back(std::move(row));
  }
  Json out;
  out["model"] = std::string(card::model_name(c.model));
  // Only "model" and "coefficients" are read back by correction_from_json; "space" and "terms" are
  // for a reader of the file.
  out["space"] = "linear sRGB";
  out["terms"] = term_names(c.model);
  out["coefficients"] = std::move(rows);
  return out;
}

// Output longer than 63 characters is cut short by snprintf. Callers pass 0 for values their
// pattern does not use; extra variadic arguments are ignored.
std::string format(const char* pattern, double a, double b, double c) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, pattern, a, b, c);
  return buffer;
}

}  // namespace

// When no card is found, the outcome holds only the reason and no reading. Otherwise the
// correction is fitted first, because differences needs it to compare each patch before and after.
CardOutcome read_card(std::string file, const ConstPixelRows& picture, card::Model model) {
  CardOutcome out;
  card::Search search = card::find_card(picture);
  if (!search.found) {
    out.reason = "no colour card found: " + search.reason;
    return out;
  }
  CardReading r;
  r.file = std::move(file);
  r.width = picture.width;
  r.height = picture.height;
  r.found = *search.found;
  r.correction = card::fit_correction(r.found, model);
  r.differences = card::differences(r.found, r.correction);
  out.reading = std::move(r);
  return out;
}

std::string card_text(const CardReading& r) {
  std::string out;
  const card::Found& f = r.found;
  out += "colour card in " + r.file + ": " + std::to_string(f.visible_count()) +
         " of 24 patches seen" + format(", turned %.1f degrees\n", f.rotation, 0, 0);
  {
    // The header in the widths of the lines below.
    char header[160];
    std::snprintf(header, sizeof header, "%5s  %-14s %8s %8s  %-17s   %-11s %12s %6s\n", "index",
                  "name", "x", "y", "measured R G B", "card's R G B", "dE00 before", "after");
    out += header;
  }
  // Every patch gets a line, hidden ones too. Patch i and reference i must describe the same patch
  // of the card.
  for (int i = 0; i < card::kPatches; ++i) {
    const card::Patch& p = f.patches[static_cast<std::size_t>(i)];
    const card::Reference& ref = card::references()[static_cast<std::size_t>(i)];
    char line[160];
    std::snprintf(line, sizeof line, "%5d  %-14s %8.1f %8.1f  ", p.index,
                  std::string(ref.name).c_str(), p.centre.x, p.centre.y);
    out += line;
    const auto& d = r.differences.patches[static_cast<std::size_t>(i)];
    // A hidden patch has no difference. Its measured and dE columns are replaced by "(hidden)",
    // padded to 17 characters, which is the width of three "%5.1f" fields and their spaces, so the
    // reference columns stay aligned.
    if (d) {
      std::snprintf(line, sizeof line, "%5.1f %5.1f %5.1f   %3d %3d %3d %12.2f %6.2f\n",
                    p.mean[0] * 255, p.mean[1] * 255, p.mean[2] * 255, ref.r, ref.g, ref.b,
                    d->before, d->after);
    } else {
      std::snprintf(line, sizeof line, "%-17s   %3d %3d %3d\n", "(hidden)", ref.r, ref.g, ref.b);
    }
    out += line;
  }
  // Each channel is written as a sum, such as "R = +1.0123 r -0.0100 g +0.0050 b +0.0020". The
  // constant term, named "1", is printed without its name.
  const int n = card::model_terms(r.correction.model);
  out += "correction (" + std::string(card::model_name(r.correction.model)) +
         ", in linear light, on the " + std::to_string(f.visible_count()) + " patches seen):\n";
  const Json names = term_names(r.correction.model);
  for (int ch = 0; ch < 3; ++ch) {
    out += std::string(1, "RGB"[ch]) + " =";
    for (int k = 0; k < n; ++k) {
      char term[64];
      std::snprintf(term, sizeof term, " %+.4f",
                    r.correction.coefficients[static_cast<std::size_t>(ch * n + k)]);
      out += term;
      const std::string name = names[static_cast<std::size_t>(k)].get<std::string>();
      if (name != "1") out += " " + name;
    }
    out += "\n";
  }
  out += format("dE00 before: mean %.2f, largest %.2f\n", r.differences.before_mean,
                r.differences.before_max, 0);
  out += format("dE00 after:  mean %.2f, largest %.2f\n", r.differences.after_mean,
                r.differences.after_max, 0);
  return out;
}

// Positions are rounded to hundredths of a pixel, the rotation to hundredths of a degree and dE00
// to four decimals. ordered_json keeps the keys in the order they are set.
std::string card_json(const CardReading& r) {
  const card::Found& f = r.found;
  Json out;
  out["file"] = r.file;
  out["width"] = r.width;
  out["height"] = r.height;
  out["rotation"] = rounded(f.rotation, 2);
  Json corners = Json::array();
  for (const card::Point& p : f.corners) corners.push_back({rounded(p.x, 2), rounded(p.y, 2)});
  out["corners"] = std::move(corners);
  Json patches = Json::array();
  Json hidden = Json::array();
  for (int i = 0; i < card::kPatches; ++i) {
    const card::Patch& p = f.patches[static_cast<std::size_t>(i)];
    const card::Reference& ref = card::references()[static_cast<std::size_t>(i)];
    const auto& d = r.differences.patches[static_cast<std::size_t>(i)];
    Json patch;
    patch["index"] = p.index;
    patch["name"] = std::string(ref.name);
    patch["x"] = rounded(p.centre.x, 2);
    patch["y"] = rounded(p.centre.y, 2);
    patch["visible"] = p.visible;
    // A hidden patch gets null for its measured and corrected colours, but its reference colour is
    // always written.
    patch["measured"] = p.visible ? levels(p.mean) : Json();
    patch["reference"] = Json::array({ref.r, ref.g, ref.b});
    patch["corrected"] = p.visible ? levels(r.correction.apply(p.mean)) : Json();
    patch["de00_before"] = d ? Json(rounded(d->before, 4)) : Json();
    patch["de00_after"] = d ? Json(rounded(d->after, 4)) : Json();
    Json outline = Json::array();
    for (const card::Point& q : p.outline) outline.push_back({rounded(q.x, 2), rounded(q.y, 2)});
    patch["outline"] = std::move(outline);
    patches.push_back(std::move(patch));
    // "hidden" repeats, as a short list, the indices of the patches whose "visible" is false.
    if (!p.visible) hidden.push_back(p.index);
  }
  out["patches"] = std::move(patches);
  out["hidden"] = std::move(hidden);
  out["de00_before_mean"] = rounded(r.differences.before_mean, 4);
  out["de00_before_max"] = rounded(r.differences.before_max, 4);
  out["de00_after_mean"] = rounded(r.differences.after_mean, 4);
  out["de00_after_max"] = rounded(r.differences.after_max, 4);
  out["correction"] = correction_json(r.correction);
  // dump() with no indent writes the whole document on one line.
  return out.dump();
}

// Accepts either a whole card --json document, whose "correction" is then used, or the bare
// correction object by itself.
card::Correction correction_from_json(std::string_view text) {
  Json doc;
  try {
    doc = Json::parse(text);
  } catch (const Json::exception& e) {
    throw std::invalid_argument(std::string("not JSON: ") + e.what());
  }
  const Json* c = &doc;
  // contains() has already been checked, so operator[] here does not insert a key.
  if (doc.is_object() && doc.contains("correction")) c = &doc["correction"];
  if (!c->is_object() || !c->contains("model") || !(*c)["model"].is_string() ||
      !c->contains("coefficients")) {
    throw std::invalid_argument(
        "no correction: expected an object with \"model\" and "
        "\"coefficients\", as card --json writes");
  }
  const std::string name = (*c)["model"].get<std::string>();
  const std::optional<card::Model> model = card::model_by_name(name);
  if (!model) {
    throw std::invalid_argument("unknown correction model \"" + name +
                                "\" (expected 3x3, affine or polynomial)");
  }
  const int n = card::model_terms(*model);
  const Json& rows = (*c)["coefficients"];
  card::Correction out{*model, {}};
  // Requires exactly three rows of n numbers each. They are appended row after row, which gives
  // the same flat layout that correction_json writes.
  if (!rows.is_array() || rows.size() != 3) {
    throw std::invalid_argument("the correction's coefficients must be 3 rows");
  }
  for (const Json& row : rows) {
    if (!row.is_array() || row.size() != static_cast<std::size_t>(n)) {
      throw std::invalid_argument("each row of a " + name + " correction must hold " +
                                  std::to_string(n) + " numbers");
    }
    for (const Json& v : row) {
      // An integer such as 1 passes is_number and is read as 1.0. Any value that is not finite is
      // refused.
      if (!v.is_number() || !std::isfinite(v.get<double>())) {
        throw std::invalid_argument("the correction's coefficients must be finite numbers");
      }
      out.coefficients.push_back(v.get<double>());
    }
  }
  return out;
}

}  // namespace chromvale::batch
