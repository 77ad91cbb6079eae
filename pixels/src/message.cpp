// SPDX-License-Identifier: MIT
#include "chromvale/message.h"

#include <cstddef>
#include <vector>

#include "chromvale/error.h"

namespace chromvale {

// Copies text outside braces as it stands and replaces each "{n}" whose n is all digits and below
// the argument count. Anything else in braces, such as "{}", "{x}" or "{2}" with two arguments, is
// kept literally. For example, fill("{0} of {1}", {"3", "5"}) gives "3 of 5".
std::string fill(std::string_view pattern, std::initializer_list<std::string_view> args) {
  const std::vector<std::string_view> values(args);
  std::string out;
  out.reserve(pattern.size() + 16);
  std::size_t at = 0;
  while (at < pattern.size()) {
    const std::size_t open = pattern.find('{', at);
    if (open == std::string_view::npos) break;
    const std::size_t close = pattern.find('}', open);
    if (close == std::string_view::npos) break;
    out.append(pattern, at, open - at);
    const std::string_view number = pattern.substr(open + 1, close - open - 1);
    std::size_t index = 0;
    bool digits = !number.empty();
    for (const char c : number) {
      digits = digits && c >= '0' && c <= '9';
      // Builds the index only while every character seen so far is a digit, so "{1a}" is rejected
      // as a whole.
      if (digits) index = index * 10 + static_cast<std::size_t>(c - '0');
    }
    if (digits && index < values.size()) {
      out += values[index];
    } else {
      out.append(pattern, open, close - open + 1);
    }
    at = close + 1;
  }
  out.append(pattern.substr(at));
  return out;
}

// Both languages get the same arguments, so {0} names the same value in each.
Message message(const Text& text, std::initializer_list<std::string_view> args) {
  return {fill(text.japanese, args), fill(text.english, args)};
}

// u8string yields char8_t units; copying them into a std::string keeps the UTF-8 bytes unchanged.
std::string utf8(const std::filesystem::path& path) {
  const std::u8string s = path.u8string();
  return {s.begin(), s.end()};
}

std::string_view kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::NotAPicture:
      return "not_a_picture";
    case ErrorKind::Truncated:
      return "truncated";
    case ErrorKind::Corrupt:
      return "corrupt";
    case ErrorKind::TooLarge:
      return "too_large";
    case ErrorKind::Unsupported:
      return "unsupported";
    case ErrorKind::Open:
      return "open";
    case ErrorKind::Io:
      return "io";
    case ErrorKind::Memory:
      return "memory";
    case ErrorKind::Crashed:
      return "crashed";
    case ErrorKind::Timeout:
      return "timeout";
    case ErrorKind::Usage:
      return "usage";
  }
  // Reached only by a value outside the listed kinds.
  return "corrupt";
}

std::string option_name(const Option& option, OptionStyle style) {
  // In Keyword style a flag becomes "name=True" and any other option "name=". Otherwise the result
  // is "--" plus the name with underscores as hyphens, so "max_size" becomes "--max-size".
  if (style == OptionStyle::Keyword) return option.name + (option.flag ? "=True" : "=");
  std::string out = "--" + option.name;
  for (char& c : out) {
    if (c == '_') c = '-';
  }
  return out;
}

namespace {

// The text with the option named where its mark is, or before it.
std::string with_option(std::string text, const Option& option, OptionStyle style) {
  // Only the first mark is replaced; with no mark, the name is put in front as "name: text".
  if (!option.given()) return text;
  const std::size_t at = text.find(kOptionMark);
  if (at != std::string::npos)
    return text.replace(at, kOptionMark.size(), option_name(option, style));
  const std::string name = style == OptionStyle::Keyword ? option.name : option_name(option, style);
  return name + ": " + text;
}

Message spelled(const Message& neutral, const Option& option, OptionStyle style) {
  return {with_option(neutral.japanese, option, style),
          with_option(neutral.english, option, style)};
}

}  // namespace

// what() carries the Japanese text in command-line spelling. The neutral message and option are
// kept so message() can spell them again in another style.
Error::Error(ErrorKind kind, const Message& message, Option option)
    : std::runtime_error(spelled(message, option, OptionStyle::CommandLine).japanese),
      kind_(kind),
      held_(std::make_shared<const Held>(
          Held{spelled(message, option, OptionStyle::CommandLine).english, message,
               std::move(option)})) {}

Message Error::message(OptionStyle style) const {
  return spelled(held_->neutral, held_->option, style);
}

}  // namespace chromvale
