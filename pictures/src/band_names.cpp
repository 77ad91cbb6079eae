// SPDX-License-Identifier: MIT
// Descriptions are compared without regard to case, blanks, hyphens and underscores, so
// that "Red edge", "RED_EDGE" and "red-edge" are one name.
#include "band_names.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <string>

#include "texts.h"

namespace chromvale::pictures::detail {
namespace {

// Drops blanks, tabs, hyphens and underscores and lowers the case of the rest, so "Near-IR"
// becomes "nearir" and matches the N row of kSymbols.
std::string folded(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == ' ' || c == '-' || c == '_' || c == '\t') continue;
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

// Strips whitespace from both ends only. A description of blanks alone trims to empty and is
// treated as no description.
std::string trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  return std::string(text);
}

// Each symbol has up to five folded spellings. Unused slots are empty and are skipped by
// symbol_of_description, so they never match.
struct Symbol {
  const char* symbol;
  std::array<const char*, 5> names;  // folded
};
constexpr std::array kSymbols = {
    Symbol{"B", {"b", "blue", "blueband", "", ""}},
    Symbol{"G", {"g", "green", "greenband", "", ""}},
    Symbol{"R", {"r", "red", "redband", "", ""}},
    Symbol{"RE", {"re", "rededge", "rededgeband", "edge", ""}},
    Symbol{"N", {"n", "nir", "nearinfrared", "nearir", "infrared"}},
};

struct Centre {
  const char* symbol;
  double nanometres;
};
constexpr std::array kCentres = {Centre{"B", 480}, Centre{"G", 560}, Centre{"R", 670},
                                 Centre{"RE", 717}, Centre{"N", 842}};
// No symbol is given beyond this distance. For example, 600 nm is nearest G 560 at 40 nm, which is
// over 20, so it gets nothing.
constexpr double kMostNanometres = 20;

// An exact comparison apart from case, without folding: "r" matches "R", but "red" does not. Used
// both to find the colour bands and to catch a name already taken.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The places of the colour bands among named bands.
void find_colour(NamedBands& out) {
  // Returns the place of the first band with that name that is not alpha, or -1.
  const auto find = [&](std::string_view name) {
    for (std::size_t i = 0; i < out.bands.size(); ++i) {
      if (out.bands[i].role != BandRole::Alpha && same_name(out.bands[i].name, name)) {
        return static_cast<int>(i);
      }
    }
    return -1;
  };
  const int r = find("R");
  const int g = find("G");
  const int b = find("B");
  // All three of R, G and B must be present. With only two of them there are no colour bands, and
  // grey is looked for instead.
  const bool rgb = r >= 0 && g >= 0 && b >= 0;
  out.red = rgb ? r : -1;
  out.green = rgb ? g : -1;
  out.blue = rgb ? b : -1;
  out.grey = rgb ? -1 : find("grey");
  // Every band other than alpha is reset to Other first, so only the bands chosen below end up as
  // Colour.
  for (BandInfo& band : out.bands) {
    if (band.role != BandRole::Alpha) band.role = BandRole::Other;
  }
  for (const int i : {out.red, out.green, out.blue, out.grey}) {
    if (i < 0) continue;
    // Levels come from unsigned samples of up to 16 bits only; others have none.
    if (!has_levels(out.bands[static_cast<std::size_t>(i)].type)) {
      // One unsuitable band clears every place, and grey is not tried in its stead. With R, G and
      // B present but one of them 32-bit, there are no levels at all.
      out.red = out.green = out.blue = out.grey = -1;
      return;
    }
  }
  for (const int i : {out.red, out.green, out.blue, out.grey}) {
    if (i >= 0) out.bands[static_cast<std::size_t>(i)].role = BandRole::Colour;
  }
}

std::size_t non_alpha(const std::vector<BandInfo>& bands) {
  return static_cast<std::size_t>(std::count_if(
      bands.begin(), bands.end(), [](const BandInfo& b) { return b.role != BandRole::Alpha; }));
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) {
    if (!out.empty()) out += ", ";
    out += n;
  }
  return out;
}

void apply_given(std::vector<BandInfo>& bands, const std::vector<std::string>& given) {
  if (given.empty()) return;
  // Only the bands other than alpha count. A mismatch fails with both counts and both lists of
  // names, e.g. "3", "R, G, B", "2", "x, y".
  if (given.size() != non_alpha(bands)) {
    std::vector<std::string> names;
    for (const BandInfo& b : bands) {
      if (b.role != BandRole::Alpha) names.push_back(b.name);
    }
    fail(MessageId::BandNames, {std::to_string(non_alpha(bands)), joined(names),
                                std::to_string(given.size()), joined(given)});
  }
  // The given names take the bands other than alpha in the file's order. Alpha keeps its name.
  std::size_t next = 0;
  for (BandInfo& band : bands) {
    if (band.role != BandRole::Alpha) band.name = given[next++];
  }
}

}  // namespace

