// SPDX-License-Identifier: MIT
// Reading and writing Windows BMP files into and out of 24-bit pixel rows.
//
// The reader accepts the common header versions, bit depths and compressions and always
// produces 24-bit blue, green, red rows; the writer always writes 24-bit uncompressed
// bottom-up files. Every failure is a bmp::Error, a chromvale::Error whose kind() is the
// one every reader shares and whose fault() says more; its what() is a Japanese message in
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
#include <span>

#include "chromvale/error.h"
#include "chromvale/message.h"
#include "chromvale/pixel_rows.h"

namespace chromvale::bmp {

// Pictures above this many pixels are refused before anything is allocated.
inline constexpr std::int64_t kMaxPixels = std::int64_t{1} << 28;

// Why a file was refused or a save failed, finer than the kind every reader shares: what
// the BMP tests and the fuzzer tell apart.
enum class Fault {
  Other,
  StreamRead,    // shorter than the 14-byte file header
  NotBitmap,     // the first two bytes are not "BM"
  Truncated,     // the headers, palette or pixel data stop before the end they claim
  HeaderSize,    // an info header size no BMP version uses
  Dimensions,    // width not above 0, height 0
  TooLarge,      // more pixels than kMaxPixels
  Planes,        // planes other than 1
  BitDepth,      // a depth that is not read (including 64 bits per pixel)
  Compression,   // a compression that is not read, or that does not fit the depth
  PixelOffset,   // the pixel data offset points into the headers
  Palette,       // no palette where one is needed, or an index past its end
  Rle,           // RLE data that runs past the picture or stops early
  Open,          // the file cannot be opened
  Io,            // reading or writing failed part way
  EmptyPicture,  // asked to save a picture of no pixels
  Allocation,    // the allocator did not deliver rows of the size asked for
};

// The kind every reader shares, for a fault: a short or cut file is Truncated, a file
// that is not a BMP NotAPicture, a depth or compression that is not read Unsupported, a
// failing allocator Memory, and every other contradiction in the file Corrupt.
ErrorKind kind_of(Fault fault);

// Every failure of the reader and the writer: a chromvale::Error of the fault's kind, which
// also says the fault.
class Error : public chromvale::Error {
 public:
  Error(Fault fault, const Message& message);

  [[nodiscard]] Fault fault() const { return fault_; }

 private:
  Fault fault_;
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
