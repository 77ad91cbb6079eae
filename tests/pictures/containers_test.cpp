// SPDX-License-Identifier: MIT
// The facts the walkers of pictures/src/containers/ read from a file's own structure, and
// what the checks and the TIFF's one decision make of them: small files built here byte by
// byte (PNG, JPEG) or by libtiff's own writer (TIFF, in every byte order and kind of
// directory, strips and tiles, chunky and planar), whole, cut and damaged.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "chromvale/pictures.h"
#include "container_checks.h"
#include "containers/file_window.h"
#include "containers/jpeg_markers.h"
#include "containers/png_chunks.h"
#include "containers/tiff_directory.h"
#include "decode_errors.h"
#include "temp_folder.h"
#include "tiff_route.h"

namespace chromvale::pictures::detail {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

std::string be16(std::uint32_t v) {
  return {static_cast<char>(v >> 8), static_cast<char>(v)};
}

std::string be32(std::uint32_t v) {
  return be16(v >> 16) + be16(v);
}

class Files : public testing::Test {
 protected:
  fs::path write(const std::string& name, const std::string& bytes) const {
    const fs::path path = folder_.path() / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  static std::string bytes_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  TempFolder folder_{"chromvale-containers"};
};

// The kind of the Error a check throws, or none.
std::optional<ErrorKind> refusal(const std::function<void()>& check) {
  try {
    check();
  } catch (const Error& e) {
    return e.kind();
  }
  return std::nullopt;
}

// A chunk with its length; the walk reads no CRC, so it is left 0.
std::string chunk(const std::string& type, const std::string& data) {
  return be32(static_cast<std::uint32_t>(data.size())) + type + data + be32(0);
}

// A chunk header that claims length bytes, with only `held` of them in the file.
std::string claim(const std::string& type, std::uint32_t length, std::size_t held) {
  return be32(length) + type + std::string(held, 'x');
}

const std::string kPngStart = "\x89PNG\r\n\x1a\n"s + chunk("IHDR", std::string(13, '\1'));

using PngFactsTest = Files;

// Where the walk ends, the chunk it ends at, and whether libpng would allocate that
// chunk's claim: it reads up to IEND and stops at a type that is not four letters.
TEST_F(PngFactsTest, TheWalkEndsWhereTheFileOrTheStructureDoesAndTheCheckFollowsLibpng) {
  struct Case {
    const char* name;
    std::string bytes;
    StructureEnd end;
    std::string overrun;  // the type of the chunk that claims past the end, if one does
    bool refused;
  };
  const std::vector<Case> cases = {
      {"whole", kPngStart + chunk("IDAT", "0123") + chunk("IEND", ""), StructureEnd::Whole, "",
       false},
      {"cut in a chunk's header", kPngStart + "\0\0\0\4ID"s, StructureEnd::FileEnds, "", false},
      {"cut before IEND", kPngStart + chunk("IDAT", "0123"), StructureEnd::FileEnds, "", false},
      {"a claim past the end", kPngStart + claim("iTXt", 1000, 20), StructureEnd::FileEnds, "iTXt",
       true},
      {"a length of 2^31", kPngStart + claim("tEXt", 0x80000000, 20), StructureEnd::Nonsense,
       "tEXt", true},
      {"IEND past the end", kPngStart + claim("IEND", 1000, 0), StructureEnd::FileEnds, "IEND",
       false},
      {"a claim after a type libpng stops at",
       kPngStart + chunk("ab1d", "0123") + claim("tEXt", 1000, 20), StructureEnd::FileEnds, "tEXt",
       false},
      {"a claim of a type libpng stops at", kPngStart + claim("12ab", 1000, 20),
       StructureEnd::FileEnds, "12ab", false},
      {"bytes after IEND", kPngStart + chunk("IEND", "") + claim("tEXt", 1000, 0),
       StructureEnd::Whole, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileWindow file(write("a.png", c.bytes));
    const PngFacts facts = walk_png(file);
    EXPECT_EQ(facts.end, c.end);
    EXPECT_EQ(facts.overrun ? facts.overrun->type : "", c.overrun);
    EXPECT_EQ(refusal([&] { check_png(facts); }),
              c.refused ? std::optional(ErrorKind::Truncated) : std::nullopt);
  }
}

TEST_F(PngFactsTest, AnOverrunSaysWhatItClaimsAndWhatIsLeft) {
  FileWindow file(write("a.png", kPngStart + claim("iTXt", 1000, 20)));
  const PngFacts facts = walk_png(file);
  ASSERT_TRUE(facts.overrun);
  EXPECT_EQ(facts.overrun->offset, kPngStart.size());
  EXPECT_EQ(facts.overrun->length, 1000u);
  EXPECT_EQ(facts.overrun->left, 20u);
  try {
    check_png(facts);
    ADD_FAILURE() << "not refused";
  } catch (const Error& e) {
    // The CRC's 4 bytes are not the chunk's data.
    EXPECT_NE(e.english().find("its iTXt chunk claims 1000 bytes where 16 are left"),
              std::string::npos)
        << e.english();
  }
}

// A segment: the marker, a length that counts itself, the payload.
std::string segment(std::uint8_t marker, const std::string& payload) {
  return "\xFF"s + static_cast<char>(marker) +
         be16(static_cast<std::uint32_t>(payload.size() + 2)) + payload;
}

// A frame header of 8-bit samples with components of the given sampling (0xHV each).
std::string frame(std::uint8_t marker, std::uint32_t width, std::uint32_t height,
                  const std::vector<std::uint8_t>& sampling, int precision = 8) {
  std::string payload = static_cast<char>(precision) + be16(height) + be16(width) +
                        static_cast<char>(sampling.size());
  for (std::size_t i = 0; i < sampling.size(); ++i) {
    payload += std::string{static_cast<char>(i + 1), static_cast<char>(sampling[i]), '\0'};
  }
  return segment(marker, payload);
}

const std::string kSoi = "\xFF\xD8";
const std::string kEoi = "\xFF\xD9";
// A scan's header, and entropy-coded data with a stuffed zero and a restart marker in it.
const std::string kScan = segment(0xDA, "\1\1\0\0\x3F\0"s) + "\x12\x34\xFF\x00\x56\xFF\xD0\x78"s;
const std::string kColour = frame(0xC0, 16, 8, {0x22, 0x11, 0x11});

using JpegFactsTest = Files;

TEST_F(JpegFactsTest, TheWalksFindTheFirstFrameAndTheEnd) {
  struct Case {
    const char* name;
    std::string bytes;
    StructureEnd to_frame;  // how the walk to the first frame ends
    StructureEnd to_end;    // how the walk through the scans ends
    bool frame;
  };
  const std::string app = segment(0xE0, "JFIF\0"s);
  const std::vector<Case> cases = {
      {"whole", kSoi + app + kColour + kScan + kEoi, StructureEnd::Whole, StructureEnd::Whole,
       true},
      {"fill bytes and markers without a length before the frame",
       kSoi + "\xFF\xFF"s + app + "\xFF\xD0\xFF\x01"s + kColour + kScan + kEoi, StructureEnd::Whole,
       StructureEnd::Whole, true},
      {"cut in the entropy-coded data", kSoi + kColour + kScan.substr(0, kScan.size() - 2),
       StructureEnd::Whole, StructureEnd::FileEnds, true},
      {"cut before the end of image", kSoi + kColour + kScan, StructureEnd::Whole,
       StructureEnd::FileEnds, true},
      {"cut in a segment before the frame", kSoi + app.substr(0, 5), StructureEnd::FileEnds,
       StructureEnd::FileEnds, false},
      {"a scan before any frame", kSoi + kScan + kEoi, StructureEnd::Whole, StructureEnd::Whole,
       false},
      {"a stuffed zero where a marker must be", kSoi + "\xFF\x00"s + kColour,
       StructureEnd::Nonsense, StructureEnd::Nonsense, false},
      {"a length below 2", kSoi + "\xFF\xE0\x00\x01"s + kColour, StructureEnd::Nonsense,
       StructureEnd::Nonsense, false},
      {"no marker where one must be", kSoi + "\x12\x34"s + kColour, StructureEnd::Nonsense,
       StructureEnd::Nonsense, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileWindow file(write("a.jpg", c.bytes));
    const JpegFacts to_frame = walk_jpeg(file, JpegWalk::ToFirstFrame);
    EXPECT_EQ(to_frame.end, c.to_frame);
    EXPECT_EQ(to_frame.frame.has_value(), c.frame);
    EXPECT_EQ(walk_jpeg(file, JpegWalk::ToEnd).end, c.to_end);
  }
}

TEST_F(JpegFactsTest, AFrameGivesItsSizeSamplingAndBlocks) {
  const std::string bytes = kSoi + frame(0xC2, 17, 9, {0x22, 0x11, 0x11}) + kScan + kEoi;
  FileWindow file(write("a.jpg", bytes));
  const std::optional<JpegFrame> f = walk_jpeg(file, JpegWalk::ToFirstFrame).frame;
  ASSERT_TRUE(f);
  EXPECT_EQ(f->marker, 0xC2);
  EXPECT_EQ(f->precision, 8);
  EXPECT_EQ(f->width, 17u);
  EXPECT_EQ(f->height, 9u);
  ASSERT_EQ(f->components.size(), 3u);
  EXPECT_EQ(f->components[0].horizontal, 2u);
  EXPECT_EQ(f->components[0].vertical, 2u);
  // Luma 17 x 9 in blocks of 8: 3 x 2; each chroma 9 x 5: 2 x 1.
  EXPECT_EQ(f->blocks(), 6u + 2u + 2u);
  EXPECT_EQ(f->end, 2 + 2 + 2 + 6 + 3u * 3);
  EXPECT_TRUE(f->huffman());

  // Cut within the header: the precision, and nothing to count blocks by.
  FileWindow cut(write("cut.jpg", bytes.substr(0, 2 + 4 + 3)));
  const std::optional<JpegFrame> partial = walk_jpeg(cut, JpegWalk::ToFirstFrame).frame;
  ASSERT_TRUE(partial);
  EXPECT_TRUE(partial->components.empty());
  EXPECT_EQ(partial->blocks(), 0u);
}

// Frames libjpeg does not decode are refused by name; a Huffman-coded frame with more
// blocks than the bits after it cannot be in the file, past the coefficient budget.
TEST_F(JpegFactsTest, TheCheckRefusesFramesByTheirKindAndTheirClaims) {
  struct Case {
    const char* name;
    std::string frame;
    std::optional<ErrorKind> refused;
  };
  const std::vector<Case> cases = {
      {"baseline", kColour, std::nullopt},
      {"progressive", frame(0xC2, 16, 8, {0x22, 0x11, 0x11}), std::nullopt},
      {"arithmetic", frame(0xC9, 16, 8, {0x11}), std::nullopt},
      {"12-bit", frame(0xC1, 16, 8, {0x11}, 12), ErrorKind::Unsupported},
      {"lossless", frame(0xC3, 16, 8, {0x11}), ErrorKind::Unsupported},
      {"hierarchical", frame(0xC5, 16, 8, {0x11}), ErrorKind::Unsupported},
      {"progressive, claiming 60000 x 60000", frame(0xC2, 60000, 60000, {0x22, 0x11, 0x11}),
       ErrorKind::Truncated},
      {"baseline, claiming 60000 x 60000", frame(0xC0, 60000, 60000, {0x11}), ErrorKind::Truncated},
      {"arithmetic, claiming 60000 x 60000", frame(0xCA, 60000, 60000, {0x11}), std::nullopt},
      {"a budget's worth in one component", frame(0xC2, 4096, 2048, {0x11}), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = kSoi + c.frame + kScan + kEoi;
    FileWindow file(write("a.jpg", bytes));
    const JpegFacts facts = walk_jpeg(file, JpegWalk::ToFirstFrame);
    EXPECT_EQ(refusal([&] { check_jpeg(facts, file.size()); }), c.refused);
  }
}

// A TIFF page written by libtiff: the fields set (tag and value, or two values for
// YCbCrSubsampling), zeros for the strips or tiles, as many as libtiff counts.
struct TiffPage {
  const char* name;
  const char* mode;  // "w" classic little-endian, "wb" big-endian, "w8" BigTIFF
  std::vector<std::pair<ttag_t, std::uint32_t>> fields;
  std::uint16_t subsampling_h = 0;  // 0: YCbCrSubsampling not set
  std::uint16_t subsampling_v = 0;
};

bool write_tiff(const fs::path& path, const TiffPage& page) {
  TIFF* tif = TIFFOpen(path.c_str(), page.mode);
  if (tif == nullptr) return false;
  for (const auto& [tag, value] : page.fields) {
    if (tag == TIFFTAG_IMAGEWIDTH || tag == TIFFTAG_IMAGELENGTH || tag == TIFFTAG_ROWSPERSTRIP ||
        tag == TIFFTAG_TILEWIDTH || tag == TIFFTAG_TILELENGTH) {
      TIFFSetField(tif, tag, value);
    } else {
      TIFFSetField(tif, tag, static_cast<int>(value));
    }
  }
  if (page.subsampling_h != 0) {
    TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, page.subsampling_h, page.subsampling_v);
  }
  const bool tiled = TIFFIsTiled(tif) != 0;
  const tmsize_t size = tiled ? TIFFTileSize(tif) : TIFFStripSize(tif);
  const std::uint32_t blocks = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  const std::vector<std::uint8_t> zeros(static_cast<std::size_t>(size), 0);
  bool ok = size > 0;
  for (std::uint32_t i = 0; ok && i < blocks; ++i) {
    std::vector<std::uint8_t> block = zeros;
    ok = (tiled ? TIFFWriteEncodedTile(tif, i, block.data(), size)
                : TIFFWriteEncodedStrip(tif, i, block.data(), size)) == size;
  }
  TIFFClose(tif);
  return ok;
}

// The little-endian number of n bytes at `at`.
std::uint32_t le(const std::string& file, std::size_t at, int n) {
  std::uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<std::uint8_t>(file[at + i]);
  return v;
}

void put_le(std::string& file, std::size_t at, std::uint32_t v, int n) {
  for (int i = 0; i < n; ++i) file[at + i] = static_cast<char>(v >> (8 * i));
}

// Where the first directory's entry of tag starts, in a classic little-endian TIFF.
std::size_t entry_of(const std::string& file, std::uint16_t tag) {
  const std::uint32_t ifd = le(file, 4, 4);
  for (std::uint32_t i = 0; i < le(file, ifd, 2); ++i) {
    const std::size_t entry = ifd + 2 + 12 * i;
    if (le(file, entry, 2) == tag) return entry;
  }
  ADD_FAILURE() << "no tag " << tag;
  return ifd + 2;
}

using TiffFactsTest = Files;

const std::vector<TiffPage>& tiff_pages() {
  static const std::vector<TiffPage> pages = {
      {"RGB strips of 3 rows",
       "w",
       {{TIFFTAG_IMAGEWIDTH, 11},
        {TIFFTAG_IMAGELENGTH, 7},
        {TIFFTAG_BITSPERSAMPLE, 8},
        {TIFFTAG_SAMPLESPERPIXEL, 3},
        {TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB},
        {TIFFTAG_ROWSPERSTRIP, 3}}},
      {"16-bit grey, big-endian, more rows a strip than the page has",
       "wb",
       {{TIFFTAG_IMAGEWIDTH, 5},
        {TIFFTAG_IMAGELENGTH, 4},
        {TIFFTAG_BITSPERSAMPLE, 16},
        {TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK},
        {TIFFTAG_ROWSPERSTRIP, 100}}},
      {"BigTIFF tiles, cut at the right and the bottom",
       "w8",
       {{TIFFTAG_IMAGEWIDTH, 20},
        {TIFFTAG_IMAGELENGTH, 18},
        {TIFFTAG_BITSPERSAMPLE, 8},
        {TIFFTAG_SAMPLESPERPIXEL, 3},
        {TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB},
        {TIFFTAG_TILEWIDTH, 16},
        {TIFFTAG_TILELENGTH, 16}}},
      {"tiles of separate planes with alpha, turned",
       "w",
       {{TIFFTAG_IMAGEWIDTH, 29},
        {TIFFTAG_IMAGELENGTH, 37},
        {TIFFTAG_BITSPERSAMPLE, 8},
        {TIFFTAG_SAMPLESPERPIXEL, 4},
        {TIFFTAG_EXTRASAMPLES, 0},
        {TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB},
        {TIFFTAG_PLANARCONFIG, PLANARCONFIG_SEPARATE},
        {TIFFTAG_ORIENTATION, ORIENTATION_RIGHTTOP},
        {TIFFTAG_TILEWIDTH, 16},
        {TIFFTAG_TILELENGTH, 16}}},
      {"12-bit RGB, LZW",
       "w",
       {{TIFFTAG_IMAGEWIDTH, 13},
        {TIFFTAG_IMAGELENGTH, 5},
        {TIFFTAG_BITSPERSAMPLE, 12},
        {TIFFTAG_SAMPLESPERPIXEL, 3},
        {TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB},
        {TIFFTAG_COMPRESSION, COMPRESSION_LZW},
        {TIFFTAG_ROWSPERSTRIP, 2}}},
      {"1-bit min-is-white",
       "w",
       {{TIFFTAG_IMAGEWIDTH, 19},
        {TIFFTAG_IMAGELENGTH, 3},
        {TIFFTAG_BITSPERSAMPLE, 1},
        {TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE}}},
      {"YCbCr strips subsampled 2 x 2",
       "w",
       {{TIFFTAG_IMAGEWIDTH, 23},
        {TIFFTAG_IMAGELENGTH, 14},
        {TIFFTAG_BITSPERSAMPLE, 8},
        {TIFFTAG_SAMPLESPERPIXEL, 3},
        {TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR},
        {TIFFTAG_ROWSPERSTRIP, 4}},
       2,
       2},
      {"YCbCr tiles subsampled 4 x 1",
       "w",
       {{TIFFTAG_IMAGEWIDTH, 40},
        {TIFFTAG_IMAGELENGTH, 20},
        {TIFFTAG_BITSPERSAMPLE, 8},
        {TIFFTAG_SAMPLESPERPIXEL, 3},
        {TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR},
        {TIFFTAG_TILEWIDTH, 32},
        {TIFFTAG_TILELENGTH, 16}},
       4,
       1},
      {"16-bit signed, as a grey page",
       "w",
       {{TIFFTAG_IMAGEWIDTH, 6},
        {TIFFTAG_IMAGELENGTH, 6},
        {TIFFTAG_BITSPERSAMPLE, 16},
        {TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_INT},
        {TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK}}},
  };
  return pages;
}

// libtiff writes the directory after the strips or tiles, so a file cut anywhere loses one
// of them or the directory; the walk reads every byte order and kind of directory, strips
// and tiles, chunky and planar, to find that.
TEST_F(TiffFactsTest, EveryLayoutIsWholeAndEveryCutOfItEndsEarly) {
  for (const TiffPage& page : tiff_pages()) {
    SCOPED_TRACE(page.name);
    const fs::path path = folder_.path() / "page.tif";
    ASSERT_TRUE(write_tiff(path, page));
    const std::string whole = bytes_of(path);
    {
      FileWindow file(path);
      EXPECT_EQ(walk_tiff(file).end, StructureEnd::Whole);
    }
    for (const std::size_t keep :
         {std::size_t{3}, std::size_t{7}, std::size_t{20}, whole.size() / 2, whole.size() - 1}) {
      SCOPED_TRACE(keep);
      FileWindow file(write("cut.tif", whole.substr(0, keep)));
      EXPECT_EQ(walk_tiff(file).end, StructureEnd::FileEnds);
    }
  }
}

// Parts of a whole file moved past its end, or made unreadable: a strip, a field's values
// and the count of entries end the file early; a field of a type that has no size, or one
// that claims more values than the file has bytes, is passed over, as libtiff passes it.
TEST_F(TiffFactsTest, ThePartsOfTheStructureAreEachHeldToTheEnd) {
  const fs::path path = folder_.path() / "page.tif";
  ASSERT_TRUE(write_tiff(path, tiff_pages()[0]));  // three strips, as libtiff lays them out
  const std::string whole = bytes_of(path);
  const auto size = static_cast<std::uint32_t>(whole.size());
  const std::uint32_t ifd = le(whole, 4, 4);
  struct Case {
    const char* name;
    std::function<void(std::string&)> change;
    StructureEnd end;
  };
  const std::vector<Case> cases = {
      {"the last strip past the end",
       [&](std::string& f) {
         const std::uint32_t offsets = le(f, entry_of(f, TIFFTAG_STRIPOFFSETS) + 8, 4);
         put_le(f, offsets + 8, size + 100, 4);
       },
       StructureEnd::FileEnds},
      {"the byte counts' values past the end",
       [&](std::string& f) { put_le(f, entry_of(f, TIFFTAG_STRIPBYTECOUNTS) + 8, size - 4, 4); },
       StructureEnd::FileEnds},
      {"more entries than the file holds", [&](std::string& f) { put_le(f, ifd, 0x7FFF, 2); },
       StructureEnd::FileEnds},
      {"the directory past the end", [&](std::string& f) { put_le(f, 4, size + 8, 4); },
       StructureEnd::FileEnds},
      {"a field of a type with no size",
       [&](std::string& f) { put_le(f, entry_of(f, TIFFTAG_STRIPBYTECOUNTS) + 2, 99, 2); },
       StructureEnd::Whole},
      {"a field of more values than bytes",
       [&](std::string& f) { put_le(f, entry_of(f, TIFFTAG_STRIPOFFSETS) + 4, size + 1, 4); },
       StructureEnd::Whole},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = whole;
    c.change(bytes);
    FileWindow file(write("changed.tif", bytes));
    EXPECT_EQ(walk_tiff(file).end, c.end);
  }
}

// A page as libtiff reads its directory, in strips of 8 rows.
TiffLayout page(std::uint16_t photometric, std::uint16_t samples, std::uint16_t bits,
                std::uint32_t width = 64, std::uint32_t height = 48) {
  TiffLayout l;
  l.width = width;
  l.height = height;
  l.photometric = photometric;
  l.samples = samples;
  l.bits = bits;
  l.block_width = width;
  l.block_height = 8;
  l.row_bytes = (std::uint64_t{width} * samples * bits + 7) / 8;
  l.block_bytes = l.row_bytes * l.block_height;
  return l;
}

TiffLayout tiled(TiffLayout l, std::uint32_t side) {
  l.tiled = true;
  l.block_width = l.block_height = side;
  l.row_bytes = (std::uint64_t{side} * l.samples * l.bits + 7) / 8;
  l.block_bytes = l.row_bytes * side;
  return l;
}

template <class Change>
TiffLayout with(TiffLayout l, Change change) {
  change(l);
  return l;
}

// One decision for each page: which reader takes it (GDAL for many bands, unmarked extra
// samples, wide and typed samples and nodata, on pages stored unturned), or the refusal's
// kind; and whether
// its windows come out of libvips as the stream gives it, which only a page that libvips
// reads can do (a tiled page past libvips' limits is read through libtiff, so its windows
// are not libvips' to read).
TEST(TiffDecision, EachPageHasOneReaderAndWindowsOnlyWhereLibvipsReadsItAlike) {
  using R = TiffReader;
  struct Case {
    const char* name;
    TiffLayout layout;
    std::optional<TiffReader> reader;  // none: refused
    std::optional<ErrorKind> refused;
    bool windows;
  };
  const TiffLayout rgb = page(PHOTOMETRIC_RGB, 3, 8);
  const auto separate = [](TiffLayout& l) { l.separate = true; };
  const auto alpha = [](TiffLayout& l) { l.extra_alpha = true; };
  const auto compression = [](std::uint16_t c) {
    return [c](TiffLayout& l) { l.compression = c; };
  };
  const std::vector<Case> cases = {
      {"RGB strips", rgb, R::Vips, {}, false},
      {"RGB tiles", tiled(rgb, 16), R::Vips, {}, true},
      {"16-bit grey tiles with alpha",
       with(tiled(page(PHOTOMETRIC_MINISBLACK, 2, 16), 32), alpha),
       R::Gdal,
       {},
       false},
      {"RGB with alpha", with(page(PHOTOMETRIC_RGB, 4, 8), alpha), R::Vips, {}, false},
      {"RGB tiles with alpha",
       with(tiled(page(PHOTOMETRIC_RGB, 4, 8), 16), alpha),
       R::Vips,
       {},
       true},
      {"RGB with an unmarked extra sample", page(PHOTOMETRIC_RGB, 4, 8), R::Gdal, {}, false},
      {"turned RGB with an unmarked extra sample",
       with(page(PHOTOMETRIC_RGB, 4, 8), [](TiffLayout& l) { l.orientation = 6; }),
       R::Samples,
       {},
       false},
      {"five bands", page(PHOTOMETRIC_MINISBLACK, 5, 16), R::Gdal, {}, false},
      {"8-bit RGB with a nodata value",
       with(rgb, [](TiffLayout& l) { l.gdal_only = true; }),
       R::Gdal,
       {},
       false},
      {"16-bit RGB", page(PHOTOMETRIC_RGB, 3, 16), R::Gdal, {}, false},
      {"turned 16-bit RGB",
       with(page(PHOTOMETRIC_RGB, 3, 16), [](TiffLayout& l) { l.orientation = 3; }),
       R::Vips,
       {},
       false},
      {"turned tiles",
       with(tiled(rgb, 16), [](TiffLayout& l) { l.orientation = 6; }),
       R::Vips,
       {},
       false},
      {"palette tiles", tiled(page(PHOTOMETRIC_PALETTE, 1, 8), 16), R::Vips, {}, false},
      {"1-bit grey", page(PHOTOMETRIC_MINISBLACK, 1, 1), R::Vips, {}, false},
      {"CMYK strips", page(PHOTOMETRIC_SEPARATED, 4, 8), R::Vips, {}, false},
      {"YCbCr in JPEG tiles",
       with(tiled(rgb, 16),
            [](TiffLayout& l) {
              l.photometric = PHOTOMETRIC_YCBCR;
              l.compression = COMPRESSION_JPEG;
            }),
       R::Vips,
       {},
       true},
      {"strips of separate planes", with(rgb, separate), R::Vips, {}, false},
      {"tiles of separate planes", with(tiled(rgb, 16), separate), R::Samples, {}, false},
      {"12-bit RGB", page(PHOTOMETRIC_RGB, 3, 12), R::Samples, {}, false},
      {"tiles wider than libvips takes", tiled(rgb, 10016), R::Samples, {}, false},
      {"tiled, 10 million pixels wide",
       tiled(page(PHOTOMETRIC_RGB, 3, 8, 10'000'000, 16), 256),
       R::Samples,
       {},
       false},
      {"YCbCr without JPEG",
       with(page(PHOTOMETRIC_YCBCR, 3, 8), compression(COMPRESSION_LZW)),
       R::Rgba,
       {},
       false},
      {"old-style JPEG",
       with(page(PHOTOMETRIC_YCBCR, 3, 8), compression(COMPRESSION_OJPEG)),
       R::Rgba,
       {},
       false},
      {"old-style JPEG of CMYK",
       with(page(PHOTOMETRIC_SEPARATED, 4, 8), compression(COMPRESSION_OJPEG)),
       {},
       ErrorKind::Unsupported,
       false},
      {"CMYK tiles of separate planes",
       with(tiled(page(PHOTOMETRIC_SEPARATED, 4, 8), 16), separate),
       {},
       ErrorKind::Unsupported,
       false},
      {"float samples",
       with(page(PHOTOMETRIC_MINISBLACK, 1, 32),
            [](TiffLayout& l) { l.sample_format = SAMPLEFORMAT_IEEEFP; }),
       R::Gdal,
       {},
       false},
      {"turned float samples",
       with(page(PHOTOMETRIC_MINISBLACK, 1, 32),
            [](TiffLayout& l) {
              l.sample_format = SAMPLEFORMAT_IEEEFP;
              l.orientation = 8;
            }),
       {},
       ErrorKind::Unsupported,
       false},
      {"32-bit samples", page(PHOTOMETRIC_MINISBLACK, 1, 32), R::Gdal, {}, false},
      {"no bits", page(PHOTOMETRIC_MINISBLACK, 1, 0), {}, ErrorKind::Corrupt, false},
      {"RGB of two samples", page(PHOTOMETRIC_RGB, 2, 8), {}, ErrorKind::Corrupt, false},
      {"grey of three samples", page(PHOTOMETRIC_MINISBLACK, 3, 8), R::Gdal, {}, false},
      {"turned grey of three samples",
       with(page(PHOTOMETRIC_MINISBLACK, 3, 8), [](TiffLayout& l) { l.orientation = 2; }),
       {},
       ErrorKind::Unsupported,
       false},
      {"L*a*b*", page(PHOTOMETRIC_CIELAB, 3, 8), {}, ErrorKind::Unsupported, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<TiffReader> reader;
    EXPECT_EQ(refusal([&] { reader = tiff_reader(c.layout); }), c.refused);
    EXPECT_EQ(reader, c.reader);
    if (reader) {
      EXPECT_EQ(windows_read_alike(c.layout, *reader), c.windows);
    }
  }
}

using DecodeErrorsTest = Files;

// A decoder that fails on a file that became shorter after it was opened finds it cut:
// the walk sees the file as it is then, through the same descriptor.
TEST_F(DecodeErrorsTest, AFileThatBecomesShorterIsJudgedAsItIsNow) {
  const std::string whole = kPngStart + chunk("IDAT", std::string(100, 'x')) + chunk("IEND", "");
  const fs::path path = write("shrinking.png", whole);
  FileWindow file(path);
  EXPECT_EQ(walk_png(file).end, StructureEnd::Whole);
  EXPECT_FALSE(ends_early(file, "png"));
  fs::resize_file(path, whole.size() / 2);
  EXPECT_TRUE(ends_early(file, "png"));
  try {
    fail_decode(file, "png", "");
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::Truncated);
    EXPECT_EQ(e.english(), "png data stops early: the decoder gave no reason");
  }
}

}  // namespace
}  // namespace chromvale::pictures::detail
