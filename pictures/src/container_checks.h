// SPDX-License-Identifier: MIT
// Checks of a file's own length fields, made before libvips sees the file. A decoder that
// trusts such a field allocates what it claims before it reads a byte of it: libpng takes
// a chunk's length as the size of a buffer, and libjpeg takes a progressive frame's size
// as the size of its coefficient store, so a file of a kilobyte could cost gigabytes
// before its decoder noticed that the bytes stop. These checks read headers only, a few
// bytes each, and refuse such a file as truncated.
#pragma once

#include <filesystem>
#include <string_view>

namespace chromvale::pictures::detail {

// Refuses the file, of the format the loader found ("png", "jpeg"), with an Error of kind
// Truncated when one of its length fields claims more than the file holds; returns
// quietly for every other file, and for a file it cannot read, which the decoder then
// refuses in its own words.
void check_container(const std::filesystem::path& path, std::string_view format);

}  // namespace chromvale::pictures::detail
