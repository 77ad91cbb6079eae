// SPDX-License-Identifier: MIT
// What a picture file's own structure says, read without decoding. Above all whether the
// file stops before that structure does: the one test that tells a file cut short
// (Truncated) from one whose bytes contradict themselves (Corrupt) when a decoder refuses
// it. Each format's container is walked as far as the file goes, a few bytes at a time,
// without allocating what a field claims; the decoder's own words only ever become the
// detail of the message. And a JPEG's frame, whose kinds libjpeg does not decode.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace chromvale::pictures::detail {

// Whether the file ends before the structure of a format ("jpeg", "png", "tiff", "webp",
// "heif", "gif") is complete: a chunk, box, segment or block claims bytes past its end, or
// the end comes before the marker or block that closes the picture. A file that cannot be read is
// not taken for a cut one.
bool cut_short(const std::filesystem::path& path, std::string_view format);

// The format whose signature the file starts with, or null: for a file that libvips found
// no loader for, which is then a damaged or cut picture of that format rather than no
// picture at all.
const char* format_by_signature(const std::filesystem::path& path);

// A JPEG's first frame header: its sample precision and its coding process.
struct JpegFrame {
  int precision = 8;
  bool lossless = false;      // start of frame 3, 7, 11 or 15
  bool hierarchical = false;  // start of frame 5, 6, 7, 13, 14 or 15
};

// The frame of a JPEG, or nothing when the walk finds none before its first scan.
std::optional<JpegFrame> jpeg_frame(const std::filesystem::path& path);

}  // namespace chromvale::pictures::detail
