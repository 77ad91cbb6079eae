// SPDX-License-Identifier: MIT
// What the program tells a person, in both of its languages. Each folder keeps its texts
// in one table of Text entries, patterns whose {0}, {1}, ... are filled in when a message
// is made; the few texts that several folders say are kept here, once.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

namespace chromvale {

// A message as the window shows it (Japanese) and as logs, tables and the batch tool's
// English gloss give it.
struct Message {
  std::string japanese;
  std::string english;

  bool operator==(const Message&) const = default;
};

// One entry of a folder's table of texts: a pattern in each language.
struct Text {
  std::string_view japanese;
  std::string_view english;
};

// The pattern with {0}, {1}, ... replaced by the arguments in turn ({0} may appear more
// than once; a number past the arguments is left as it stands).
std::string fill(std::string_view pattern, std::initializer_list<std::string_view> args);
// Both patterns of the text, filled with the same arguments.
Message message(const Text& text, std::initializer_list<std::string_view> args = {});

// The path as UTF-8 text, as every message about a file shows it.
std::string utf8(const std::filesystem::path& path);

// The texts that more than one folder says.
namespace texts {
inline constexpr Text kOutOfMemory{"メモリーが足りません", "out of memory"};
inline constexpr Text kFileEmpty{"ファイルが空です", "the file is empty"};
// The memory a picture's rows were to be decoded into could not be had.
inline constexpr Text kNoPictureMemory{"画像のメモリーを確保できませんでした",
                                       "no memory of the right size was given for the picture"};
}  // namespace texts

}  // namespace chromvale
