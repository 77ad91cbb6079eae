// SPDX-License-Identifier: MIT
// The card found in scenes drawn here (card_scene.h): turned, upside down, slanted, partly
// covered, on a tiled floor, beside a grid of squares that is not a card, under a cast;
// and the corrections, fitted and applied, against the cast they undo.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <ostream>
#include <random>
#include <string>
#include <utility>

#include "card_scene.h"
#include "chromvale/card.h"

namespace chromvale::card {
namespace {

using card_scene::Backdrop;
using card_scene::Scene;

struct Case {
  std::string name;
  Scene scene;
  double rotation;  // what Found::rotation should say, or < 0 where a slant bends it
};

// How a case shows in a test's name and failures: by its name.
void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

Scene turned(double degrees) {
  Scene s;
  s.rotation = degrees;
  return s;
}

// Seven plain rotations first, then scenes that each add tilt, covering leaves, tiles, a decoy, a
// small size, a cast or a large picture.
std::vector<Case> found_cases() {
  std::vector<Case> cases;
  for (const double degrees : {0.0, 23.0, 90.0, 135.0, 180.0, 250.0, 333.0}) {
    cases.push_back(
        {"turned " + std::to_string(static_cast<int>(degrees)), turned(degrees), degrees});
  }
  Scene slanted = turned(200);
  slanted.tilt_x = 0.5;
  slanted.tilt_y = 0.3;
  cases.push_back({"slanted and upside down", slanted, -1});
  // A rotation of −15 is passed as it stands. Its expected value is −1, so the angle is not
  // checked in this case.
  Scene away = turned(-15);
  away.tilt_y = -0.6;
  cases.push_back({"top edge far away", away, -1});
  Scene covered = turned(12);
  covered.covered = {3, 10, 20};
  cases.push_back({"three patches under leaves", covered, 12});
  Scene corner = turned(0);
  corner.covered = {1, 2, 7};
  cases.push_back({"a corner under leaves", corner, 0});
  Scene between = turned(292);
  between.covered = {16, 21, 23};  // three sides of patch 22, which stays in sight
  cases.push_back({"a patch between three under leaves", between, 292});
  Scene tiles = turned(8);
  tiles.backdrop = Backdrop::Tiles;
  cases.push_back({"on tiles of the patches' pitch", tiles, 8});
  Scene tiles_leaves = turned(98);
  tiles_leaves.backdrop = Backdrop::Tiles;
  tiles_leaves.tilt_y = -0.33;
  tiles_leaves.covered = {7, 15, 22};
  cases.push_back({"on tiles of its pitch, slanted, under leaves", tiles_leaves, -1});
  Scene big_tiles = turned(30);
  big_tiles.backdrop = Backdrop::Tiles;
  big_tiles.tile_size = 130;
  cases.push_back({"on larger tiles", big_tiles, 30});
  // A default card moved right to x = 820, with a grid of coloured squares that is not a card
  // drawn at (260, 450). The search must pick the card over the grid.
  Scene decoy;
  decoy.card_width = 360;
  decoy.centre_x = 820;
  decoy.decoy_x = 260;
  decoy.decoy_y = 450;
  cases.push_back({"beside a grid of coloured squares", decoy, 0});
  Scene small = turned(45);
  small.card_width = 140;
  cases.push_back({"small", small, 45});
  Scene cast = turned(290);
  cast.cast = card_scene::warm_cast();
  cast.noise = 3;
  cases.push_back({"under a cast, with noise", cast, 290});
  // A picture larger than the default, with a card of 700 pixels placed off-centre and light noise
  // added.
  Scene reduced = turned(160);
  reduced.width = 2600;
  reduced.height = 1800;
  reduced.centre_x = 1700;
  reduced.centre_y = 700;
  reduced.card_width = 700;
  reduced.noise = 2;
  cases.push_back({"searched on a reduced copy", reduced, 160});
  return cases;
}

// The absolute gap is taken modulo 360, and then the shorter way around the circle is used. For
// 350 and 10: d = 340, so the result is min(340, 20) = 20.
double angle_difference(double a, double b) {
  const double d = std::fmod(std::abs(a - b), 360.0);
  return std::min(d, 360 - d);
}

class FindCardIn : public testing::TestWithParam<Case> {};

TEST_P(FindCardIn, FindsEveryPatchWhereItIs) {
  const Case& c = GetParam();
  {
    const card_scene::Drawn drawn = card_scene::draw(c.scene);
    // The picture is searched through a read-only view of its rows, so the search cannot change
    // the drawn pixels the centres are checked against.
    const Search search = find_card(std::as_const(drawn.picture).rows());
    ASSERT_TRUE(search.found) << search.reason;
    const Found& f = *search.found;
    // The pitch is a sixth of the card's width. For the small card of 140 pixels that is 23.3, so
    // a centre may be off by at most 0.02 × 23.3 + 0.3 ≈ 0.77 pixels.
    const double pitch = c.scene.card_width / 6;
    for (int i = 0; i < kPatches; ++i) {
      const Patch& p = f.patches[static_cast<std::size_t>(i)];
      // Patches are numbered from 1 while the array counts from 0, so slot i must hold patch i +
      // 1.
      EXPECT_EQ(p.index, i + 1);
      const Point want = drawn.centres[static_cast<std::size_t>(i)];
      // A patch's centre to a fiftieth of the pitch: in the right place and order.
      EXPECT_LT(std::hypot(p.centre.x - want.x, p.centre.y - want.y), 0.02 * pitch + 0.3)
          << "patch " << i + 1;
      // The scene's covered list uses one-based patch numbers, so patch i + 1 is looked up, not i.
      const bool covered =
          std::find(c.scene.covered.begin(), c.scene.covered.end(), i + 1) != c.scene.covered.end();
      EXPECT_EQ(p.visible, !covered) << "patch " << i + 1;
    }
    // A negative expected rotation means the slant bends the measured angle, so only the patch
    // positions are checked.
    if (c.rotation >= 0) {
      EXPECT_LT(angle_difference(f.rotation, c.rotation), 1.0);
    }
  }
}

// Test names may hold only letters, digits and underscores, so every other character becomes '_'.
// For example, "turned 23" becomes "turned_23".
std::string case_name(const testing::TestParamInfo<Case>& info) {
  std::string name;
  for (const char ch : info.param.name)
    name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Scenes, FindCardIn, testing::ValuesIn(found_cases()), case_name);

TEST(FindCard, MeasuresEachVisiblePatchAsDrawn) {
  // A plain scene with no cast and no noise, so each patch should read as its reference colour to
  // within half of one 8-bit level.
  const card_scene::Drawn drawn = card_scene::draw(turned(65));
  const Search search = find_card(std::as_const(drawn.picture).rows());
  ASSERT_TRUE(search.found) << search.reason;
  for (int i = 0; i < kPatches; ++i) {
    // reference_rgb takes the zero-based slot, the same as patches[i].
    const colour::Rgb want = reference_rgb(i);
    for (int ch = 0; ch < 3; ++ch) {
      EXPECT_NEAR(
          search.found->patches[static_cast<std::size_t>(i)].mean[static_cast<std::size_t>(ch)],
          want[static_cast<std::size_t>(ch)], 0.5 / 255)
          << "patch " << i + 1;
    }
  }
}

TEST(FindCard, SaysWhyThereIsNoCard) {
  struct NoCase {
    std::string name;
    Scene scene;
    std::string reason;
  };
  // A field with a card of negligible width: only soil and leaves remain, and the search should
  // find too few squares.
  Scene field;
  field.card_width = 1e-3;  // no card to speak of: soil and leaves only
  Scene decoys = field;
  decoys.decoy_x = 600;
  decoys.decoy_y = 450;
  decoys.card_width = 480;
  // The squares of the decoy grid are in view, but the card is drawn far outside the picture, so
  // only colours that do not match the card remain.
  decoys.centre_x = -5000;  // the card itself far off the picture
  Scene floor = field;
  floor.backdrop = Backdrop::Tiles;
  floor.tile_size = 70;
  Scene hidden;
  // Five patches are covered, leaving 19 of 24, and the reason must state that count.
  hidden.covered = {1, 8, 15, 22, 5};
  const NoCase cases[] = {
      {"a field", field, "too few squares"},
      {"a grid of coloured squares", decoys, "not the card's colours"},
      {"a tiled floor", floor, "not the card's colours"},
      {"five patches hidden", hidden, "only 19 of the card's 24 patches"},
  };
  for (const NoCase& c : cases) {
    SCOPED_TRACE(c.name);
    const card_scene::Drawn drawn = card_scene::draw(c.scene);
    const Search search = find_card(std::as_const(drawn.picture).rows());
    EXPECT_FALSE(search.found);
    EXPECT_NE(search.reason.find(c.reason), std::string::npos) << search.reason;
  }
  // A 10 by 10 picture is refused before any search, with a reason that says "too small".
  Image24 tiny(10, 10);
  EXPECT_NE(find_card(std::as_const(tiny).rows()).reason.find("too small"), std::string::npos);
}

// A card whose patches read as the cast makes them: the card's linear values through the mix.
Found cast_card(const card_scene::Cast& cast) {
  // The Found is built directly rather than searched. Each patch's mean is the sRGB of exposure
  // times the cast's mix applied to the reference's linear values, and every patch is visible.
  Found f;
  for (int i = 0; i < kPatches; ++i) {
    const colour::Rgb ref = reference_rgb(i);
    colour::Rgb lin;
    for (int ch = 0; ch < 3; ++ch)
      lin[static_cast<std::size_t>(ch)] = colour::srgb_to_linear(ref[static_cast<std::size_t>(ch)]);
    colour::Rgb out;
    for (int ch = 0; ch < 3; ++ch) {
      const auto& m = cast.mix[static_cast<std::size_t>(ch)];
      out[static_cast<std::size_t>(ch)] =
          colour::linear_to_srgb(cast.exposure * (m[0] * lin[0] + m[1] * lin[1] + m[2] * lin[2]));
    }
    f.patches[static_cast<std::size_t>(i)] = {i + 1, {}, {}, true, out};
  }
  return f;
}

TEST(FitCorrection, UndoesACastOfItsOwnForm) {
  const card_scene::Cast cast = card_scene::warm_cast();
  Found f = cast_card(cast);
  // Each model includes a plain 3 × 3 linear map of linear light, so a cast of that form should be
  // undone almost exactly. before_mean > 8 checks that the cast really changed the colours.
  for (const Model model : {Model::Matrix, Model::Affine, Model::Polynomial}) {
    SCOPED_TRACE(std::string(model_name(model)));
    const Correction c = fit_correction(f, model);
    // Each of the three output channels has model_terms coefficients.
    ASSERT_EQ(c.coefficients.size(), static_cast<std::size_t>(3 * model_terms(model)));
    const Differences d = differences(f, c);
    EXPECT_GT(d.before_mean, 8);
    EXPECT_LT(d.after_max, 1e-6);
  }
  // The matrix is the cast's inverse.
  const Correction m = fit_correction(f, Model::Matrix);
  // The coefficients are read row-major as a 3 × 3 matrix. Multiplying row r by column col of
  // exposure × mix must give the identity matrix.
  for (int r = 0; r < 3; ++r) {
    for (int col = 0; col < 3; ++col) {
      double product = 0;
      for (int k = 0; k < 3; ++k) {
        product += m.coefficients[static_cast<std::size_t>(r * 3 + k)] * cast.exposure *
                   cast.mix[static_cast<std::size_t>(k)][static_cast<std::size_t>(col)];
      }
      EXPECT_NEAR(product, r == col ? 1 : 0, 1e-9);
    }
  }
}

TEST(FitCorrection, UsesOnlyTheVisiblePatchesAndNeedsEnough) {
  Found f = cast_card(card_scene::warm_cast());
  // A hidden patch's colour is whatever covered it; it must not pull the fit.
  for (const int i : {2, 9, 19}) {
    f.patches[static_cast<std::size_t>(i)].visible = false;
    f.patches[static_cast<std::size_t>(i)].mean = {0.2, 0.6, 0.1};
  }
  const Differences d = differences(f, fit_correction(f, Model::Matrix));
  EXPECT_LT(d.after_max, 1e-6);
  // Differences reports hidden patches as false.
  EXPECT_FALSE(d.patches[2]);
  // With only the first nine patches visible, the affine fit still succeeds while the polynomial
  // fit throws. The polynomial model needs more visible patches than nine.
  for (int i = 0; i < kPatches; ++i) f.patches[static_cast<std::size_t>(i)].visible = i < 9;
  EXPECT_NO_THROW(fit_correction(f, Model::Affine));
  EXPECT_THROW(fit_correction(f, Model::Polynomial), std::invalid_argument);
}

TEST(Correct, GivesEachPixelWhatApplyGivesItsColour) {
  // A fixed seed gives the same random picture on every run. The odd 97 × 31 size tests rows that
  // do not fill a neat block.
  std::mt19937 random(5);
  Image24 picture(97, 31);
  for (int y = 0; y < picture.height(); ++y) {
    // Each row holds width × 3 bytes, and every byte is random.
    for (int x = 0; x < picture.width() * 3; ++x)
      picture.rows().row(y)[x] = static_cast<std::uint8_t>(random());
  }
  const Found f = cast_card(card_scene::warm_cast());
  for (const Model model : {Model::Matrix, Model::Affine, Model::Polynomial}) {
    SCOPED_TRACE(std::string(model_name(model)));
    const Correction c = fit_correction(f, model);
    Image24 out(picture.width(), picture.height());
    for (int y = 0; y < picture.height(); ++y) {
      // correct works in place, so it is given a copy and the source picture is kept for
      // comparison.
      std::copy_n(picture.rows().row(y), picture.width() * 3, out.rows().row(y));
    }
    correct(c, out.rows());
    for (int y = 0; y < picture.height(); ++y) {
      for (int x = 0; x < picture.width(); ++x) {
        const std::uint8_t* p = picture.rows().row(y) + 3 * x;
        const std::uint8_t* q = out.rows().row(y) + 3 * x;
        // Pixels are stored as B, G, R, so the bytes are reversed into R, G, B for apply. On the
        // output side, q[2 - ch] maps channel ch back to its byte.
        const colour::Rgb want = c.apply({p[2] / 255.0, p[1] / 255.0, p[0] / 255.0});
        for (int ch = 0; ch < 3; ++ch) {
          const double level = want[static_cast<std::size_t>(ch)] * 255;
          const int got = q[2 - ch];
          // Rounded to the nearest level, through the fine table of linear light.
          EXPECT_LE(std::abs(got - level), 0.5 + 0.03) << x << "," << y;
        }
      }
    }
  }
  // The identity leaves the pixels as they were.
  Image24 same(picture.width(), picture.height());
  for (int y = 0; y < picture.height(); ++y)
    std::copy_n(picture.rows().row(y), picture.width() * 3, same.rows().row(y));
  // The identity matrix must reproduce every byte exactly, with no rounding drift through linear
  // light.
  correct(identity(Model::Matrix), same.rows());
  for (int y = 0; y < picture.height(); ++y) {
    EXPECT_TRUE(std::equal(picture.rows().row(y), picture.rows().row(y) + picture.width() * 3,
                           same.rows().row(y)));
  }
}

TEST(Models, NamesRoundTrip) {
  for (const Model m : {Model::Matrix, Model::Affine, Model::Polynomial}) {
    // Every model's name parses back to the same model. An unknown name such as "cubic" gives an
    // empty result.
    EXPECT_EQ(model_by_name(model_name(m)), m);
  }
  EXPECT_FALSE(model_by_name("cubic"));
}

}  // namespace
}  // namespace chromvale::card
