// SPDX-License-Identifier: MIT
// Small files whose length fields claim far more than they hold, in every format the
// reader takes: each is read in a child process (limited_read) under a lowered limit on
// its address space, and must end in a picture or a clean error, never a crash; and read
// again under a limit high enough to let a wasteful decoder show itself, where its
// resident memory must not grow by more than kBudget. The files are made here, with
// libvips' own writers for the compressed formats and by hand where a field is patched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vips/vips.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "chromvale/pictures.h"
#include "temp_folder.h"

extern char** environ;

namespace chromvale::pictures {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// The most a read may add to the memory it started with, beyond its picture's bands (a
// few kilobytes for these 10 x 10 pictures).
constexpr long long kBudgetKb = 64 * 1024;

std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

std::string le32(std::uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
          static_cast<char>(v >> 24)};
}

std::string le16(std::uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8)};
}

// Writes v big-endian over the 2 or 4 bytes at offset.
void put_be(std::string& bytes, std::size_t offset, std::uint32_t v, int width) {
  for (int i = 0; i < width; ++i) {
    bytes[offset + i] = static_cast<char>(v >> (8 * (width - 1 - i)));
  }
}

// The position of what, which the file must hold.
std::size_t find(const std::string& bytes, const std::string& what) {
  const std::size_t at = bytes.find(what);
  if (at == std::string::npos) ADD_FAILURE() << "no " << what << " in the file";
  return at == std::string::npos ? 0 : at;
}

// zlib's deflate of data, at its best compression.
std::string deflated(std::size_t zeros) {
  z_stream z{};
  deflateInit(&z, 9);
  const std::vector<unsigned char> in(std::size_t{1} << 20, 0);
  std::vector<unsigned char> chunk(std::size_t{1} << 16);
  std::string out;
  for (std::size_t left = zeros;;) {
    const std::size_t n = std::min(left, in.size());
    z.next_in = const_cast<unsigned char*>(in.data());
    z.avail_in = static_cast<uInt>(n);
    left -= n;
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    do {
      z.next_out = chunk.data();
      z.avail_out = static_cast<uInt>(chunk.size());
      deflate(&z, flush);
      out.append(reinterpret_cast<char*>(chunk.data()), chunk.size() - z.avail_out);
    } while (z.avail_out == 0);
    if (flush == Z_FINISH) break;
  }
  deflateEnd(&z);
  return out;
}

// One PNG chunk: length, type and data, and the CRC-32 of type and data.
std::string png_chunk(const std::string& type, const std::string& data) {
  const std::string both = type + data;
  const auto crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(both.data()), static_cast<uInt>(both.size())));
  return be32(static_cast<std::uint32_t>(data.size())) + both + be32(crc);
}

const std::string kPngSignature = "\x89PNG\r\n\x1a\n";

// The start of a 10 x 10 RGB PNG, its IHDR.
std::string png_start() {
  return kPngSignature + png_chunk("IHDR", be32(10) + be32(10) + std::string("\x08\x02\0\0\0", 5));
}

// Its pixels and its end.
std::string png_pixels_and_end() {
  std::string rows;
  for (int y = 0; y < 10; ++y) {
    rows += '\0';
    for (int x = 0; x < 30; ++x) rows += static_cast<char>(x * 8 + y);
  }
  std::string packed(compressBound(static_cast<uLong>(rows.size())), '\0');
  uLongf size = packed.size();
  compress(reinterpret_cast<Bytef*>(packed.data()), &size,
           reinterpret_cast<const Bytef*>(rows.data()), static_cast<uLong>(rows.size()));
  packed.resize(size);
  return png_chunk("IDAT", packed) + png_chunk("IEND", "");
}

// A chunk header that claims length bytes, followed by fill bytes that pad the whole
// file to total bytes (or by none where the file is already longer).
std::string lying_chunk(const std::string& start, const std::string& type, std::uint32_t length,
                        std::size_t total) {
  std::string file = start + be32(length) + type;
  if (file.size() < total) file += std::string(total - file.size(), 'x');
  return file;
}

