// SPDX-License-Identifier: MIT
#include "chromvale/batch/inputs.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <system_error>

namespace chromvale::batch {
namespace {

namespace fs = std::filesystem;

// The names of the picture files a folder contributes, in lower case.
constexpr std::array<std::string_view, 10> kPictureExtensions = {
    ".bmp", ".jpg", ".jpeg", ".png", ".tif", ".tiff", ".webp", ".heic", ".heif", ".gif"};

bool has_picture_extension(const fs::path& path) {
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  });
  return std::find(kPictureExtensions.begin(), kPictureExtensions.end(), ext) !=
         kPictureExtensions.end();
}

template <class Iterator>
void list_folder(const fs::path& folder, std::vector<Input>& out) {
  std::vector<fs::path> found;
  std::error_code ec;
  Iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  const Iterator end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    // Symbolic links to files count; links to folders are not followed, so a loop of
    // links cannot make the walk endless.
    if (it->is_regular_file(type_ec) && has_picture_extension(it->path()))
      found.push_back(it->path());
  }
  if (ec) out.push_back({folder, ec.message()});
  std::sort(found.begin(), found.end());
  for (fs::path& p : found) out.push_back({std::move(p), {}});
}

}  // namespace

std::vector<Input> collect_inputs(const std::vector<fs::path>& paths, bool recursive) {
  std::vector<Input> out;
  for (const fs::path& path : paths) {
    std::error_code ec;
    if (!fs::is_directory(path, ec)) {
      out.push_back({path, {}});
    } else if (recursive) {
      list_folder<fs::recursive_directory_iterator>(path, out);
    } else {
      list_folder<fs::directory_iterator>(path, out);
    }
  }
  return out;
}

}  // namespace chromvale::batch
