// SPDX-License-Identifier: MIT
// The regions file's JSON as a tree, read with bounds: a nesting limit, objects keeping
// their keys in file order, and numbers with a fraction or exponent kept as written, so
// that a field such as 12.50 is carried out as 12.50. Such a number is held in the tree as
// a binary value (which JSON text cannot make) holding its literal.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace chromvale::regions::detail {

using Json = nlohmann::ordered_json;

inline constexpr int kMaxDepth = 32;

// Throws Error: not JSON (saying where), nested too deep, or empty.
Json parse_json(std::string_view text);

// Whether the value is a number, its value as a double (nothing for a number beyond the
// range of a double), and its literal.
bool is_number(const Json& value);
std::optional<double> number_value(const Json& value);
std::string number_literal(const Json& value);

}  // namespace chromvale::regions::detail
