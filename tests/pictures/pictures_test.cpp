// SPDX-License-Identifier: MIT
// The picture reader against pixels that other decoders give for the same files, or that
// the samples written stand for: each fixture is made by Pillow, tiffcp or libtiff's
// encoder (or written by hand) into a fresh folder, with the pixels it must give; the
// reader's Info, its bands and its errors are checked on them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "chromvale/bmp.h"
#include "chromvale/pictures.h"
#include "streamed_file.h"

namespace chromvale::pictures {
namespace {

namespace fs = std::filesystem;

struct Expected {
  std::string name;
  Info info;
  std::vector<std::uint8_t> rgb;
};

class Fixtures {
 public:
  static const Fixtures& get() {
    static const Fixtures fixtures;
    return fixtures;
  }
  fs::path folder;
  std::vector<Expected> expected;

 private:
  Fixtures() {
    folder = fs::temp_directory_path() / ("chromvale-pictures-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const std::string command = std::string(CHROMVALE_PYTHON) + " " + CHROMVALE_FIXTURES_SCRIPT +
                                " '" + folder.string() + "'";
    if (std::system(command.c_str()) != 0) return;
    std::ifstream manifest(folder / "manifest.txt");
    std::string line;
    while (std::getline(manifest, line)) {
      std::istringstream fields(line);
      Expected e;
      int alpha = 0;
      fields >> e.name >> e.info.format >> e.info.colour_space >> e.info.pages >> alpha >>
          e.info.width >> e.info.height;
      e.info.has_alpha = alpha != 0;
      std::ifstream pixels(folder / (e.name + ".rgb"), std::ios::binary);
      e.rgb.assign(std::istreambuf_iterator<char>(pixels), {});
      expected.push_back(std::move(e));
    }
  }
  ~Fixtures() {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
};

std::vector<std::uint8_t> rgb_of(const Image24& picture) {
  std::vector<std::uint8_t> out;
  for (int y = 0; y < picture.height(); ++y) {
    const std::uint8_t* p = picture.rows().row(y);
    for (int x = 0; x < picture.width(); ++x, p += 3) out.insert(out.end(), {p[2], p[1], p[0]});
  }
  return out;
}

// Where the first differing pixel is, for a readable failure.
std::string first_difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b,
                             int width) {
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    if (a[i] != b[i]) {
      const auto pixel = static_cast<int>(i / 3);
      return "first at (" + std::to_string(pixel % width) + "," + std::to_string(pixel / width) +
             ") channel " + std::to_string(i % 3) + ": " + std::to_string(a[i]) + " vs " +
             std::to_string(b[i]);
    }
  }
  return "sizes " + std::to_string(a.size()) + " vs " + std::to_string(b.size());
}

TEST(PictureReader, EveryFixtureGivesTheExpectedInfoAndPixels) {
  const Fixtures& f = Fixtures::get();
  ASSERT_FALSE(f.expected.empty()) << "the fixture script did not run";
  for (const Expected& e : f.expected) {
    SCOPED_TRACE(e.name);
    Image24 picture;
    Info info;
    try {
      info = read(f.folder / e.name, picture);
    } catch (const Error& error) {
      ADD_FAILURE() << error.kind_name() << ": " << error.english();
      continue;
    }
    EXPECT_EQ(info.format, e.info.format);
    EXPECT_EQ(info.colour_space, e.info.colour_space);
    EXPECT_EQ(info.pages, e.info.pages);
    EXPECT_EQ(info.has_alpha, e.info.has_alpha);
    ASSERT_EQ(info.width, e.info.width);
    ASSERT_EQ(info.height, e.info.height);
    ASSERT_EQ(picture.width(), e.info.width);
    const std::vector<std::uint8_t> got = rgb_of(picture);
    EXPECT_TRUE(got == e.rgb) << first_difference(got, e.rgb, info.width);
  }
}

// Pictures are pulled region by region on the calling thread when libvips has one thread
// (or the picture is narrow), else handed over by libvips' sink from its threads: both
// ways give every fixture's pixels.
TEST(PictureReader, OneDecodeThreadAndSeveralGiveThePixels) {
  const Fixtures& f = Fixtures::get();
  for (const int threads : {1, 3}) {
    set_decode_threads(threads);
    for (const Expected& e : f.expected) {
      SCOPED_TRACE(e.name + " on " + std::to_string(threads) + " threads");
      Image24 picture;
      const Info info = read(f.folder / e.name, picture);
      const std::vector<std::uint8_t> got = rgb_of(picture);
      EXPECT_TRUE(got == e.rgb) << first_difference(got, e.rgb, info.width);
    }
  }
}

// Through libvips (the PNG) and through libtiff directly (tiles of separate planes, a band
// for each row of tiles, and the same turned, handed over once the whole is decoded).
TEST(PictureReader, BandsCoverTheRowsInOrderWithAlphaOnRequest) {
  struct Case {
    const char* name;
    int least_bands;
  };
  for (const Case& c : {Case{"rgba.png", 1}, Case{"tiles_separate_rgba_lzw.tif", 3},
                        Case{"tiles_separate_orientation6.tif", 1}}) {
    for (const bool want_alpha : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (want_alpha ? " with alpha" : ""));
      int next_row = 0;
      int bands = 0;
      int transparent = 0;
      bool info_first = false;
      const Info info = stream(
          Fixtures::get().folder / c.name, [&](const Info&) { info_first = next_row == 0; },
          [&](const Band& band) {
            EXPECT_EQ(band.first_row, next_row);
            next_row += band.rows.height;
            ++bands;
            EXPECT_EQ(band.alpha != nullptr, want_alpha);
            for (int y = 0; band.alpha && y < band.rows.height; ++y) {
              for (int x = 0; x < band.rows.width; ++x) {
                transparent += band.alpha[y * band.alpha_stride + x] == 0;
              }
            }
          },
          {.alpha = want_alpha});
      EXPECT_TRUE(info_first);
      EXPECT_TRUE(info.has_alpha);
      EXPECT_EQ(next_row, info.height);
      EXPECT_GE(bands, c.least_bands);
      // The fixtures' top rows are transparent; their other alphas are random, so a few
      // more may be 0 as well.
      if (want_alpha) {
        EXPECT_GE(transparent, info.width);
      }
    }
  }
}

// Alpha of 16 bits read directly: 0 only for a stored 0, at least 1 for any other value,
// else round(v * 255 / 65535); the fixture's fourth row holds the rounding boundaries.
TEST(PictureReader, SixteenBitAlphaIsZeroOnlyWhereZeroIsStored) {
  const std::vector<int> expected = {0, 1, 1, 1, 1, 2, 127, 128, 254, 255, 255, 255};
  std::vector<int> got;
  stream(
      Fixtures::get().folder / "tiles_separate_rgba16_lzw.tif", [](const Info&) {},
      [&](const Band& band) {
        ASSERT_NE(band.alpha, nullptr);
        if (band.first_row > 3 || band.first_row + band.rows.height <= 3) return;
        const std::uint8_t* row = band.alpha + (3 - band.first_row) * band.alpha_stride;
        got.assign(row, row + expected.size());
      },
      {.alpha = true});
  EXPECT_EQ(got, expected);
}

// For counting, a turned picture streams as stored: the same pixels as the unturned file
// (each set of eight fixtures stores one picture), with the size as shown in the Info;
// JPEGs through libvips, tiles of separate planes through libtiff directly.
TEST(PictureReader, AsStoredHandsOverTheUnturnedRowsAndTheShownSize) {
  const fs::path folder = Fixtures::get().folder;
  struct Set {
    std::string unturned;
    std::string prefix;
    std::string suffix;
    int width;
    int height;
  };
  for (const Set& set :
       {Set{"orientation1.jpg", "orientation", ".jpg", 7, 4},
        Set{"tiles_separate_rgba_lzw.tif", "tiles_separate_orientation", ".tif", 29, 37}}) {
    Image24 unturned;
    read(folder / set.unturned, unturned);
    ASSERT_EQ(unturned.width(), set.width);
    const std::vector<std::uint8_t> stored = rgb_of(unturned);
    for (int orientation = 1; orientation <= 8; ++orientation) {
      const std::string name =
          orientation == 1 ? set.unturned : set.prefix + std::to_string(orientation) + set.suffix;
      SCOPED_TRACE(name);
      std::vector<std::uint8_t> got;
      const Info info = stream(
          folder / name, [](const Info&) {},
          [&](const Band& band) {
            EXPECT_EQ(band.rows.width, set.width);
            for (int y = 0; y < band.rows.height; ++y) {
              const std::uint8_t* p = band.rows.row(y);
              for (int x = 0; x < band.rows.width; ++x, p += 3)
                got.insert(got.end(), {p[2], p[1], p[0]});
            }
          },
          {.as_stored = true});
      EXPECT_EQ(info.width, orientation >= 5 ? set.height : set.width);
      EXPECT_EQ(info.height, orientation >= 5 ? set.width : set.height);
      EXPECT_TRUE(got == stored) << first_difference(got, stored, set.width);
    }
  }
}

TEST(PictureReader, RefusingTheInfoDecodesNothing) {
  struct Refused {};
  for (const char* name : {"q90_420.jpg", "tiles_separate_rgb.tif", "ojpeg.tif"}) {
    SCOPED_TRACE(name);
    bool band_seen = false;
    EXPECT_THROW(stream(
                     Fixtures::get().folder / name, [](const Info&) { throw Refused{}; },
                     [&](const Band&) { band_seen = true; }),
                 Refused);
    EXPECT_FALSE(band_seen);
  }
}

// CMYK goes through a profile, so no other decoder here gives the same numbers; the inks
// and the paper must still come out as the colours they are.
TEST(PictureReader, CmykBecomesSrgbThroughAProfile) {
  Image24 picture;
  const Info info = read(Fixtures::get().folder / "cmyk.jpg", picture);
  EXPECT_EQ(info.colour_space, "cmyk→srgb");
  ASSERT_EQ(info.width, 4);
  const auto rgb = [&](int x, int y) {
    const std::uint8_t* p = picture.rows().row(y) + 3 * x;
    return std::array<int, 3>{p[2], p[1], p[0]};
  };
  const auto [cr, cg, cb] = rgb(0, 0);  // cyan: little red, much blue
  EXPECT_LT(cr, 64);
  EXPECT_GT(cb, 160);
  const auto [mr, mg, mb] = rgb(1, 0);  // magenta: red and blue over green
  EXPECT_GT(mr, mg + 100);
  const auto [yr, yg, yb] = rgb(2, 0);  // yellow: red and green over blue
  EXPECT_GT(yg, yb + 100);
  for (const int c : rgb(3, 0)) EXPECT_LT(c, 64);   // black ink
  for (const int c : rgb(0, 1)) EXPECT_GT(c, 240);  // paper
}

void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

// One PNG chunk: length, type and data, and the CRC-32 of type and data.
std::string png_chunk(const std::string& type_and_data) {
  std::uint32_t crc = 0xffffffffu;
  for (const char c : type_and_data) {
    crc ^= static_cast<std::uint8_t>(c);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return be32(static_cast<std::uint32_t>(type_and_data.size() - 4)) + type_and_data + be32(~crc);
}

// A PNG whose header claims width x height of 8-bit RGB, with a token of pixel data.
std::string png_header(std::uint32_t width, std::uint32_t height) {
  return "\x89PNG\r\n\x1a\n" +
         png_chunk("IHDR" + be32(width) + be32(height) + std::string("\x08\x02\0\0\0", 5)) +
         png_chunk(std::string("IDAT\x78\x9c\x03\0\0\0\0\x01", 12)) + png_chunk("IEND");
}

TEST(PictureReader, BadFilesFailWithTheirKind) {
  const fs::path folder = Fixtures::get().folder;
  const std::string jpeg = file_bytes(folder / "q90_420.jpg");
  const std::string png = file_bytes(folder / "rgb.png");
  // Its directory comes before the pixels, so a cut keeps the header and loses pixels.
  const std::string tiff = file_bytes(folder / "rgb16.tif");
  struct Case {
    const char* name;
    std::string bytes;
    ErrorKind kind;
    std::int64_t max_pixels = std::int64_t{1} << 32;
  };
  const std::string webp = file_bytes(folder / "rgb.webp");
  const std::string separate_tiles = file_bytes(folder / "tiles_separate_rgb.tif");
  const std::vector<Case> cases = {
      {"truncated.jpg", jpeg.substr(0, jpeg.size() / 2), ErrorKind::Truncated},
      {"truncated.png", png.substr(0, png.size() / 2), ErrorKind::Truncated},
      {"truncated.tif", tiff.substr(0, tiff.size() / 2), ErrorKind::Truncated},
      {"truncated.webp", webp.substr(0, webp.size() / 2), ErrorKind::Truncated},
      // Cut within the signature, or right after it: no loader takes them, yet they are
      // pictures of that format that stop early.
      {"signature.png", png.substr(0, 5), ErrorKind::Truncated},
      {"signature.tif", tiff.substr(0, 4), ErrorKind::Truncated},
      // Whole in its chunks, but the pixel data is not a zlib stream.
      {"damaged.png",
       "\x89PNG\r\n\x1a\n" +
           png_chunk("IHDR" + be32(4) + be32(4) + std::string("\x08\x02\0\0\0", 5)) +
           png_chunk("IDAT" + std::string(40, '\x55')) + png_chunk("IEND"),
       ErrorKind::Corrupt},
      {"unknown.jpg", "neither a picture nor anything else", ErrorKind::NotAPicture},
      {"empty.png", "", ErrorKind::NotAPicture},
      // Formats whose loaders are unsafe for a stranger's file, or not ours, never run.
      {"pixmap.png", std::string("P6\n1 1\n255\n\0\0\0", 14), ErrorKind::NotAPicture},
      {"drawing.png",
       "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\"><rect width=\"4\" "
       "height=\"4\"/></svg>",
       ErrorKind::NotAPicture},
      {"matrix.png", "2 2\n1 2\n3 4\n", ErrorKind::NotAPicture},
      {"huge.png", png_header(100000, 100000), ErrorKind::TooLarge},
      {"limit.png", png, ErrorKind::TooLarge, 23 * 9 - 1},
      {"limit.tif", separate_tiles, ErrorKind::TooLarge, 29 * 37 - 1},
      // Frames that libjpeg does not decode: 12-bit samples, lossless coding.
      {"twelve.jpg",
       std::string("\xFF\xD8\xFF\xC1\0\x0B\x0C\0\x01\0\x01\x01\x01\x11\0\xFF\xD9", 17),
       ErrorKind::Unsupported},
      {"lossless.jpg",
       std::string("\xFF\xD8\xFF\xC3\0\x0B\x08\0\x01\0\x01\x01\x01\x11\0\xFF\xD9", 17),
       ErrorKind::Unsupported},
      {"float.tif", file_bytes(folder / "float.tif"), ErrorKind::Unsupported},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = folder / "bad" / c.name;
    fs::create_directories(path.parent_path());
    write_bytes(path, c.bytes);
    Image24 picture;
    try {
      read(path, picture, {.max_pixels = c.max_pixels});
      ADD_FAILURE() << "read without an error";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), c.kind) << e.english();
      EXPECT_FALSE(std::string(e.what()).empty());
    }
  }
}

