// SPDX-License-Identifier: MIT
// A decoder's refusal of a file as the reader reports it: truncated when the file stops
// before its own structure does, damaged otherwise. The kind comes from walking the file's
// container (containers/), never from the decoder's words, which only ever become the
// message's detail.
#pragma once

#include <string>
#include <string_view>

#include "containers/file_window.h"

namespace chromvale::pictures::detail {

// Whether the file, as it is now, ends before the structure of its format ("jpeg", "png",
// "tiff", "webp", "heif", "gif") is complete. A file that cannot be read is not taken for a
// cut one.
bool ends_early(FileWindow& file, std::string_view format);

// Throws DataStopsEarly or DataDamaged, with detail (the decoder's words, or kNoReason
// when it gave none) as the English text's reason.
[[noreturn]] void fail_decode(FileWindow& file, std::string_view format, std::string detail);

}  // namespace chromvale::pictures::detail