// A picture saved by libvips to the format of suffix (".jpg", ".webp", ...) with the
// saver's options in the suffix ("[Q=90]"): 10 x 10 varied pixels, or width x height of
// one colour.
std::string vips_file(const std::string& suffix, int width = 10, int height = 10) {
  if (VIPS_INIT("limits_test") != 0) return {};
  const bool varied = width == 10 && height == 10;
  std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * height * 3, 90);
  for (std::size_t i = 0; varied && i < rgb.size(); ++i) rgb[i] = static_cast<unsigned char>(i * 7);
  VipsImage* image =
      vips_image_new_from_memory_copy(rgb.data(), rgb.size(), width, height, 3, VIPS_FORMAT_UCHAR);
  void* buffer = nullptr;
  std::size_t size = 0;
  const int failed = vips_image_write_to_buffer(image, suffix.c_str(), &buffer, &size, nullptr);
  g_object_unref(image);
  if (failed != 0) {
    ADD_FAILURE() << "libvips cannot write " << suffix << ": " << vips_error_buffer();
    vips_error_clear();
    return {};
  }
  std::string bytes(static_cast<const char*>(buffer), size);
  g_free(buffer);
  return bytes;
}

// The same JPEG with its frame header claiming width x height.
std::string jpeg_claiming(std::string jpeg, const std::string& frame_marker, std::uint32_t width,
                          std::uint32_t height) {
  const std::size_t at = find(jpeg, frame_marker);
  put_be(jpeg, at + 5, height, 2);
  put_be(jpeg, at + 7, width, 2);
  return jpeg;
}

// A little-endian baseline TIFF of 10 x 10 RGB pixels, uncompressed in one strip, with
// the tags of extra added to (or put in place of) its own. A tag is (tag, type, count,
// value or offset); offsets past the end of the file are what the cases are made of.
struct Tag {
  std::uint16_t tag, type;
  std::uint32_t count, value;
};
std::string tiff(const std::vector<Tag>& extra) {
  const std::uint32_t pixels_at = 8;
  const std::uint32_t pixel_bytes = 10 * 10 * 3;
  const std::uint32_t ifd_at = pixels_at + pixel_bytes;
  std::vector<Tag> tags = {{256, 3, 1, 10}, {257, 3, 1, 10}, {258, 3, 3, 0},
                           {259, 3, 1, 1},  {262, 3, 1, 2},  {273, 4, 1, pixels_at},
                           {277, 3, 1, 3},  {278, 3, 1, 10}, {279, 4, 1, pixel_bytes},
                           {284, 3, 1, 1}};
  for (const Tag& t : extra) {
    bool replaced = false;
    for (Tag& own : tags) {
      if (own.tag == t.tag) own = t, replaced = true;
    }
    if (!replaced) tags.push_back(t);
  }
  std::sort(tags.begin(), tags.end(), [](const Tag& a, const Tag& b) { return a.tag < b.tag; });
  const auto bits_at = static_cast<std::uint32_t>(ifd_at + 2 + 12 * tags.size() + 4);
  std::string file = "II*\0"s + le32(ifd_at);
  for (std::uint32_t i = 0; i < pixel_bytes; ++i) file += static_cast<char>(i * 5);
  file += le16(static_cast<std::uint32_t>(tags.size()));
  for (const Tag& t : tags) {
    file += le16(t.tag) + le16(t.type) + le32(t.count);
    if (t.tag == 258 && t.count == 3) {
      file += le32(bits_at);
    } else if (t.type == 3 && t.count == 1) {
      file += le16(t.value) + le16(0);
    } else {
      file += le32(t.value);
    }
  }
  file += le32(0) + le16(8) + le16(8) + le16(8);
  return file;
}

// What limited_read said of a file, and how its process ended.
struct Outcome {
  bool exited = false;  // by returning from main, not by a signal
  std::string line;     // "picture 10 10 grew 1234" or "error truncated grew 1234"
  std::string said;     // its standard error
};

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

