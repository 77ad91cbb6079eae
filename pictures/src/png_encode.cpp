// SPDX-License-Identifier: MIT
// The file is what libpng writes for one 8-bit RGB or grey picture: the signature, IHDR, one
// IDAT of the zlib stream of the filtered rows, and IEND. Rows are in our blue, green, red
// order; libpng turns them into red, green, blue (png_set_bgr). The one IDAT comes from a
// compression buffer as large as zlib's bound on the stream, which also keeps libpng from
// handing the bytes over a few kilobytes at a time.
//
// libpng reports a failure by calling our error function, which must not return: it leaves
// through png_longjmp to the setjmp in write_file(), whose frame and the frames it skips
// hold no object that would need destroying.
#include "png_encode.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

namespace chromvale::pictures::detail {
namespace {

// Where libpng's callbacks put the file, and what they learnt of a failure. Plain data, so
// that leaving a callback by png_longjmp skips nothing.
struct Output {
  std::vector<std::uint8_t>* bytes = nullptr;
  bool out_of_memory = false;
  char why[256] = {};
};

Output& output_of(png_structp png, bool error) {
  return *static_cast<Output*>(error ? png_get_error_ptr(png) : png_get_io_ptr(png));
}

[[noreturn]] void on_error(png_structp png, png_const_charp message) {
  Output& out = output_of(png, true);
  std::strncpy(out.why, message != nullptr ? message : "", sizeof out.why - 1);
  png_longjmp(png, 1);
}

// libpng warns only of settings it had to change, and ours are all within its ranges.
void on_warning(png_structp, png_const_charp) {}

void on_write(png_structp png, png_bytep data, std::size_t length) {
  Output& out = output_of(png, false);
  try {
    out.bytes->insert(out.bytes->end(), data, data + length);
  } catch (const std::bad_alloc&) {
    out.out_of_memory = true;
  }
  // Outside the handler: a longjmp must not leave a catch block.
  if (out.out_of_memory) png_error(png, "out of memory");
}

void on_flush(png_structp) {}

// The picture's rows through libpng; false when libpng failed (Output says why). line holds
// one row of grey samples for a grey file.
bool write_file(png_structp png, png_infop info, const ConstPixelRows& rows,
                const PngEncoding& encoding, std::uint8_t* line) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_set_IHDR(png, info, static_cast<png_uint_32>(rows.width),
               static_cast<png_uint_32>(rows.height), 8,
               encoding.grey ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // libpng's own heuristic picks each row's filter (the least sum of the filtered bytes
  // taken as signed), or every row is left unfiltered.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, encoding.filters ? PNG_ALL_FILTERS : PNG_FILTER_NONE);
  png_set_compression_level(png, std::clamp(encoding.level, 0, 9));
  // Named always: for filtered rows libpng would otherwise ask zlib for Z_FILTERED.
  png_set_compression_strategy(png, encoding.runs ? Z_RLE : Z_DEFAULT_STRATEGY);
  const std::size_t samples = encoding.grey ? 1 : 3;
  const auto filtered_bytes =
      (static_cast<std::size_t>(rows.width) * samples + 1) * static_cast<std::size_t>(rows.height);
  png_set_compression_buffer_size(png, compressBound(static_cast<uLong>(filtered_bytes)));
  png_write_info(png, info);
  if (!encoding.grey) png_set_bgr(png);
  for (int y = 0; y < rows.height; ++y) {
    const std::uint8_t* row = rows.row(y);
    if (encoding.grey) {
      for (int x = 0; x < rows.width; ++x) line[x] = row[3 * x];
      row = line;
    }
    png_write_row(png, row);
  }
  png_write_end(png, nullptr);
  return true;
}

// libpng's structures for one file, destroyed on leaving scope.
struct Structs {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~Structs() { png_destroy_write_struct(&png, info != nullptr ? &info : nullptr); }
};

}  // namespace

void encode_png(const ConstPixelRows& rows, const PngEncoding& encoding,
                std::vector<std::uint8_t>& out) {
  // Each count zlib takes is 32 bits wide.
  if (static_cast<std::uint64_t>(rows.width) * 3 * static_cast<std::uint64_t>(rows.height) >
      (std::uint64_t{1} << 30)) {
    throw std::runtime_error("the picture is too large to be encoded in memory");
  }
  out.clear();
  std::vector<std::uint8_t> line(encoding.grey ? static_cast<std::size_t>(rows.width) : 0);
  Output output{.bytes = &out};
  Structs s;
  s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &output, on_error, on_warning);
  if (s.png == nullptr) throw std::bad_alloc();
  s.info = png_create_info_struct(s.png);
  if (s.info == nullptr) throw std::bad_alloc();
  png_set_write_fn(s.png, &output, on_write, on_flush);
  if (!write_file(s.png, s.info, rows, encoding, line.data())) {
    if (output.out_of_memory) throw std::bad_alloc();
    throw std::runtime_error(std::string("libpng: ") + output.why);
  }
}

}  // namespace chromvale::pictures::detail
