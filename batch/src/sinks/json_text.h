// SPDX-License-Identifier: MIT
// JSON text for the sinks, written by nlohmann/json: strings escaped as JSON needs, and
// bytes that are not UTF-8 (a file name of another encoding) replaced by U+FFFD, so that
// every line or block is strict JSON in valid UTF-8 whatever a name holds.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace chromvale::batch::sinks {

// Dumps a value as compact JSON text, UTF-8 kept as it is and invalid bytes replaced.
inline std::string dump(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

inline void append_json_string(std::string& out, std::string_view s) {
  out += dump(nlohmann::json(std::string(s)));
}

}  // namespace chromvale::batch::sinks
