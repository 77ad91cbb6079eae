// SPDX-License-Identifier: MIT
// One picture's colour card as the faces give it: the picture read as every command reads
// it, the card looked for, the correction fitted, and the result as text for a person or
// as one JSON object for a script. The JSON's correction is read back by
// correction_from_json, so that a correction fitted on one picture can be applied to
// others.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "chromvale/card.h"
#include "chromvale/pixel_rows.h"

namespace chromvale::batch {

struct CardReading {
  std::string file;  // as given, for the text and the JSON
  int width = 0;
  int height = 0;
  card::Found found;
  card::Correction correction;
  card::Differences differences;
};

// The card of a picture already read, or the reason there is none.
struct CardOutcome {
  std::optional<CardReading> reading;
  std::string reason;  // "no colour card found: ..." when there is no reading
};

// Looks for the card in the picture and fits the model to it.
CardOutcome read_card(std::string file, const ConstPixelRows& picture, card::Model model);

// The patches, one line each (index, name, centre, measured, reference, CIEDE2000 before
// and after), the correction and the differences' means and largest.
std::string card_text(const CardReading& reading);
// One JSON object: file, width, height, rotation, corners, patches (each with index, name,
// x, y, visible, measured, reference, corrected, de00_before, de00_after), hidden,
// de00_before_mean, de00_before_max, de00_after_mean, de00_after_max and correction.
std::string card_json(const CardReading& reading);
// The correction of card_json's object (or of the object's "correction" alone). Throws
// std::invalid_argument, saying what is wrong, for anything else.
card::Correction correction_from_json(std::string_view text);

}  // namespace chromvale::batch