// TIFFs that stay refused: each layout or sample format by its name, and before any
// pixel is decoded; a file that ends before its directory, a strip or a tile is truncated,
// one whose data contradicts its directory is damaged.
TEST(PictureReader, TiffsThatStayRefusedSayWhatAndWhy) {
  const fs::path folder = Fixtures::get().folder;
  struct Case {
    fs::path path;
    ErrorKind kind;
    std::string named;  // in the English text
    bool decodes = false;
  };
  const std::vector<Case> cases = {
      {folder / "bad/lab.tif", ErrorKind::Unsupported, "L*a*b*"},
      {folder / "bad/inks.tif", ErrorKind::Unsupported, "inks other than CMYK"},
      {folder / "bad/cmyk_tiles_separate.tif", ErrorKind::Unsupported,
       "CMYK TIFF in tiles of separate planes"},
      {folder / "bad/ycbcr16.tif", ErrorKind::Unsupported, "YCbCr TIFF of this layout"},
      {folder / "bad/directory_cut.tif", ErrorKind::Truncated, "stops early"},
      {folder / "bad/tiles_separate_cut.tif", ErrorKind::Truncated, "stops early"},
      {folder / "bad/tiles_separate_tile_missing.tif", ErrorKind::Truncated, "stops early"},
      {folder / "bad/ycbcr_cut.tif", ErrorKind::Truncated, "stops early"},
      {folder / "bad/ojpeg_cut.tif", ErrorKind::Truncated, "stops early"},
      {folder / "bad/tiles_separate_noise.tif", ErrorKind::Corrupt, "damaged", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.filename().string());
    bool info_seen = false;
    try {
      stream(
          c.path, [&](const Info&) { info_seen = true; }, [](const Band&) {});
      ADD_FAILURE() << "read without an error";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), c.kind) << e.english();
      EXPECT_NE(std::string(e.english()).find(c.named), std::string::npos) << e.english();
      EXPECT_NE(e.japanese(), e.english());
      EXPECT_EQ(info_seen, c.decodes);
    }
  }
}

