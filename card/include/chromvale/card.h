// SPDX-License-Identifier: MIT
// The 24-patch colour checker in a picture: where it is, which way up, the colour of each
// patch, and the correction that takes the picture's colours to the card's.
//
// The card is the classic one of 4 rows of 6 patches: patch 1 (dark skin) at the top left,
// the six greys along the bottom from white (19) to black (24). find_card looks for it on
// a reduced copy of the picture, at any angle, either way up and at a slant, among other
// squares, with up to three patches hidden; it then places every patch at full size and
// measures the patches it can see. fit_correction fits, in linear light, the colours
// measured to the card's published sRGB values. Nothing of the library that finds the card
// shows in this header.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chromvale/colour_difference.h"
#include "chromvale/pixel_rows.h"

namespace chromvale::card {

inline constexpr int kPatches = 24;
inline constexpr int kColumns = 6;
inline constexpr int kRows = 4;
// Patches that may be hidden (a leaf, a finger, a glare) before the card counts as not found.
inline constexpr int kMostHidden = 3;

// One patch of the card as its maker publishes it: name and sRGB value (8-bit levels).
struct Reference {
  std::string_view name;
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
};

// Patch 1 .. 24 at [0] .. [23], row by row from the top left of the card held upright.
const std::array<Reference, kPatches>& references();

// A point of the picture: (0, 0) is the top-left corner of the top-left pixel, so pixel
// (c, r) has its centre at (c + 0.5, r + 0.5).
struct Point {
  double x = 0;
  double y = 0;
};

struct Patch {
  int index = 0;  // 1 .. 24, in the card's own order
  Point centre;   // in the picture
  // The patch's outline in the picture, its corners in the card's order (top left, top
  // right, bottom right, bottom left of the card held upright).
  std::array<Point, 4> outline{};
  // Seen whole: measured, and used for the fit. A hidden patch has its place but no colour.
  bool visible = false;
  // The mean of the pixels of the patch's middle, averaged in linear light and encoded as
  // sRGB again, each channel 0..1.
  colour::Rgb mean{};
};

struct FindOptions {
  // The longest side of the reduced copy that the card is looked for on; a picture no
  // larger is searched as it is.
  int search_side = 1600;
};

struct Found {
  std::array<Patch, kPatches> patches{};  // patch i + 1 at [i]
  // The card's corners in the picture, upright order (top left first, clockwise).
  std::array<Point, 4> corners{};
  // The card's rotation in the picture in degrees, counter-clockwise from upright
  // (0 .. 360): the direction from white (19) to black (24), measured against the
  // picture's x axis with y up.
  double rotation = 0;
  [[nodiscard]] int visible_count() const;
};

// What find_card says: the card, or why there is none (in English, for "no colour card
// found: <reason>").
struct Search {
  std::optional<Found> found;
  std::string reason;
};

// Looks for the card in the picture.
Search find_card(const ConstPixelRows& picture, const FindOptions& options = {});

// How the corrected colour follows from the measured one, in linear light.
enum class Model {
  Matrix,      // out = M · rgb, 3 × 3: white balance and the mixing of the channels
  Affine,      // out = M · rgb + offset: also a veil of stray light or a black level
  Polynomial,  // out = M · (r, g, b, r², g², b², rg, rb, gb, 1): a bent response as well
};
// "3x3", "affine", "polynomial".
std::string_view model_name(Model model);
// The model of a name (as model_name gives it); nullopt for another.
std::optional<Model> model_by_name(std::string_view name);
// The terms each output channel weighs: 3, 4 or 10.
int model_terms(Model model);

struct Correction {
  Model model = Model::Matrix;
  // Row c holds output channel c's weights of the model's terms, red, green, blue rows:
  // 3 · model_terms(model) numbers.
  std::vector<double> coefficients;

  // An sRGB colour (each channel 0..1) corrected: to linear light, through the model,
  // clipped to 0..1, encoded as sRGB again.
  [[nodiscard]] colour::Rgb apply(const colour::Rgb& srgb) const;
};

// The identity of a model: what leaves every colour as it is.
Correction identity(Model model);

// Fits the model, least squares in linear light, from the visible patches' means to the
// card's values. Throws std::invalid_argument when fewer patches are visible than the
// model has terms.
Correction fit_correction(const Found& card, Model model);

// Each patch's CIEDE2000 difference from the card's value, before and after correction.
struct PatchDifference {
  double before = 0;
  double after = 0;
};
struct Differences {
  std::array<std::optional<PatchDifference>, kPatches> patches{};  // empty: hidden
  double before_mean = 0;
  double before_max = 0;
  double after_mean = 0;
  double after_max = 0;
};
Differences differences(const Found& card, const Correction& correction);

// The card's value of patch i + 1 as an sRGB colour, each channel 0..1.
colour::Rgb reference_rgb(int i);

// Corrects the rows in place, blue, green, red bytes, as Correction::apply does each pixel
// (rounded to the nearest level).
void correct(const Correction& correction, const PixelRows& rows);

}  // namespace chromvale::card
