// Reading and writing Windows BMP files into and out of 24-bit pixel rows.
//
// The reader accepts the common header versions, bit depths and compressions and always
// produces 24-bit blue, green, red rows; the writer always writes 24-bit uncompressed
// bottom-up files. Every failure is a bmp::Error whose what() is a Japanese message in
// UTF-8, ready to show to the user.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>

#include "chromvale/pixel_rows.h"

namespace chromvale::bmp {

// Pictures above this many pixels are refused before anything is allocated.
inline constexpr std::int64_t kMaxPixels = std::int64_t{1} << 28;

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
class ReadError : public Error {
 public:
  using Error::Error;
};
class WriteError : public Error {
 public:
  using Error::Error;
};

struct Size {
  int width = 0;
  int height = 0;
};

// Called once, after the headers are checked and before any pixel is decoded, with the
// picture's size (both above 0). Returns the rows to decode into, of exactly that size.
using Allocator = std::function<PixelRows(int width, int height)>;

// Decodes a whole file held in memory. A zero-byte input is an empty picture: the result
// is {0, 0} and allocate is not called.
Size decode(std::span<const std::uint8_t> file, const Allocator& allocate);

// Reads a file from disk, without holding the whole file and the whole picture at once.
Size read(const std::filesystem::path& path, const Allocator& allocate);
Image24 read(const std::filesystem::path& path);

// Writes rows as a 24-bit uncompressed bottom-up BMP, crash-safely: the bytes go to a
// temporary file in the same folder, which then replaces path. On failure the existing
// file at path is untouched and no temporary file is left.
void write(const std::filesystem::path& path, const PixelRows& rows);

}  // namespace chromvale::bmp
