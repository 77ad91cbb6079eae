// SPDX-License-Identifier: MIT
// When a picture was taken, from its EXIF fields as libvips hands them over: the value
// first ("2024:06:12 10:30:00"), then a description in brackets that is not ours to parse.
#pragma once

#include <string>
#include <string_view>

namespace chromvale::pictures::detail {

// DateTimeOriginal as ISO 8601 ("2024-06-12T10:30:00"), with OffsetTimeOriginal ("+02:00")
// appended when that is well formed; empty when the date is missing or malformed (cameras
// without a clock write "0000:00:00 00:00:00" or blanks).
std::string iso_taken(std::string_view date_time, std::string_view offset);

}  // namespace chromvale::pictures::detail