// Float, signed and 32-bit grey TIFFs, refused once, are read through GDAL: their samples
// as stored, no 8-bit levels, and a whole picture of them refused by name.
TEST(PictureReader, TiffsOfTypedSamplesAreReadWithoutLevels) {
  const fs::path folder = Fixtures::get().folder;
  const std::vector<std::pair<fs::path, SampleType>> cases = {
      {folder / "float.tif", SampleType::F32},
      {folder / "bad/signed16.tif", SampleType::I16},
      {folder / "bad/uint32.tif", SampleType::U32},
  };
  for (const auto& [path, type] : cases) {
    SCOPED_TRACE(path.filename().string());
    Info info;
    double first = -1;
    stream(
        path, [&](const Info& i) { info = i; },
        [&](const Band& band) {
          EXPECT_EQ(band.rows.base, nullptr);
          ASSERT_EQ(band.samples.size(), 1U);
          if (band.first_row == 0) first = band.samples[0].value(0, 0);
        },
        {.samples = true, .without_levels = true});
    EXPECT_FALSE(info.has_colour);
    EXPECT_EQ(info.colour_space, "none");
    ASSERT_EQ(info.bands.size(), 1U);
    EXPECT_EQ(info.bands[0].type, type);
    if (type == SampleType::F32) {
      EXPECT_EQ(first, 1.0);
    }
    Image24 picture;
    try {
      read(path, picture);
      ADD_FAILURE() << "read whole";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::Unsupported);
    }
  }
}

