// SPDX-License-Identifier: MIT
// Reading libvips' error buffer, for the reader and the writer alike.
#include "vips_common.h"

namespace chromvale::pictures::detail {

std::string take_vips_errors() {
  std::string text = vips_error_buffer();
  vips_error_clear();
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

std::string one_line(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at)) {
    text.replace(at, 1, "; ");
  }
  return text;
}

}  // namespace chromvale::pictures::detail