std::optional<std::string> symbol_of_description(std::string_view description) {
  const std::string name = folded(description);
  // A description of only blanks, hyphens and underscores names no symbol.
  if (name.empty()) return std::nullopt;
  for (const Symbol& s : kSymbols) {
    for (const char* n : s.names) {
      if (*n != '\0' && name == n) return std::string(s.symbol);
    }
  }
  return std::nullopt;
}

std::optional<std::string> symbol_of_wavelength(double nanometres) {
  const Centre* best = nullptr;
  for (const Centre& c : kCentres) {
    if (best == nullptr ||
        std::abs(c.nanometres - nanometres) < std::abs(best->nanometres - nanometres)) {
      best = &c;
    }
  }
  // For example, 700 nm is 17 from RE 717 and gives "RE". 690 nm is exactly 20 from R 670, which
  // is not more than the limit, so it gives "R".
  if (best == nullptr || std::abs(best->nanometres - nanometres) > kMostNanometres)
    return std::nullopt;
  return std::string(best->symbol);
}

NamedBands name_bands(const std::vector<geo::RasterBand>& bands,
                      const std::vector<std::string>& given) {
  NamedBands out;
  // Counts the bands other than alpha. A grey interpretation names "grey" only when it belongs to
  // the sole such band.
  const auto colour_count = std::count_if(bands.begin(), bands.end(), [](const geo::RasterBand& b) {
    return b.colour != geo::ColourInterp::Alpha;
  });
  for (std::size_t i = 0; i < bands.size(); ++i) {
    const geo::RasterBand& b = bands[i];
    BandInfo info{.name = {}, .type = b.type, .nodata = b.nodata, .role = BandRole::Other};
    std::optional<std::string> name;
    if (b.colour == geo::ColourInterp::Alpha) {
      info.role = BandRole::Alpha;
      name = "alpha";
    } else if (!trimmed(b.description).empty()) {
      // A description that names no symbol is kept trimmed, e.g. " SWIR1 " stays "SWIR1". The
      // wavelength is used only when the description is blank.
      name = symbol_of_description(b.description).value_or(trimmed(b.description));
    } else if (b.wavelength_nm) {
      name = symbol_of_wavelength(*b.wavelength_nm);
    }
    // Reached when the wavelength was too far from every centre, or when nothing named the band.
    if (!name) {
      switch (b.colour) {
        case geo::ColourInterp::Red:
          name = "R";
          break;
        case geo::ColourInterp::Green:
          name = "G";
          break;
        case geo::ColourInterp::Blue:
          name = "B";
          break;
        case geo::ColourInterp::Grey:
          if (colour_count == 1) name = "grey";
          break;
        default:
          break;
      }
    }
    const std::string fallback = "band" + std::to_string(i + 1);
    const bool taken =
        name && std::any_of(out.bands.begin(), out.bands.end(),
                            [&](const BandInfo& o) { return same_name(o.name, *name); });
    // A name an earlier band holds, in any case, falls back to bandK. For example, two bands
    // described "Red" become "R" and "band2".
    info.name = name && !taken ? *name : fallback;
    out.bands.push_back(std::move(info));
    // Only the first alpha band's place is kept.
    if (b.colour == geo::ColourInterp::Alpha && out.alpha < 0) out.alpha = static_cast<int>(i);
  }
  // The caller's names are applied before the colour bands are looked for. That way they decide
  // which bands give the levels.
  apply_given(out.bands, given);
  find_colour(out);
  return out;
}

void rename_bands(std::vector<BandInfo>& bands, const std::vector<std::string>& given) {
  apply_given(bands, given);
}

std::vector<BandInfo> level_bands(bool grey, bool alpha) {
  std::vector<BandInfo> out;
  // Grey makes one band, else R, G and B in that order. Alpha, when wanted, always comes last.
  if (grey) {
    out.push_back({.name = "grey"});
  } else {
    for (const char* n : {"R", "G", "B"}) out.push_back({.name = n});
  }
  if (alpha) out.push_back({.name = "alpha", .role = BandRole::Alpha});
  return out;
}

}  // namespace chromvale::pictures::detail
