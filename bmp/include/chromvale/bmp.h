// SPDX-License-Identifier: MIT
// Reading and writing Windows BMP files into and out of 24-bit pixel rows.
//
// The reader accepts the common header versions, bit depths and compressions and always
// produces 24-bit blue, green, red rows; the writer always writes 24-bit uncompressed
// bottom-up files. Every failure is a bmp::Error whose what() is a Japanese message in
// UTF-8, ready to show to the user.
//
// What is read:
//   - headers: OS/2 1.x (12 bytes), OS/2 2.x (16 to 64 bytes), BITMAPINFOHEADER (40) and its
//     52- and 56-byte variants, V4 (108) and V5 (124);
//   - 1, 2, 4 and 8 bits per pixel through a palette (short and over-long palettes are
//     accepted; a pixel whose index lies past the palette is an error);
//   - 16 and 32 bits per pixel, plain or with bit-field masks of any width up to 32 bits,
//     each channel scaled exactly to 0..255 as round(v * 255 / max); 24 bits per pixel;
//   - RLE4 and RLE8. Pixels that a delta or an early end-of-line / end-of-bitmap skips are
//     black (0, 0, 0), whatever the palette holds;
//   - top-down and bottom-up rows. Alpha channels are ignored.
// Refused with a message of their own: embedded JPEG or PNG, Huffman 1D, RLE24, 64 bits
// per pixel, top-down RLE, and anything over kMaxPixels.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "chromvale/message.h"
#include "chromvale/pixel_rows.h"

namespace chromvale::bmp {

// Pictures above this many pixels are refused before anything is allocated.
inline constexpr std::int64_t kMaxPixels = std::int64_t{1} << 28;

// What went wrong, for callers that react to the kind rather than show the text.
enum class ErrorKind {
  kOther,
  kStreamRead,    // shorter than the 14-byte file header
  kNotBitmap,     // the first two bytes are not "BM"
  kTruncated,     // the headers, palette or pixel data stop before the end they claim
  kHeaderSize,    // an info header size no BMP version uses
  kDimensions,    // width not above 0, height 0
  kTooLarge,      // more pixels than kMaxPixels
  kPlanes,        // planes other than 1
  kBitDepth,      // a depth that is not read (including 64 bits per pixel)
  kCompression,   // a compression that is not read, or that does not fit the depth
  kPixelOffset,   // the pixel data offset points into the headers
  kPalette,       // no palette where one is needed, or an index past its end
  kRle,           // RLE data that runs past the picture or stops early
  kOpen,          // the file cannot be opened
  kIo,            // reading or writing failed part way
  kEmptyPicture,  // asked to save a picture of no pixels
  kAllocation,    // the allocator did not deliver rows of the size asked for
};

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  Error(ErrorKind kind, const std::string& japanese, std::string english)
      : std::runtime_error(japanese),
        kind_(kind),
        english_(std::make_shared<const std::string>(std::move(english))) {}

  [[nodiscard]] ErrorKind kind() const { return kind_; }
  // The same message in English, for logs and the batch tool. Falls back to what() for
  // errors built from a message alone.
  [[nodiscard]] std::string_view english() const {
    return english_ ? std::string_view(*english_) : std::string_view(what());
  }

 private:
  ErrorKind kind_ = ErrorKind::kOther;
  // Shared so that copying an exception never allocates.
  std::shared_ptr<const std::string> english_;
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
// The stride may be anything from width * 3 up; the decoder writes only the first
// width * 3 bytes of each row.
using Allocator = std::function<PixelRows(int width, int height)>;

// Decodes a whole file held in memory. A zero-byte input is an empty picture: the result
// is {0, 0} and allocate is not called.
Size decode(std::span<const std::uint8_t> file, const Allocator& allocate);

// Reads a file from disk, without holding the whole file and the whole picture at once.
Size read(const std::filesystem::path& path, const Allocator& allocate);
Image24 read(const std::filesystem::path& path);

// Writes rows as a 24-bit uncompressed bottom-up BMP, crash-safely: the bytes go to a
// temporary file in the same folder, which then replaces path. On failure the existing
// file at path is untouched and no temporary file is left. A new file gets the mode of a
// normally created file (0666 less the umask); an existing file keeps its mode.
//
// A target that exists and is not a regular file (a device, a pipe, a socket) is written
// into directly, as cp does, and never replaced; a folder is refused, and so is a regular
// file that is read-only. A symbolic link is followed: the link stays, its target is
// replaced.
void write(const std::filesystem::path& path, const ConstPixelRows& rows);

// Writes the same bytes into an open descriptor (standard output, say), as they come;
// name is the one the messages show.
void write(int fd, const std::filesystem::path& name, const ConstPixelRows& rows);

}  // namespace chromvale::bmp
