// SPDX-License-Identifier: MIT
// Checks of a file's own length fields, made on the walkers' facts before a decoder sees
// the file. A decoder that trusts such a field allocates what it claims before it reads a
// byte of it: libpng takes a chunk's length as the size of a buffer, and libjpeg takes a
// progressive frame's size as the size of its coefficient store, so a file of a kilobyte
// could cost gigabytes before its decoder noticed that the bytes stop. And the JPEG frames
// libjpeg does not decode, refused by name. Each check reads facts only and throws its
// message; a file the walker could not make out is left for the decoder to word.
#pragma once

#include <cstdint>

#include "containers/jpeg_markers.h"
#include "containers/png_chunks.h"

namespace chromvale::pictures::detail {

// An Error of kind Truncated when a chunk that libpng would read claims more than the
// file holds.
void check_png(const PngFacts& facts);

// An Error of kind Truncated when a frame's blocks cannot all be in the file_size bytes,
// and of kind Unsupported for a lossless, hierarchical or other than 8-bit frame.
void check_jpeg(const JpegFacts& facts, std::uint64_t file_size);

}  // namespace chromvale::pictures::detail