TEST(PictureReader, MissingFilesAndFoldersCannotBeOpened) {
  Image24 picture;
  for (const fs::path& path : {Fixtures::get().folder / "no such file", Fixtures::get().folder}) {
    try {
      read(path, picture);
      ADD_FAILURE() << path;
    } catch (const Error& e) {
      EXPECT_EQ(e.kind_name(), "open") << path << ": " << e.english();
    }
  }
}

// A BMP keeps bmp/'s pixels and texts.
TEST(PictureReader, BmpGoesThroughTheBmpReader) {
  const fs::path folder = Fixtures::get().folder;
  Image24 source(5, 3);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 15; ++x) source.rows().row(y)[x] = static_cast<std::uint8_t>(x * 17 + y);
  }
  const fs::path file = folder / "named.png";  // the content decides, not the name
  bmp::write(file, std::as_const(source).rows());
  Image24 picture;
  const Info info = read(file, picture);
  EXPECT_EQ(info.format, "bmp");
  EXPECT_EQ(rgb_of(picture), rgb_of(source));

  write_bytes(folder / "short.bmp", file_bytes(file).substr(0, 30));
  try {
    read(folder / "short.bmp", picture);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::Truncated);
    try {
      bmp::read(folder / "short.bmp");
    } catch (const bmp::Error& b) {
      EXPECT_STREQ(e.what(), b.what());
      EXPECT_EQ(e.english(), b.english());
    }
  }
}

