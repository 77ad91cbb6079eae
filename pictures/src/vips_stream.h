// SPDX-License-Identifier: MIT
// JPEG, PNG, TIFF, WebP, HEIF and GIF through libvips: opened for sequential access, turned
// into 8-bit sRGB or grey by the pixel rules, and pulled band by band.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "chromvale/pictures.h"
#include "containers/file_window.h"
#include "picture_reader.h"

namespace chromvale::pictures::detail {

// Reads the header of a picture of format, one of libvips' ("jpeg", ...), through its
// loader: its samples checked, its Info. file is the picture's open window, which must
// outlive the reader; a decoder's failure is worded by walking it (decode_errors.h).
std::unique_ptr<PictureReader> vips_picture(const std::filesystem::path& path, FileWindow& file,
                                            std::string_view format, const ReadOptions& options);

// A failure of libvips on the file: truncated or damaged by its structure, with libvips'
// messages (else its last warning) as the detail.
[[noreturn]] void fail_vips_decode(FileWindow& file, std::string_view format,
                                   const std::string& messages);

}  // namespace chromvale::pictures::detail
