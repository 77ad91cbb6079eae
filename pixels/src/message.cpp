// SPDX-License-Identifier: MIT
#include "chromvale/message.h"

#include <cstddef>
#include <vector>

#include "chromvale/error.h"

namespace chromvale {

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

Message message(const Text& text, std::initializer_list<std::string_view> args) {
  return {fill(text.japanese, args), fill(text.english, args)};
}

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
  }
  return "corrupt";
}

Error::Error(ErrorKind kind, const Message& message)
    : std::runtime_error(message.japanese),
      kind_(kind),
      english_(std::make_shared<const std::string>(message.english)) {}

}  // namespace chromvale