// A picture that comes through a pipe or a device is read as it comes, whatever its
// format; a named pipe that nobody writes into, and a device of no picture, never hold the
// reader for ever.
TEST(PictureReader, PipesAndDevicesAreReadAsTheyComeAndNeverWaitedOnForEver) {
  const fs::path folder = Fixtures::get().folder;
  Image24 source(5, 3);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 15; ++x) source.rows().row(y)[x] = static_cast<std::uint8_t>(x * 13 + y);
  }
  bmp::write(folder / "piped.bmp", std::as_const(source).rows());
  for (const char* name : {"rgb.png", "wide.jpg", "rgb.tif", "rgba.png", "piped.bmp"}) {
    const std::string bytes = file_bytes(folder / name);
    ASSERT_FALSE(bytes.empty()) << name;
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    std::thread writer([&] {
      for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(ends[1], bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      ::close(ends[1]);
    });
    Image24 piped;
    Image24 whole;
    try {
      const Info info = read("/dev/fd/" + std::to_string(ends[0]), piped);
      EXPECT_EQ(info.format, read(folder / name, whole).format) << name;
      EXPECT_EQ(rgb_of(piped), rgb_of(whole)) << name;
    } catch (const Error& e) {
      ADD_FAILURE() << name << ": " << e.english();
    }
    writer.join();
    ::close(ends[0]);
  }

  detail::set_stream_wait(0.2);
  const fs::path fifo = folder / "nobody.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  Image24 picture;
  try {
    read(fifo, picture);
    ADD_FAILURE() << "a pipe with no writer was read";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::Open);
    EXPECT_EQ(e.english(), fifo.string() +
                               " is a pipe or a device, and nothing came through it "
                               "for 0.2 s");
  }
  detail::set_stream_wait(10);
  try {
    read("/dev/zero", picture);
    ADD_FAILURE() << "/dev/zero was read";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::NotAPicture) << e.english();
  }
}

TEST(PictureWriter, LosslessFormatsRoundTripAndLossyOnesAreRefused) {
  const fs::path folder = Fixtures::get().folder / "written";
  fs::create_directories(folder);
  Image24 source(7, 5);
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 21; ++x)
      source.rows().row(y)[x] = static_cast<std::uint8_t>(x * 11 + y * 40);
  }
  for (const char* name : {"out.bmp", "out.png", "out.TIF", "out.tiff"}) {
    SCOPED_TRACE(name);
    write(folder / name, std::as_const(source).rows());
    Image24 back;
    read(folder / name, back);
    EXPECT_EQ(rgb_of(back), rgb_of(source));
  }
  for (const char* name : {"out.jpg", "out.webp", "out.heic", "out.gif", "out.txt"}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(write(folder / name, std::as_const(source).rows()), Error);
    EXPECT_FALSE(fs::exists(folder / name));
  }
  // Writing over an existing file keeps it whole when the write fails.
  write_bytes(folder / "keep.png", "old");
  EXPECT_THROW(write(folder / "keep.png", ConstPixelRows{}), Error);
  EXPECT_EQ(file_bytes(folder / "keep.png"), "old");
}