Outcome limited_read(const fs::path& file, long long megabytes, const fs::path& folder,
                     bool stream = false) {
  const std::string out = (folder / "out.txt").string();
  const std::string err = (folder / "err.txt").string();
  std::vector<std::string> args = {CHROMVALE_LIMITED_READ, std::to_string(megabytes),
                                   file.string()};
  if (stream) args.emplace_back("stream");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  Outcome outcome;
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    outcome.exited = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  posix_spawn_file_actions_destroy(&actions);
  outcome.line = slurp(out);
  outcome.said = slurp(err);
  return outcome;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;  // it reserves more address space than any limit
#else
constexpr bool kAddressSanitizer = false;
#endif

struct Case {
  const char* name;
  std::function<std::string()> bytes;
  // How the line must start: "picture 10 10", "error truncated"; "" where any clean
  // outcome will do (a refusal whose kind is the decoder's to give).
  const char* outcome;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      // A good file of each format, read within the lowered limit, shows that the limit
      // leaves room for a read.
      {"good.png", [] { return png_start() + png_pixels_and_end(); }, "picture 10 10"},
      {"good.jpg", [] { return vips_file(".jpg[interlace]"); }, "picture 10 10"},
      {"good.webp", [] { return vips_file(".webp[lossless,strip]"); }, "picture 10 10"},
      {"good.avif", [] { return vips_file(".avif"); }, "picture 10 10"},
      {"good.gif", [] { return vips_file(".gif"); }, "picture 10 10"},
      {"good.tif", [] { return tiff({}); }, "picture 10 10"},
      // 1,311 bytes whose iTXt chunk claims 1.7 GB, before the pixels; libpng allocated
      // what it claimed.
      {"itxt.png", [] { return lying_chunk(png_start(), "iTXt", 1'700'000'000, 1311); },
       "error truncated"},
      {"idat.png", [] { return lying_chunk(png_start(), "IDAT", 1'700'000'000, 1311); },
       "error truncated"},
      {"after-pixels.png",
       [] {
         const std::string whole = png_start() + png_pixels_and_end();
         return lying_chunk(whole.substr(0, whole.size() - 12), "tEXt", 0x7fff'0000, 0);
       },
       "error truncated"},
      // A zTXt that inflates to a gigabyte: libpng stops inflating text at its own limit.
      {"bomb.png",
       [] {
         return png_start() + png_chunk("zTXt", "Comment"s + '\0' + '\0' + deflated(1u << 30)) +
                png_pixels_and_end();
       },
       "picture 10 10"},
      // A progressive frame of 60000 x 60000 in a few hundred bytes: libjpeg allocated its
      // whole coefficient store, 11 GB, before reading a scan.
      {"progressive.jpg",
       [] { return jpeg_claiming(vips_file(".jpg[interlace]"), "\xff\xc2", 60000, 60000); },
       "error truncated"},
      {"baseline.jpg", [] { return jpeg_claiming(vips_file(".jpg"), "\xff\xc0", 60000, 60000); },
       "error truncated"},
      // TIFF fields whose data lies past the end of the file: libtiff reads what is there.
      {"description.tif",
       [] {
         return tiff({{270, 2, 1'700'000'000, 4096}});
       },
       ""},
      {"doubles.tif",
       [] {
         return tiff({{65000, 12, 200'000'000, 4096}});
       },
       ""},
      {"profile.tif",
       [] {
         return tiff({{34675, 7, 1'700'000'000, 4096}});
       },
       ""},
      {"strips.tif",
       [] {
         return tiff({{273, 4, 200'000'000, 4096}, {279, 4, 200'000'000, 4096}});
       },
       ""},
      {"strip-bytes.tif",
       [] {
         return tiff({{259, 3, 1, 5}, {279, 4, 1, 1'700'000'000}});
       },
       ""},
      {"tiles.tif",
       [] {
         return tiff({{322, 3, 1, 65520}, {323, 3, 1, 65520}, {324, 4, 1, 8}, {325, 4, 1, 300}});
       },
       ""},
      // A RIFF that claims 1.7 GB, and a chunk inside it that does.
      {"riff.webp",
       [] {
         std::string webp = vips_file(".webp[lossless,strip]");
         return webp.substr(0, 4) + le32(1'700'000'000) + webp.substr(8);
       },
       ""},
      {"chunk.webp",
       [] {
         std::string webp = vips_file(".webp[lossless,strip]");
         return webp.substr(0, 16) + le32(1'700'000'000) + webp.substr(20);
       },
       ""},
      // HEIF boxes that claim more than the file, and a picture larger than libheif takes.
      {"meta.avif",
       [] {
         std::string avif = vips_file(".avif");
         put_be(avif, find(avif, "meta") - 4, 0x7000'0000, 4);
         return avif;
       },
       ""},
      {"mdat.avif",
       [] {
         std::string avif = vips_file(".avif");
         put_be(avif, find(avif, "mdat") - 4, 0x7000'0000, 4);
         return avif;
       },
       ""},
      {"extent.avif",
       [] {
         std::string avif = vips_file(".avif");
         const std::size_t at = find(avif, "ispe");
         put_be(avif, at + 8, 30000, 4);
         put_be(avif, at + 12, 30000, 4);
         return avif;
       },
       ""},
      // A GIF whose screen claims 65535 x 65535.
      {"screen.gif",
       [] {
         std::string gif = vips_file(".gif");
         gif.replace(6, 4, le16(65535) + le16(65535));
         return gif;
       },
       ""},
  };
  return all;
}

class Limits : public testing::Test {
 protected:
  void SetUp() override {
    if (kAddressSanitizer) GTEST_SKIP() << "address space limits do not apply under ASan";
  }
  // The case's file in this test's folder; its bytes are made once for both tests (the
  // gigabyte of zeros behind the zTXt takes a while to deflate).
  fs::path write(const Case& c) const {
    static std::map<std::string, std::string> made;
    auto [at, fresh] = made.try_emplace(c.name);
    if (fresh) at->second = c.bytes();
    const fs::path path = folder_.path() / c.name;
    std::ofstream(path, std::ios::binary) << at->second;
    return path;
  }
  TempFolder folder_{"chromvale-limits"};
};

// Each file, under an address space of what the reader holds plus 256 MB: a picture or a
// clean error, never a crash.
TEST_F(Limits, EveryFileEndsCleanlyUnderALoweredLimit) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const Outcome o = limited_read(write(c), 256, folder_.path());
    EXPECT_TRUE(o.exited) << o.line << o.said;
    EXPECT_TRUE(o.line.starts_with(c.outcome)) << o.line << o.said;
    EXPECT_FALSE(o.line.starts_with("error memory")) << o.line << o.said;
  }
}

// Each file again under a limit of 4 GB above what the reader holds, which lets a decoder
// that allocates what a field claims do so (and keeps one that does from taking the
// machine): the memory a read adds stays within the budget.
TEST_F(Limits, NoFileCostsMoreThanTheBudget) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const Outcome o = limited_read(write(c), 4096, folder_.path());
    ASSERT_TRUE(o.exited) << o.line << o.said;
    EXPECT_TRUE(o.line.starts_with(c.outcome)) << o.line << o.said;
    const std::size_t grew = o.line.find("grew ");
    ASSERT_NE(grew, std::string::npos) << o.line;
    EXPECT_LE(std::stoll(o.line.substr(grew + 5)), kBudgetKb) << o.line << o.said;
  }
}

// What a picture's header says streaming it takes (Info::decode_bytes, by which a batch
// admits it under --max-memory) is at least what streaming it does take, for decoders
// that stream and for those that hold a whole frame first; and no more than a few times
// that, so that a batch is not held back for nothing.
TEST_F(Limits, TheNeedKnownFromTheHeaderBoundsWhatStreamingTakes) {
  if (kAddressSanitizer) GTEST_SKIP() << "address space limits do not apply under ASan";
  struct NeedCase {
    const char* name;
    std::string suffix;
  };
  const NeedCase cases[] = {
      {"baseline.jpg", ".jpg[Q=90]"},
      {"progressive.jpg", ".jpg[Q=90,interlace]"},
      {"plain.png", ".png"},
      {"interlaced.png", ".png[interlace]"},
      {"lossy.webp", ".webp[Q=80]"},
      {"lossless.webp", ".webp[lossless]"},
      {"tiled.tif", ".tif[tile,compression=deflate]"},
      {"strips.tif", ".tif[compression=lzw]"},
      {"frame.gif", ".gif"},
      {"whole.bmp", ".bmp"},
  };
  // Slack for what any read adds beside the decoder: the allocator's arenas, libvips'
  // own bookkeeping, the first touch of a library's pages.
  constexpr long long kSlackKb = 8 * 1024;
  for (const NeedCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = folder_.path() / c.name;
    std::ofstream(path, std::ios::binary) << vips_file(c.suffix, 3000, 2000);
    const Outcome o = limited_read(path, 4096, folder_.path(), true);
    ASSERT_TRUE(o.exited) << o.line << o.said;
    ASSERT_TRUE(o.line.starts_with("picture 3000 2000")) << o.line << o.said;
    const long long grew = std::stoll(o.line.substr(o.line.find("grew ") + 5));
    const long long need_kb = std::stoll(o.line.substr(o.line.find("need ") + 5)) / 1024;
    EXPECT_LE(grew, need_kb + kSlackKb) << o.line;
    EXPECT_LE(need_kb, 4 * (grew + kSlackKb)) << o.line;
  }
}

// The reader's own refusals, in-process: each names the field and what the file holds, in
// both languages; a frame its bytes can hold is read, however large its coefficient store.
// The claims are kept small enough that a reader without the checks would cost the test
// tens of megabytes, not gigabytes, before failing in other words.
TEST(ContainerChecks, RefusalsNameTheFieldAndFramesTheBytesCanHoldAreRead) {
  struct Refusal {
    const char* name;
    std::string bytes;
    const char* english;
    const char* japanese;
  };
  const std::vector<Refusal> refusals = {
      {"text.png", lying_chunk(png_start(), "iTXt", 100'000'000, 1311),
       "png data stops early: its iTXt chunk claims 100000000 bytes where",
       "iTXt チャンクの長さは 100000000 バイトですが"},
      {"progressive.jpg", jpeg_claiming(vips_file(".jpg[interlace]"), "\xff\xc2", 5000, 5000),
       "jpeg data stops early: its 5000 x 5000 frame needs at least", "5000 × 5000 の画像には"},
  };
  const TempFolder folder("chromvale-checks");
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    const fs::path path = folder.path() / r.name;
    std::ofstream(path, std::ios::binary) << r.bytes;
    Image24 picture;
    try {
      read(path, picture);
      ADD_FAILURE() << "read without an error";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::Truncated) << e.english();
      EXPECT_NE(e.english().find(r.english), std::string::npos) << e.english();
      EXPECT_NE(std::string(e.what()).find(r.japanese), std::string::npos) << e.what();
    }
  }
  // 6000 x 4000 of one colour, progressive: a store of 72 MB from a file of a few hundred
  // kilobytes, one that holds every block.
  const fs::path flat = folder.path() / "flat.jpg";
  std::ofstream(flat, std::ios::binary) << vips_file(".jpg[interlace]", 6000, 4000);
  Image24 picture;
  const Info info = read(flat, picture);
  EXPECT_EQ(info.width, 6000);
  EXPECT_EQ(info.height, 4000);
  EXPECT_EQ(picture.rows().row(3999)[3 * 5999], 90);
}

}  // namespace
}  // namespace chromvale::pictures
