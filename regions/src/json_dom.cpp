// SPDX-License-Identifier: MIT
// A SAX handler that builds the tree. It holds a pointer to each open array or object; only
// the innermost one grows while it is open, so the pointers to those around it stay good.
// Going deeper than kMaxDepth stops the parse at once, so no input can build a tree that
// later walks or its destruction would recurse through without bound.
#include "json_dom.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "texts.h"

namespace chromvale::regions::detail {
namespace {

class TreeBuilder final : public nlohmann::json_sax<Json> {
 public:
  bool null() override { return add(Json(nullptr)) != nullptr; }
  bool boolean(bool value) override { return add(Json(value)) != nullptr; }
  bool number_integer(number_integer_t value) override { return add(Json(value)) != nullptr; }
  bool number_unsigned(number_unsigned_t value) override { return add(Json(value)) != nullptr; }
  bool number_float(number_float_t /*value*/, const string_t& literal) override {
    return add(Json::binary(std::vector<std::uint8_t>(literal.begin(), literal.end()))) != nullptr;
  }
  bool string(string_t& value) override { return add(Json(std::move(value))) != nullptr; }
  bool binary(binary_t& /*value*/) override { return false; }  // JSON text has none
  bool start_object(std::size_t /*elements*/) override { return open(Json::object()); }
  bool key(string_t& value) override {
    key_ = std::move(value);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t /*elements*/) override { return open(Json::array()); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t position, const std::string& /*last_token*/,
                   const nlohmann::detail::exception& error) override {
    error_position_ = position;
    error_words_ = error.what();
    return false;
  }

  Json root;
  bool too_deep = false;
  std::size_t error_position_ = 0;
  std::string error_words_;

 private:
  Json* add(Json value) {
    if (open_.empty()) {
      root = std::move(value);
      return &root;
    }
    Json& into = *open_.back();
    if (into.is_array()) {
      into.push_back(std::move(value));
      return &into.back();
    }
    Json& slot = into[key_];
    slot = std::move(value);
    return &slot;
  }

  bool open(Json container) {
    if (open_.size() >= kMaxDepth) {
      too_deep = true;
      return false;
    }
    open_.push_back(add(std::move(container)));
    return true;
  }

  bool close() {
    open_.pop_back();
    return true;
  }

  std::vector<Json*> open_;
  std::string key_;
};

// The parser's own words, without its "[json.exception.parse_error.101] parse error at
// line L, column C: " preamble, which the message says in its own way.
std::string parser_words(const std::string& what) {
  std::string words = what;
  if (words.starts_with("[json.exception.")) {
    const std::size_t close = words.find("] ");
    if (close != std::string::npos) words.erase(0, close + 2);
  }
  const std::size_t column = words.find("column ");
  const std::size_t colon = column == std::string::npos ? column : words.find(": ", column);
  return colon == std::string::npos ? words : words.substr(colon + 2);
}

[[noreturn]] void not_json(std::string_view text, std::size_t position, const std::string& what) {
  // The parser counts the bytes it has read; the last of them is where it stopped.
  const std::size_t at = std::min(position, text.size());
  const std::size_t stop = at > 0 ? at - 1 : 0;
  const std::string_view before = text.substr(0, stop);
  const std::size_t line =
      1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t line_start = before.rfind('\n');
  const std::size_t column = line_start == std::string_view::npos ? stop + 1 : stop - line_start;
  fail(MessageId::NotJson, std::to_string(line), std::to_string(column), parser_words(what));
}

bool blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

}  // namespace

Json parse_json(std::string_view text) {
  if (blank(text)) fail(MessageId::FileEmpty);
  TreeBuilder builder;
  if (Json::sax_parse(text.begin(), text.end(), &builder)) return std::move(builder.root);
  if (builder.too_deep) fail(MessageId::TooDeep, std::to_string(kMaxDepth));
  not_json(text, builder.error_position_, builder.error_words_);
}

bool is_number(const Json& value) {
  return value.is_number_integer() || value.is_binary();
}

std::optional<double> number_value(const Json& value) {
  if (value.is_number_unsigned()) return static_cast<double>(value.get<std::uint64_t>());
  if (value.is_number_integer()) return static_cast<double>(value.get<std::int64_t>());
  if (!value.is_binary()) return std::nullopt;
  const std::vector<std::uint8_t>& bytes = value.get_binary();
  const char* begin = reinterpret_cast<const char*>(bytes.data());
  double parsed = 0;
  const auto result = std::from_chars(begin, begin + bytes.size(), parsed);
  if (result.ec != std::errc() || result.ptr != begin + bytes.size()) return std::nullopt;
  return parsed;
}

std::string number_literal(const Json& value) {
  if (!value.is_binary()) return value.dump();
  const std::vector<std::uint8_t>& bytes = value.get_binary();
  return {bytes.begin(), bytes.end()};
}

}  // namespace chromvale::regions::detail