// PNGs written for speed hold the same pixels whatever the options, read back by libvips;
// a grey picture is one grey band when asked, a colour one stays three bands, and only a
// .png name is taken. The noise picture gives every row filter something to choose.
TEST(PictureWriter, PngsForSpeedRoundTripWithGreyAsOneBand) {
  const fs::path folder = Fixtures::get().folder / "fast";
  fs::create_directories(folder);
  Image24 colour(9, 4);
  Image24 grey(9, 4);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 27; ++x) {
      colour.rows().row(y)[x] = static_cast<std::uint8_t>(x * 13 + y * 7);
      grey.rows().row(y)[x] = static_cast<std::uint8_t>((x / 3) * 29 + y);
    }
  }
  Image24 noise(61, 37);
  std::uint32_t state = 12345;
  for (int y = 0; y < noise.height(); ++y) {
    for (int x = 0; x < noise.width() * 3; ++x) {
      state = state * 1664525u + 1013904223u;
      // Smooth in places, so that sub, up, average and Paeth each win some rows.
      noise.rows().row(y)[x] = static_cast<std::uint8_t>(y % 4 == 0 ? state >> 24 : x + y * 3);
    }
  }
  struct Case {
    const char* name;
    PngOptions options;
    int grey_colour_type;  // what the grey picture's IHDR says: 0 grey, 2 red-green-blue
  };
  for (const Case& c : {Case{"defaults", {}, 2},
                        Case{"stored", {.compression = 0, .filters = false, .durable = false}, 2},
                        Case{"fastest grey", {.compression = 1, .grey_when_grey = true}, 0},
                        Case{"smallest grey in place",
                             {.compression = 9, .grey_when_grey = true, .durable = false},
                             0},
                        Case{"grey by runs",
                             {.compression = 1,
                             .filters = false,
                             .grey_when_grey = true,
                             .runs = true,
                             .durable = false},
                             0}}) {
    SCOPED_TRACE(c.name);
    {
      const fs::path path = folder / (std::string(c.name) + "-noise.png");
      write_png(path, noise.rows(), c.options);
      Image24 back;
      read(path, back);
      EXPECT_EQ(rgb_of(back), rgb_of(noise)) << first_difference(rgb_of(back), rgb_of(noise), 61);
    }
    for (const bool is_grey : {false, true}) {
      const Image24& source = is_grey ? grey : colour;
      const fs::path path = folder / (std::string(c.name) + (is_grey ? "-grey.png" : ".png"));
      write_png(path, source.rows(), c.options);
      Image24 back;
      read(path, back);
      EXPECT_EQ(rgb_of(back), rgb_of(source)) << first_difference(rgb_of(back), rgb_of(source), 9);
      const std::string bytes = file_bytes(path);
      ASSERT_GT(bytes.size(), 26u);
      EXPECT_EQ(int{static_cast<unsigned char>(bytes[25])}, is_grey ? c.grey_colour_type : 2);
    }
  }
  EXPECT_THROW(write_png(folder / "out.bmp", colour.rows(), {}), Error);
  EXPECT_THROW(write_png(folder / "empty.png", ConstPixelRows{}, {}), Error);
  for (const bool durable : {false, true}) {
    try {
      write_png(folder / "no such folder" / "out.png", colour.rows(), {.durable = durable});
      ADD_FAILURE() << "written";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::Io);
    }
  }
}

// A picture whose rows give every filter something to win: noise every fourth row, smooth
// ramps between.
Image24 mixed_picture(int width, int height) {
  Image24 picture(width, height);
  std::uint32_t state = 12345;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width * 3; ++x) {
      state = state * 1664525u + 1013904223u;
      picture.rows().row(y)[x] = static_cast<std::uint8_t>(y % 4 == 0 ? state >> 24 : x + y * 3);
    }
  }
  return picture;
}

// Grey levels in blocks, as a view's rendering has them.
Image24 grey_picture(int width, int height) {
  Image24 picture(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const auto level = static_cast<std::uint8_t>((x / 7) * 37 + (y / 5) * 11);
      std::fill_n(picture.rows().row(y) + 3 * x, 3, level);
    }
  }
  return picture;
}

