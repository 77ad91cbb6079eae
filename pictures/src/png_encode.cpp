// SPDX-License-Identifier: MIT
// The file is the signature, IHDR, one IDAT of the zlib stream of the filtered rows, and
// IEND; each chunk ends in the CRC of its type and data. Rows are in our blue, green, red
// order and leave here as red, green, blue.
#include "png_encode.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <stdexcept>

namespace chromvale::pictures::detail {
namespace {

constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 24));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

// Writes the chunk's length at `at` and appends its CRC, once its type and data follow it.
void end_chunk(std::vector<std::uint8_t>& out, std::size_t at) {
  const std::size_t data = out.size() - at - 8;
  const auto length = static_cast<std::uint32_t>(data);
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(length >> (24 - 8 * i));
  const uLong crc = crc32(crc32(0, nullptr, 0), out.data() + at + 4, static_cast<uInt>(data + 4));
  put32(out, static_cast<std::uint32_t>(crc));
}

std::size_t begin_chunk(std::vector<std::uint8_t>& out, const char (&type)[5]) {
  const std::size_t at = out.size();
  put32(out, 0);
  out.insert(out.end(), type, type + 4);
  return at;
}

int paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a);
  const int pb = std::abs(p - b);
  const int pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// The row filtered by filter type t (0 none, 1 sub, 2 up, 3 average, 4 Paeth) into out,
// after its type byte; bpp bytes a pixel; prior is the row above, zeros for the first.
void filter_row(int t, const std::uint8_t* row, const std::uint8_t* prior, std::size_t n,
                std::size_t bpp, std::uint8_t* out) {
  out[0] = static_cast<std::uint8_t>(t);
  for (std::size_t i = 0; i < n; ++i) {
    const int a = i >= bpp ? row[i - bpp] : 0;
    const int b = prior[i];
    const int c = i >= bpp ? prior[i - bpp] : 0;
    const int predictor = t == 0   ? 0
                          : t == 1 ? a
                          : t == 2 ? b
                          : t == 3 ? (a + b) / 2
                                   : paeth(a, b, c);
    out[1 + i] = static_cast<std::uint8_t>(row[i] - predictor);
  }
}

// The sum of the filtered bytes as signed values, the measure libpng's heuristic keeps
// smallest.
std::uint64_t cost(const std::uint8_t* filtered, std::size_t n) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const int v = filtered[1 + i];
    sum += static_cast<std::uint64_t>(v < 128 ? v : 256 - v);
  }
  return sum;
}

}  // namespace

void encode_png(const ConstPixelRows& rows, const PngEncoding& encoding,
                std::vector<std::uint8_t>& out) {
  // Each count zlib takes is 32 bits wide.
  if (static_cast<std::uint64_t>(rows.width) * 3 * static_cast<std::uint64_t>(rows.height) >
      (std::uint64_t{1} << 30)) {
    throw std::runtime_error("the picture is too large to be encoded in memory");
  }
  const std::size_t bpp = encoding.grey ? 1 : 3;
  const auto width = static_cast<std::size_t>(rows.width);
  const std::size_t row_bytes = width * bpp;

  // The samples of each row in PNG's order, and the filtered rows one after another.
  std::vector<std::uint8_t> line(row_bytes), prior(row_bytes, 0);
  std::vector<std::uint8_t> filtered((row_bytes + 1) * static_cast<std::size_t>(rows.height));
  std::array<std::vector<std::uint8_t>, 5> trial;
  if (encoding.filters) {
    for (auto& t : trial) t.resize(row_bytes + 1);
  }
  for (int y = 0; y < rows.height; ++y) {
    const std::uint8_t* p = rows.row(y);
    if (encoding.grey) {
      for (std::size_t x = 0; x < width; ++x) line[x] = p[3 * x];
    } else {
      for (std::size_t x = 0; x < width; ++x) {
        line[3 * x] = p[3 * x + 2];
        line[3 * x + 1] = p[3 * x + 1];
        line[3 * x + 2] = p[3 * x];
      }
    }
    std::uint8_t* to = filtered.data() + (row_bytes + 1) * static_cast<std::size_t>(y);
    if (!encoding.filters) {
      to[0] = 0;
      std::copy(line.begin(), line.end(), to + 1);
    } else {
      int best = 0;
      std::uint64_t best_cost = ~std::uint64_t{0};
      for (int t = 0; t < 5; ++t) {
        filter_row(t, line.data(), prior.data(), row_bytes, bpp, trial[t].data());
        const std::uint64_t c = cost(trial[t].data(), row_bytes);
        if (c < best_cost) {
          best_cost = c;
          best = t;
        }
      }
      std::copy(trial[best].begin(), trial[best].end(), to);
      line.swap(prior);
    }
  }

  out.clear();
  out.insert(out.end(), kSignature.begin(), kSignature.end());
  const std::size_t ihdr = begin_chunk(out, "IHDR");
  put32(out, static_cast<std::uint32_t>(rows.width));
  put32(out, static_cast<std::uint32_t>(rows.height));
  out.push_back(8);                      // bits a sample
  out.push_back(encoding.grey ? 0 : 2);  // grey, or RGB
  out.insert(out.end(), {0, 0, 0});      // deflate, adaptive filtering, no interlace
  end_chunk(out, ihdr);

  const std::size_t idat = begin_chunk(out, "IDAT");
  // One deflate call over the whole of the filtered rows, into room enough for them.
  const uLong bound = compressBound(static_cast<uLong>(filtered.size()));
  out.resize(out.size() + bound);
  z_stream z{};
  const int level = encoding.level < 0 ? 0 : encoding.level > 9 ? 9 : encoding.level;
  if (deflateInit2(&z, level, Z_DEFLATED, 15, 8, encoding.runs ? Z_RLE : Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    throw std::runtime_error("zlib could not start");
  }
  z.next_in = filtered.data();
  z.avail_in = static_cast<uInt>(filtered.size());
  z.next_out = out.data() + idat + 8;
  z.avail_out = static_cast<uInt>(bound);
  const int done = deflate(&z, Z_FINISH);
  const uLong written = z.total_out;
  deflateEnd(&z);
  if (done != Z_STREAM_END) throw std::runtime_error("zlib could not compress the rows");
  if (written > 0x7FFFFFFF) throw std::runtime_error("the rows are too many for one PNG chunk");
  out.resize(idat + 8 + written);
  end_chunk(out, idat);

  const std::size_t iend = begin_chunk(out, "IEND");
  end_chunk(out, iend);
}

}  // namespace chromvale::pictures::detail
