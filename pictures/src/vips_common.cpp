// SPDX-License-Identifier: MIT
// The loaders that may run, libvips' start, and its error buffer, for the reader and the
// writer alike. A loader is run by its own operation, so that libvips does not search the
// loaders for the file again.
#include "vips_common.h"

#include <algorithm>
#include <array>
#include <mutex>

namespace chromvale::pictures::detail {
namespace {

using LoadOperation = int (*)(const char* filename, VipsImage** out, ...);

// The loaders that may run, by their abstract class, the format each reads, and its
// operation.
struct Loader {
  const char* type;
  const char* format;
  LoadOperation load;
};
constexpr std::array kLoaders = {
    Loader{"VipsForeignLoadJpeg", "jpeg", vips_jpegload},
    Loader{"VipsForeignLoadPng", "png", vips_pngload},
    Loader{"VipsForeignLoadTiff", "tiff", vips_tiffload},
    Loader{"VipsForeignLoadWebp", "webp", vips_webpload},
    Loader{"VipsForeignLoadHeif", "heif", vips_heifload},
    Loader{"VipsForeignLoadNsgif", "gif", vips_gifload},
};

// libvips' warnings (a bogus TIFF field, say) would land on a batch's standard error for
// every file; what matters reaches the caller as an Error. The last one on each thread is
// kept, for a loader that refuses a file with a warning and an empty error.
thread_local std::string last_warning;
void keep_warning(const gchar*, GLogLevelFlags, const gchar* message, gpointer) {
  last_warning = message != nullptr ? message : "";
}

// The format that a loader's class ("VipsForeignLoadPngSource") reads, if it is ours.
const char* format_of(const char* type) {
  if (type == nullptr) return nullptr;
  const std::string_view name(type);
  for (const Loader& l : kLoaders) {
    if (name.starts_with(l.type)) return l.format;
  }
  return nullptr;
}

}  // namespace

void vips_start() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (VIPS_INIT("chromvale") != 0) return;
    vips_block_untrusted_set(TRUE);
    vips_operation_block_set("VipsForeignLoad", TRUE);
    for (const Loader& loader : kLoaders) vips_operation_block_set(loader.type, FALSE);
    vips_cache_set_max(0);
    g_log_set_handler("VIPS",
                      static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE),
                      keep_warning, nullptr);
  });
}

void vips_set_threads(int threads) {
  vips_start();
  vips_concurrency_set(std::max(1, threads));
}

const char* vips_format(const std::filesystem::path& path, int descriptor) {
  // libvips sniffs a source of a duplicate of the descriptor by the rules it sniffs a
  // named file by, without opening the file again for every loader it asks.
  VipsSource* const source = vips_source_new_from_descriptor(descriptor);
  if (source != nullptr) {
    const char* const found = format_of(vips_foreign_find_load_source(source));
    g_object_unref(source);
    if (found != nullptr) return found;
  }
  // Only a file asked for by name is named in libvips' words for it.
  vips_error_clear();
  return format_of(vips_foreign_find_load(path.c_str()));
}

ImageRef vips_load(const std::filesystem::path& path, std::string_view format, VipsAccess access) {
  const auto loader = std::find_if(kLoaders.begin(), kLoaders.end(),
                                   [&](const Loader& l) { return format == l.format; });
  if (loader == kLoaders.end()) return ImageRef();
  VipsImage* image = nullptr;
  if (loader->load(path.c_str(), &image, "access", access, "fail_on", VIPS_FAIL_ON_TRUNCATED,
                   nullptr) != 0) {
    return ImageRef();
  }
  return ImageRef(image);
}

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

const std::string& vips_last_warning() {
  return last_warning;
}

void vips_begin_picture() {
  vips_error_clear();
  last_warning.clear();
}

}  // namespace chromvale::pictures::detail