// The picture's pixels with each one's blue as all three bands.
std::vector<std::uint8_t> grey_of(const Image24& picture) {
  std::vector<std::uint8_t> rgb = rgb_of(picture);
  for (std::size_t i = 0; i < rgb.size(); i += 3) rgb[i] = rgb[i + 1] = rgb[i + 2];
  return rgb;
}

struct Chunk {
  std::string type;
  std::string data;
};

// The chunks after the signature, as their lengths lay them out.
std::vector<Chunk> png_chunks(const std::string& file) {
  std::vector<Chunk> chunks;
  for (std::size_t at = 8; at + 12 <= file.size();) {
    const auto* p = reinterpret_cast<const unsigned char*>(file.data() + at);
    const std::size_t length =
        std::size_t{p[0]} << 24 | std::size_t{p[1]} << 16 | std::size_t{p[2]} << 8 | p[3];
    chunks.push_back({file.substr(at + 4, 4), file.substr(at + 8, length)});
    at += 12 + length;
  }
  return chunks;
}

std::uint32_t crc_of(const std::string& bytes) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// The filtered rows that the IDAT chunks carry: each row's filter byte and its bytes.
std::string filtered_rows(const std::vector<Chunk>& chunks) {
  std::string stream;
  for (const Chunk& c : chunks) {
    if (c.type == "IDAT") stream += c.data;
  }
  std::string rows;
  z_stream z{};
  inflateInit(&z);
  z.next_in = reinterpret_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  char buffer[4096];
  int status = Z_OK;
  while (status == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    status = inflate(&z, Z_NO_FLUSH);
    rows.append(buffer, sizeof buffer - z.avail_out);
  }
  inflateEnd(&z);
  EXPECT_EQ(status, Z_STREAM_END);
  return rows;
}

// write_png through libpng writes the files that our own encoder over zlib wrote before it,
// whose sizes and CRC-32s are below: the very bytes where zlib is handed the same stream
// (pictures whose filtered rows pass 16 KiB, stored ones up to 32 KiB), else the same
// filtered rows (libpng tells zlib the smaller window a small picture needs, which changes
// the stream's first two bytes, and zlib stores a long uncompressed stream fed row by row in
// blocks of its window), and for a picture one pixel wide, where libpng does not try the
// Average filter, the same pixels. Every file is the signature, IHDR, one IDAT and IEND.
TEST(PictureWriter, PngsAreTheFilesOfTheEncoderBeforeLibpng) {
  const fs::path folder = Fixtures::get().folder / "as-before";
  fs::create_directories(folder);
  enum class Same { Bytes, Rows, Pixels };
  struct Case {
    const char* name;
    Image24 picture;
    PngOptions options;
    Same same;
    // The old file's size and CRC-32 (checked where the bytes are the same), and the CRC-32
    // of its filtered rows (checked but for Same::Pixels).
    std::size_t bytes;
    std::uint32_t file_crc;
    std::uint32_t rows_crc;
  };
  const PngOptions level6{};
  const PngOptions level9{.compression = 9};
  const PngOptions level1{.compression = 1, .grey_when_grey = true};
  const PngOptions runs_filtered{.compression = 3, .grey_when_grey = true, .runs = true};
  const PngOptions report_picture{.compression = 0, .filters = false, .durable = false};
  const PngOptions report_view{
      .compression = 1, .filters = false, .grey_when_grey = true, .runs = true, .durable = false};
  const Case cases[] = {
      {"a report's picture", mixed_picture(100, 60), report_picture, Same::Bytes, 18128, 0x2efbe4a4,
       0x36b5dcab},
      {"level 6", mixed_picture(100, 60), level6, Same::Bytes, 4886, 0x28639e49, 0xbd883ac9},
      {"level 9", mixed_picture(100, 60), level9, Same::Bytes, 4823, 0x3fd4a0ed, 0xbd883ac9},
      {"level 1, colour kept", mixed_picture(100, 60), level1, Same::Bytes, 4915, 0x12aac799,
       0xbd883ac9},
      {"a report's view", grey_picture(150, 120), report_view, Same::Bytes, 4070, 0x617dcdaa,
       0x775499f5},
      {"runs, filtered", grey_picture(150, 120), runs_filtered, Same::Bytes, 758, 0x6965720f,
       0x3ca214c4},
      {"grey as colour", grey_picture(150, 120), level6, Same::Bytes, 477, 0x70cd501a, 0xd7734d45},
      {"stored past 32 KiB", grey_picture(150, 120), report_picture, Same::Rows, 54188, 0x8902c1c0,
       0x583b1ae3},
      {"small", mixed_picture(61, 37), level6, Same::Rows, 2093, 0xa650e133, 0xe9e08203},
      {"small, by runs", mixed_picture(61, 37), report_view, Same::Rows, 6876, 0x200531d0,
       0x4a39f58a},
      {"one pixel", mixed_picture(1, 1), level6, Same::Rows, 69, 0xbf1e0fb8, 0xd8221af6},
      {"one row", mixed_picture(40, 1), level6, Same::Rows, 189, 0x87a1b2a3, 0xadf5449c},
      {"one column", mixed_picture(1, 40), level6, Same::Pixels, 161, 0xf8bc7cde, 0x802dfce0},
  };
  // Other versions of zlib may compress the same stream otherwise.
  const bool zlib_as_recorded = std::string_view(zlibVersion()) == "1.2.13";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = folder / (std::string(c.name) + ".png");
    write_png(path, c.picture.rows(), c.options);
    const std::string file = file_bytes(path);
    const std::vector<Chunk> chunks = png_chunks(file);
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].type + chunks[1].type + chunks[2].type, "IHDRIDATIEND");
    // As the old encoder wrote it: 8 bits, grey only when asked and every pixel is grey.
    const bool grey = c.options.grey_when_grey && rgb_of(c.picture) == grey_of(c.picture);
    const std::string header = be32(static_cast<std::uint32_t>(c.picture.width())) +
                               be32(static_cast<std::uint32_t>(c.picture.height())) + '\x08' +
                               (grey ? '\0' : '\x02') + std::string(3, '\0');
    EXPECT_EQ(chunks[0].data, header);
    if (c.same == Same::Bytes && zlib_as_recorded) {
      EXPECT_EQ(file.size(), c.bytes);
      EXPECT_EQ(crc_of(file), c.file_crc);
    }
    if (c.same != Same::Pixels) {
      EXPECT_EQ(crc_of(filtered_rows(chunks)), c.rows_crc);
    }
    Image24 back;
    read(path, back);
    EXPECT_EQ(rgb_of(back), rgb_of(c.picture));
  }
}

