// SPDX-License-Identifier: MIT
// Speed of reading and writing a 6000 x 4000 picture against plain stdio on the same file,
// page cache hot: 24-bit, 8-bit through a palette, and RLE8. The files are made at start in
// the temporary folder (or $CHROMVALE_BENCH_DIR) and removed at the end.
//   bmp_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "chromvale/bmp.h"
#include "chromvale/pixel_memory.h"

namespace {

namespace fs = std::filesystem;
using chromvale::Image24;
namespace bmp = chromvale::bmp;

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

fs::path folder() {
  const char* env = std::getenv("CHROMVALE_BENCH_DIR");
  return env ? fs::path(env) : fs::temp_directory_path();
}
fs::path file_24() {
  return folder() / "chromvale-bench-24.bmp";
}
fs::path file_8() {
  return folder() / "chromvale-bench-8.bmp";
}
fs::path file_rle8() {
  return folder() / "chromvale-bench-rle8.bmp";
}

// Stores the low 16 bits of v little-endian, as BMP header fields are laid out: put32(b, 2,
// 0x01020304) leaves 04 03 02 01 at offsets 2 to 5.
void put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  put16(b, at, v);
  put16(b, at + 2, v >> 16);
}

// A photo-like gradient with some noise, so that no pass can shortcut uniform data.
Image24 picture() {
  // Each pixel draws a new linear congruential step; byte 0 adds the top 3 seed bits (0 to 7) to
  // x/24, and byte 1 adds the top 4 bits to y/16. Sums past 255 wrap in the cast, so x = 5999
  // gives 249 + 7 = 256, stored as 0.
  Image24 image(kWidth, kHeight);
  std::uint32_t seed = 12345;
  for (int y = 0; y < kHeight; ++y) {
    std::uint8_t* row = image.rows().row(y);
    for (int x = 0; x < kWidth; ++x) {
      seed = seed * 1664525u + 1013904223u;
      row[3 * x] = static_cast<std::uint8_t>(x / 24 + (seed >> 29));
      row[3 * x + 1] = static_cast<std::uint8_t>(y / 16 + (seed >> 28));
      row[3 * x + 2] = static_cast<std::uint8_t>((x + y) / 40);
    }
  }
  return image;
}

