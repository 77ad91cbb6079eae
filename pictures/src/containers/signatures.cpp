// SPDX-License-Identifier: MIT
// The signatures, each as many bytes as tell it apart; WebP and HEIF are named by their
// container's kind (RIFF with WEBP, a box of type ftyp) rather than by their first bytes.
#include "containers/signatures.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace chromvale::pictures::detail {
namespace {

struct Signature {
  std::string_view bytes;
  const char* format;
};
constexpr std::array kSignatures = {
    Signature{std::string_view("\xFF\xD8\xFF", 3), "jpeg"},
    Signature{std::string_view("\x89PNG\r\n\x1A\n", 8), "png"},
    Signature{std::string_view("II*\0", 4), "tiff"},
    Signature{std::string_view("MM\0*", 4), "tiff"},
    Signature{std::string_view("II+\0", 4), "tiff"},
    Signature{std::string_view("MM\0+", 4), "tiff"},
    Signature{std::string_view("GIF87a", 6), "gif"},
    Signature{std::string_view("GIF89a", 6), "gif"},
};

}  // namespace

const char* format_by_signature(FileWindow& file) {
  constexpr std::size_t kHead = 12;
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(file.size(), kHead));
  const std::uint8_t* head = file.at(0, n);
  if (head == nullptr) return nullptr;
  const char* const format =
      format_by_signature(std::string_view(reinterpret_cast<const char*>(head), n));
  return format != nullptr && std::string_view(format) == "bmp" ? nullptr : format;
}

const char* format_by_signature(std::string_view head) {
  const std::string_view start = head.substr(0, 12);
  const std::size_t n = start.size();
  if (start.starts_with("BM")) return "bmp";
  for (const Signature& s : kSignatures) {
    const std::size_t common = std::min(s.bytes.size(), start.size());
    if (common >= 3 && start.substr(0, common) == s.bytes.substr(0, common)) return s.format;
  }
  if (start.starts_with("RIFF") && (n < 12 || start.substr(8, 4) == "WEBP")) return "webp";
  if (n >= 8 && start.substr(4, 4) == "ftyp") return "heif";
  return nullptr;
}

}  // namespace chromvale::pictures::detail
