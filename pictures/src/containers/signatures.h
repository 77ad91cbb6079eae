// SPDX-License-Identifier: MIT
// The formats a file's first bytes name. libvips' loaders recognise the formats they read
// by their own rules; these signatures decide where ours must: a TIFF, whose reader is
// chosen from its directory before libvips sees it, and a file that no loader took, which
// is then a damaged or cut picture of the format it starts as rather than no picture.
#pragma once

#include <string_view>

#include "containers/file_window.h"

namespace chromvale::pictures::detail {

// "jpeg", "png", "tiff", "webp", "heif" or "gif" for a file that starts with that format's
// signature, or with as much of it as the file holds (three bytes at least, so that two
// bytes of anything are not taken for a picture); null for any other.
const char* format_by_signature(FileWindow& file);
// The same for a file's first bytes, as many as it has up to twelve; with "bmp" for "BM".
const char* format_by_signature(std::string_view head);

}  // namespace chromvale::pictures::detail
