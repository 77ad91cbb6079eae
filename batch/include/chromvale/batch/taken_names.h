// SPDX-License-Identifier: MIT
// When a picture was taken, read from its file's name: the cameras of phenology networks
// and many field cameras write no EXIF time but name each file by it
// (harvard_2009_06_30_120138.jpg). A pattern in the manner of strptime names the fields:
// %Y (four digits), %m, %d, %H, %M, %S (two digits each) and %% (a percent sign), every
// other character standing for itself; it is looked for anywhere in the name, and the
// first place where it matches with a real date and time gives the time.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace chromvale::batch {

class TakenPattern {
 public:
  // Throws chromvale::Error (Usage), saying what is wrong, for a pattern with another
  // directive than those above, a field given twice, or no %Y, %m and %d.
  explicit TakenPattern(std::string_view pattern);

  // The time in the name, in ISO 8601 without an offset ("2009-06-30T12:01:38"; fields
  // the pattern lacks are 00), or nothing when the pattern is nowhere in it.
  [[nodiscard]] std::optional<std::string> taken(std::string_view name) const;

  [[nodiscard]] const std::string& text() const { return text_; }

 private:
  struct Token {
    char field = 0;  // 'Y', 'm', 'd', 'H', 'M', 'S'; 0 for a literal character
    char literal = 0;
  };
  [[nodiscard]] std::optional<std::string> match_at(std::string_view name) const;

  std::string text_;
  std::vector<Token> tokens_;
};

}  // namespace chromvale::batch