void save(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// An 8-bit file: headers, a grey palette of 256, then pixel data as given.
std::vector<std::uint8_t> paletted(std::uint32_t compression,
                                   const std::vector<std::uint8_t>& data) {
  // The three headers and the palette take 14 + 40 + 1024 = 1078 bytes, which offset 10 records as
  // where the pixel data starts. The height is positive, so rows run bottom-up. Offset 30 holds
  // the compression (0 plain, 1 RLE8) and offset 2 the whole file's size.
  std::vector<std::uint8_t> b(14 + 40 + 1024, 0);
  b[0] = 'B';
  b[1] = 'M';
  put32(b, 2, static_cast<std::uint32_t>(b.size() + data.size()));
  put32(b, 10, 14 + 40 + 1024);
  put32(b, 14, 40);
  put32(b, 18, kWidth);
  put32(b, 22, kHeight);
  put16(b, 26, 1);
  put16(b, 28, 8);
  put32(b, 30, compression);
  put32(b, 34, static_cast<std::uint32_t>(data.size()));
  for (int i = 0; i < 256; ++i) {
    // Each palette entry's first three bytes get the same value i, and its fourth stays 0, so
    // index i is grey level i.
    b[54 + 4 * i] = b[54 + 4 * i + 1] = b[54 + 4 * i + 2] = static_cast<std::uint8_t>(i);
  }
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

void make_files() {
  const Image24 image = picture();
  bmp::write(file_24(), image.rows());

  // One byte per pixel with no row padding: a row of 6000 bytes is already a multiple of 4, so the
  // plain 8-bit file needs none.
  std::vector<std::uint8_t> indices(static_cast<std::size_t>(kWidth) * kHeight);
  // The same seed carries on into the RLE stream below, so both files come out the same on every
  // run.
  std::uint32_t seed = 777;
  for (std::size_t i = 0; i < indices.size(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    indices[i] = static_cast<std::uint8_t>(seed >> 24);
  }
  save(file_8(), paletted(0, indices));

  // Runs of 1 to 32 pixels and literal stretches, as a drawing with flat areas compresses.
  std::vector<std::uint8_t> rle;
  for (int y = 0; y < kHeight; ++y) {
    int x = 0;
    while (x < kWidth) {
      seed = seed * 1664525u + 1013904223u;
      const int left = kWidth - x;
      // The seed's top bit picks an encoded run, written as a count of 1 to 32 and one value byte,
      // or an absolute stretch.
      if ((seed >> 31) != 0) {
        const int n = std::min(left, 1 + static_cast<int>((seed >> 8) % 32));
        rle.push_back(static_cast<std::uint8_t>(n));
        rle.push_back(static_cast<std::uint8_t>(seed >> 16));
        x += n;
      } else {
        const int n = std::min(left, 3 + static_cast<int>((seed >> 8) % 16));
        // An absolute stretch needs at least 3 pixels, because 0 followed by 0, 1 or 2 is an
        // escape. With 2 pixels left in the row, n is 2 and they go out as an encoded run instead.
        if (n < 3) {
          rle.push_back(static_cast<std::uint8_t>(n));
          rle.push_back(static_cast<std::uint8_t>(seed >> 16));
        } else {
          rle.push_back(0);
          rle.push_back(static_cast<std::uint8_t>(n));
          for (int i = 0; i < n; ++i) rle.push_back(static_cast<std::uint8_t>(seed >> (i % 24)));
          // An absolute stretch of odd length gets one pad byte, so the next code starts on an
          // even offset.
          if (n % 2) rle.push_back(0);
        }
        x += n;
      }
    }
    // The pair 0, 0 ends each row, and the pair 0, 1 after the last row ends the picture.
    rle.push_back(0);
    rle.push_back(0);
  }
  rle.push_back(0);
  rle.push_back(1);
  save(file_rle8(), paletted(1, rle));
}

void remove_files() {
  // Errors are ignored, so a file that an unrun benchmark never wrote does not stop the cleanup.
  std::error_code ignored;
  for (const fs::path& p : {file_24(), file_8(), file_rle8(), folder() / "chromvale-bench-out.bmp",
                            folder() / "chromvale-bench-out.raw"}) {
    fs::remove(p, ignored);
  }
}

void set_bytes(benchmark::State& state, const fs::path& path) {
  // Throughput counts the file's bytes, so for RLE8 it counts the compressed size, not the pixels
  // read out of it.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fs::file_size(path)));
}

// The plain counterpart: a buffer of the file's size, filled by fread. The buffer comes
// from the same memory as a picture's, so both sides pay the same first touch.
void BM_Fread(benchmark::State& state, const fs::path& path) {
  const std::size_t size = fs::file_size(path);
  for (auto _ : state) {
    // A fresh buffer each iteration keeps allocation and first touch inside the timing, as
    // bmp::read pays them for each new picture.
    const chromvale::PixelMemory buffer(size);
    std::FILE* f = std::fopen(path.c_str(), "rb");
    const std::size_t got = std::fread(buffer.data(), 1, size, f);
    std::fclose(f);
    if (got != size) state.SkipWithError("short read");
    benchmark::DoNotOptimize(buffer.data());
  }
  set_bytes(state, path);
}

void BM_Read(benchmark::State& state, const fs::path& path) {
  for (auto _ : state) {
    const Image24 image = bmp::read(path);
    benchmark::DoNotOptimize(image.data());
  }
  set_bytes(state, path);
}

void BM_Fwrite(benchmark::State& state, bool sync) {
  const fs::path out = folder() / "chromvale-bench-out.raw";
  const Image24 image = picture();
  // Row stride times height plus the 54 header bytes; with an 18,000-byte stride that is
  // 72,000,054 bytes. The content does not matter, so every byte is 1.
  const std::size_t size = static_cast<std::size_t>(image.stride()) * image.height() + 54;
  std::vector<std::uint8_t> bytes(size, 1);
  for (auto _ : state) {
    std::FILE* f = std::fopen(out.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    // fflush hands stdio's buffer to the kernel first, so fsync forces all of it to disk. Without
    // sync the write only reaches the page cache.
    std::fflush(f);
    if (sync) ::fsync(fileno(f));
    std::fclose(f);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
}

void BM_Write(benchmark::State& state) {
  const fs::path out = folder() / "chromvale-bench-out.bmp";
  const Image24 image = picture();
  for (auto _ : state) bmp::write(out, image.rows());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fs::file_size(out)));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The files are made after the flags are parsed and before any benchmark runs, and every read
  // benchmark has its path bound when it is registered.
  make_files();
  const auto ms = benchmark::kMillisecond;
  benchmark::RegisterBenchmark("fread/24bit", BM_Fread, file_24())->Unit(ms)->UseRealTime();
  benchmark::RegisterBenchmark("bmp::read/24bit", BM_Read, file_24())->Unit(ms)->UseRealTime();
  benchmark::RegisterBenchmark("fread/8bit", BM_Fread, file_8())->Unit(ms)->UseRealTime();
  benchmark::RegisterBenchmark("bmp::read/8bit", BM_Read, file_8())->Unit(ms)->UseRealTime();
  benchmark::RegisterBenchmark("fread/rle8", BM_Fread, file_rle8())->Unit(ms)->UseRealTime();
  benchmark::RegisterBenchmark("bmp::read/rle8", BM_Read, file_rle8())->Unit(ms)->UseRealTime();
  benchmark::RegisterBenchmark("fwrite/24bit", BM_Fwrite, false)->Unit(ms)->UseRealTime();
  benchmark::RegisterBenchmark("fwrite+fsync/24bit", BM_Fwrite, true)->Unit(ms)->UseRealTime();
  benchmark::RegisterBenchmark("bmp::write/24bit", BM_Write)->Unit(ms)->UseRealTime();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  remove_files();
  return 0;
}
