// SPDX-License-Identifier: MIT
// The field measures' options as a person types them, read the same way by every face:
// Canopeo's parameters ("0.95,0.95,20") as exact fractions of their decimal texts.
#pragma once

#include <optional>
#include <string_view>

#include "chromvale/index_formulas.h"

namespace chromvale::batch {

// A decimal number ("20", "-0.5", "0.953") as the exact fraction it writes, with at most
// 15 digits; nothing for any other text.
std::optional<views::Fraction> parse_decimal(std::string_view text);

// "P1,P2,P3": R/G below P1, B/G below P2 and 2G - R - B above P3, each a decimal number,
// P1 and P2 not negative. Throws chromvale::Error (Usage), saying what is wrong; the face
// names the option.
views::CanopeoParameters parse_canopeo(std::string_view text);

}  // namespace chromvale::batch
