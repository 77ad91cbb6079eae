// SPDX-License-Identifier: MIT
// A card's JSON carries its correction exactly, so that a correction read back applies as
// it was fitted; what is not a correction is refused with the reason.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <utility>

#include "../card/card_scene.h"
#include "chromvale/batch/card_reading.h"

namespace chromvale::batch {
namespace {

// Draws one card scene (turned 140, a warm cast, noise 2 and square 11 covered), then reads it
// with each of the three models, so every model's coefficients must survive the trip through the
// card JSON.
TEST(CardReading, TheJsonCarriesTheCorrectionExactly) {
  card_scene::Scene scene;
  scene.rotation = 140;
  scene.cast = card_scene::warm_cast();
  scene.noise = 2;
  // The covered square is listed as 11 under "hidden" but sits at index 10 of "patches", so the
  // hidden list counts squares from one while the array counts from zero.
  scene.covered = {11};
  const card_scene::Drawn drawn = card_scene::draw(scene);
  for (const card::Model model :
       {card::Model::Matrix, card::Model::Affine, card::Model::Polynomial}) {
    SCOPED_TRACE(std::string(card::model_name(model)));
    // std::as_const picks the const rows() view of the drawn picture, which is what read_card is
    // given here.
    const CardOutcome outcome = read_card("scene.png", std::as_const(drawn.picture).rows(), model);
    ASSERT_TRUE(outcome.reading) << outcome.reason;
    const std::string json = card_json(*outcome.reading);
    const card::Correction back = correction_from_json(json);
    EXPECT_EQ(back.model, model);
    EXPECT_EQ(back.coefficients, outcome.reading->correction.coefficients);
    // The correction's object alone reads the same.
    const nlohmann::json doc = nlohmann::json::parse(json);
    // Dumping only the "correction" member and reading that back must give the same coefficients
    // as the whole document, so correction_from_json accepts either form.
    EXPECT_EQ(correction_from_json(doc["correction"].dump()).coefficients, back.coefficients);
    EXPECT_EQ(doc["hidden"], nlohmann::json::array({11}));
    EXPECT_EQ(doc["patches"].size(), 24u);
    EXPECT_TRUE(doc["patches"][10]["measured"].is_null());
    // The JSON keeps the worst ΔE00 after correction rounded to four places: an after_max of
    // 1.23456 is stored as 1.2346, and the test repeats that rounding to compare.
    EXPECT_EQ(doc["de00_after_max"],
              std::round(outcome.reading->differences.after_max * 1e4) / 1e4);
  }
}

TEST(CardReading, RefusesWhatIsNotACorrection) {
  // Each case pairs a text with a fragment of the reason it must be refused with, from malformed
  // JSON through an unknown model, a wrong shape and a non-number entry.
  const std::pair<const char*, const char*> cases[] = {
      {"{", "not JSON"},
      {"[1, 2]", "no correction"},
      {R"({"correction": {"coefficients": []}})", "no correction"},
      {R"({"model": "cubic", "coefficients": []})", "unknown correction model \"cubic\""},
      {R"({"model": "3x3", "coefficients": [[1, 0, 0], [0, 1, 0]]})", "must be 3 rows"},
      {R"({"model": "affine", "coefficients": [[1, 0, 0], [0, 1, 0], [0, 0, 1]]})",
       "must hold 4 numbers"},
      {R"({"model": "3x3", "coefficients": [[1, 0, 0], [0, "1", 0], [0, 0, 1]]})",
       "finite numbers"},
  };
  for (const auto& [text, reason] : cases) {
    try {
      (void)correction_from_json(text);
      ADD_FAILURE() << text << " was read";
    } catch (const std::invalid_argument& e) {
      // Only a fragment of the message is matched, so the wording around it can change without
      // breaking the test.
      EXPECT_NE(std::string(e.what()).find(reason), std::string::npos) << e.what();
    }
  }
}

TEST(CardReading, NoCardSaysWhy) {
  card_scene::Scene scene;
  // A centre this far off the picture leaves no card squares to find.
  scene.centre_x = -10000;
  const card_scene::Drawn drawn = card_scene::draw(scene);
  const CardOutcome outcome =
      read_card("field.png", std::as_const(drawn.picture).rows(), card::Model::Matrix);
  EXPECT_FALSE(outcome.reading);
  // rfind from position 0 checks that the reason starts with this text; further detail may follow
  // it.
  EXPECT_EQ(outcome.reason.rfind("no colour card found: too few squares", 0), 0u) << outcome.reason;
}

}  // namespace
}  // namespace chromvale::batch