// Standard output gets the very bytes of a BMP file saved by name; a descriptor that
// cannot be written is an Error of kind Io that names what the caller called it.
TEST(PictureWriter, DescriptorsGetTheBmpFileAndTheirFailuresAreIo) {
  const fs::path folder = Fixtures::get().folder / "descriptor";
  fs::create_directories(folder);
  Image24 source(5, 3);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 15; ++x) source.rows().row(y)[x] = static_cast<std::uint8_t>(x * 13 + y);
  }
  const ConstPixelRows rows = std::as_const(source).rows();
  write(folder / "named.bmp", rows);
  const fs::path streamed = folder / "streamed";
  const int fd = ::open(streamed.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  write(fd, "-", rows);
  ::close(fd);
  EXPECT_EQ(file_bytes(streamed), file_bytes(folder / "named.bmp"));
  try {
    write(-1, "standard output", rows);
    ADD_FAILURE() << "written";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::Io);
    EXPECT_NE(std::string(e.what()).find("standard output"), std::string::npos) << e.what();
  }
}

// PNG and TIFF are saved as a BMP is: a new file gets the mode of a normally created file
// and an existing one keeps its own; a save that fails, before or at the rename, is an
// Error of kind Io and leaves no temporary file beside the target.
TEST(PictureWriter, SavesKeepTheModeAndFailuresLeaveNothingBehind) {
  const fs::path folder = Fixtures::get().folder / "modes";
  fs::create_directories(folder);
  Image24 source(3, 2);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 9; ++x) source.rows().row(y)[x] = static_cast<std::uint8_t>(x * 29 + y);
  }
  const ConstPixelRows rows = std::as_const(source).rows();
  const mode_t mask = ::umask(0);
  ::umask(mask);
  const auto mode = [](const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
  };
  for (const char* name : {"new.png", "new.tif"}) {
    SCOPED_TRACE(name);
    const fs::path target = folder / name;
    write(target, rows);
    EXPECT_EQ(mode(target), 0666 & ~mask);
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    write(target, rows);
    EXPECT_EQ(mode(target), 0640u);
    Image24 back;
    read(target, back);
    EXPECT_EQ(rgb_of(back), rgb_of(source));
  }
  fs::create_directory(folder / "taken.png");
  for (const fs::path& target : {folder / "taken.png", folder / "no such folder" / "x.tif"}) {
    SCOPED_TRACE(target);
    try {
      write(target, rows);
      ADD_FAILURE() << "saved";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::Io) << e.english();
    }
  }
  EXPECT_TRUE(fs::is_directory(folder / "taken.png"));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"new.png", "new.tif", "taken.png"}));
}

}  // namespace
}  // namespace chromvale::pictures
