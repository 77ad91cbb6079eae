// SPDX-License-Identifier: MIT
// The many-band reader against rasters that GDAL's own writer makes at test time
// (make_rasters.py): the samples as stored for every sample type, the bands' names from
// descriptions, wavelengths and colour interpretations, the 8-bit rows from the bands named
// R, G and B, alpha only where the file says alpha, validity from nodata values, NaN and
// mask bands, the caller's band names, a cloud-optimised GeoTIFF's windows, and the 8-bit
// RGB path left as it was.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "chromvale/picture_windows.h"
#include "chromvale/pictures.h"
#include "chromvale/samples.h"

namespace chromvale::pictures {
namespace {

namespace fs = std::filesystem;

struct Raster {
  std::string type;
  int bands = 0;
  int width = 0;
  int height = 0;
  std::vector<std::byte> raw;  // every band in turn, row by row, as stored
  std::vector<std::uint8_t> valid;

  [[nodiscard]] SamplePlane plane(int band, SampleType t) const {
    const int bytes = sample_bytes(t);
    return {.base = raw.data() + static_cast<std::ptrdiff_t>(band) * width * height * bytes,
            .type = t,
            .step = bytes,
            .stride = static_cast<std::ptrdiff_t>(width) * bytes,
            .width = width,
            .height = height};
  }
};

class Rasters {
 public:
  static const Rasters& get() {
    static const Rasters rasters;
    return rasters;
  }
  fs::path folder;
  std::map<std::string, Raster> made;
  std::string missing;  // why there are none

  [[nodiscard]] fs::path path(const std::string& name) const { return folder / (name + ".tif"); }
  [[nodiscard]] const Raster& at(const std::string& name) const { return made.at(name); }

 private:
  Rasters() {
    folder = fs::temp_directory_path() / ("chromvale-rasters-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const std::string command = std::string(CHROMVALE_PYTHON) + " " + CHROMVALE_RASTERS_SCRIPT +
                                " '" + folder.string() + "'";
    const int status = std::system(command.c_str());
    if (status != 0) {
      missing = WIFEXITED(status) && WEXITSTATUS(status) == 3
                    ? "GDAL's Python bindings are missing: install the Debian package "
                      "python3-gdal (bash scripts/setup.sh installs it)"
                    : "make_rasters.py failed";
      return;
    }
    std::ifstream manifest(folder / "manifest.txt");
    std::string line;
    while (std::getline(manifest, line)) {
      std::istringstream fields(line);
      std::string name;
      Raster r;
      fields >> name >> r.type >> r.bands >> r.width >> r.height;
      const auto read_all = [&](const std::string& suffix, auto& into) {
        std::ifstream in(folder / (name + suffix), std::ios::binary);
        if (!in) return;
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        into.resize(bytes.size());
        std::memcpy(into.data(), bytes.data(), bytes.size());
      };
      read_all(".raw", r.raw);
      read_all(".valid", r.valid);
      made.emplace(name, std::move(r));
    }
  }
  ~Rasters() {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
};

bool in_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && *ci != '\0' && std::string(ci) != "0" && std::string(ci) != "false";
}

#define NEED_RASTERS()                  \
  do {                                  \
    const Rasters& r = Rasters::get();  \
    if (!r.missing.empty()) {           \
      if (in_ci()) FAIL() << r.missing; \
      GTEST_SKIP() << r.missing;        \
    }                                   \
  } while (false)

// What a stream hands over, gathered: the Info, the 24-bit rows, the alpha bytes, every
// band's samples as doubles and the validity.
struct Read {
  Info info;
  std::vector<std::uint8_t> bgr;
  std::vector<std::uint8_t> alpha;
  std::vector<std::vector<double>> samples;  // per band, row by row
  std::vector<std::uint8_t> valid;
  bool any_alpha = false;
  bool any_validity = false;
};

Read read_all(const fs::path& path, ReadOptions options) {
  options.without_levels = true;
  Read out;
  stream(
      path,
      [&](const Info& info) {
        out.info = info;
        out.samples.assign(info.bands.size(), {});
      },
      [&](const Band& band) {
        const int w = band.rows.width;
        for (int y = 0; y < band.rows.height; ++y) {
          if (band.rows.base != nullptr) {
            out.bgr.insert(out.bgr.end(), band.rows.row(y), band.rows.row(y) + w * 3);
          }
          if (band.alpha != nullptr) {
            out.any_alpha = true;
            const std::uint8_t* a = band.alpha + band.alpha_stride * y;
            out.alpha.insert(out.alpha.end(), a, a + w);
          }
          if (!band.validity.all_valid()) {
            out.any_validity = true;
            const std::uint8_t* v = band.validity.row(y);
            for (int x = 0; x < w; ++x) out.valid.push_back(v[x] != 0 ? 1 : 0);
          } else {
            out.valid.insert(out.valid.end(), static_cast<std::size_t>(w), 1);
          }
          for (std::size_t b = 0; b < band.samples.size(); ++b) {
            std::vector<double> row(static_cast<std::size_t>(w));
            for (int x = 0; x < w; ++x)
              row[static_cast<std::size_t>(x)] = band.samples[b].value(x, y);
            out.samples[b].insert(out.samples[b].end(), row.begin(), row.end());
          }
        }
      },
      options);
  return out;
}

SampleType type_named(const std::string& name) {
  for (const SampleType t : {SampleType::U8, SampleType::I8, SampleType::U16, SampleType::I16,
                             SampleType::U32, SampleType::I32, SampleType::F32, SampleType::F64}) {
    if (sample_type_name(t) == name) return t;
  }
  throw std::invalid_argument(name);
}

std::vector<std::string> names_of(const Info& info) {
  std::vector<std::string> out;
  for (const BandInfo& b : info.bands) out.push_back(b.name);
  return out;
}

// Every band of every raster comes as stored, in its own type, NaN included.
TEST(ManyBandReader, SamplesAsStoredForEverySampleType) {
  NEED_RASTERS();
  const Rasters& rasters = Rasters::get();
  for (const auto& [name, raster] : rasters.made) {
    SCOPED_TRACE(name);
    const Read read = read_all(rasters.path(name), {.samples = true});
    const SampleType type = type_named(raster.type);
    ASSERT_EQ(read.info.bands.size(), static_cast<std::size_t>(raster.bands));
    EXPECT_EQ(read.info.width, raster.width);
    EXPECT_EQ(read.info.height, raster.height);
    for (int b = 0; b < raster.bands; ++b) {
      EXPECT_EQ(read.info.bands[static_cast<std::size_t>(b)].type, type);
      const SamplePlane want = raster.plane(b, type);
      const std::vector<double>& got = read.samples[static_cast<std::size_t>(b)];
      ASSERT_EQ(got.size(), static_cast<std::size_t>(raster.width) * raster.height);
      int wrong = 0;
      for (int y = 0; y < raster.height; ++y) {
        for (int x = 0; x < raster.width; ++x) {
          const double w = want.value(x, y);
          const double g = got[static_cast<std::size_t>(y) * raster.width + x];
          if (!(g == w || (std::isnan(g) && std::isnan(w)))) ++wrong;
        }
      }
      EXPECT_EQ(wrong, 0) << "band " << b;
    }
  }
}

struct Naming {
  std::string raster;
  std::vector<std::string> names;
  bool colour;
  std::string colour_space;
  bool alpha;
};

// Names from descriptions, wavelengths, colour interpretations, else bandK; alpha only
// where the file says alpha; levels only from R, G and B.
TEST(ManyBandReader, BandsAreNamedByWhatTheFileSays) {
  NEED_RASTERS();
  const std::vector<Naming> cases = {
      {"five-described", {"B", "G", "R", "N", "RE"}, true, "srgb", false},
      {"five-wavelengths", {"B", "G", "R", "N", "RE"}, true, "srgb", false},
      {"cog", {"B", "G", "R", "N", "RE"}, true, "srgb", false},
      {"five-plain", {"band1", "band2", "band3", "band4", "band5"}, false, "none", false},
      {"rgb-extra", {"R", "G", "B", "band4"}, true, "srgb", false},
      {"rgba", {"R", "G", "B", "alpha"}, true, "srgb", true},
      {"type-uint8", {"band1", "band2", "band3"}, false, "none", false},
      {"float-nan", {"band1", "band2"}, false, "none", false},
  };
  for (const Naming& c : cases) {
    SCOPED_TRACE(c.raster);
    const Info info = read_all(Rasters::get().path(c.raster), {}).info;
    EXPECT_EQ(names_of(info), c.names);
    EXPECT_EQ(info.has_colour, c.colour);
    EXPECT_EQ(info.colour_space, c.colour_space);
    EXPECT_EQ(info.has_alpha, c.alpha);
  }
}

// The 24-bit rows of a many-band picture are its R, G and B bands by the documented rule.
TEST(ManyBandReader, LevelsComeFromTheBandsNamedRGB) {
  NEED_RASTERS();
  const Rasters& rasters = Rasters::get();
  for (const std::string name : {"five-described", "cog"}) {
    SCOPED_TRACE(name);
    const Raster& raster = rasters.at(name);
    const Read read = read_all(rasters.path(name), {});
    EXPECT_TRUE(read.info.scaled_levels);
    ASSERT_EQ(read.bgr.size(), static_cast<std::size_t>(raster.width) * raster.height * 3);
    const SamplePlane blue = raster.plane(0, SampleType::U16);
    const SamplePlane green = raster.plane(1, SampleType::U16);
    const SamplePlane red = raster.plane(2, SampleType::U16);
    int wrong = 0;
    for (int y = 0; y < raster.height; ++y) {
      for (int x = 0; x < raster.width; ++x) {
        const std::uint8_t* p = &read.bgr[(static_cast<std::size_t>(y) * raster.width + x) * 3];
        const auto level = [&](const SamplePlane& s) {
          return scale16(static_cast<std::uint32_t>(s.value(x, y)));
        };
        if (p[0] != level(blue) || p[1] != level(green) || p[2] != level(red)) ++wrong;
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

// An RGB camera's NIR band (an unmarked extra sample) is no alpha: a NIR of 0 drops no
// pixel, and the rows are the RGB file's; marked as alpha, it is alpha.
TEST(ManyBandReader, AlphaOnlyWhereTheFileSaysAlpha) {
  NEED_RASTERS();
  const Rasters& rasters = Rasters::get();
  const Read rgb = read_all(rasters.path("rgb"), {});
  const Read extra = read_all(rasters.path("rgb-extra"), {.alpha = true});
  const Read rgba = read_all(rasters.path("rgba"), {.alpha = true});
  EXPECT_EQ(extra.bgr, rgb.bgr);
  EXPECT_EQ(rgba.bgr, rgb.bgr);
  EXPECT_FALSE(extra.info.has_alpha);
  EXPECT_FALSE(extra.any_alpha);
  ASSERT_TRUE(rgba.any_alpha);
  const Raster& raw = rasters.at("rgba");
  const auto* fourth = reinterpret_cast<const std::uint8_t*>(raw.raw.data()) +
                       std::size_t{3} * raw.width * raw.height;
  EXPECT_EQ(rgba.alpha, std::vector<std::uint8_t>(fourth, fourth + raw.width * raw.height));
}

// Validity: a mask band where there is one, else no data where every band lacks a value.
TEST(ManyBandReader, ValidityFromNodataNanAndMasks) {
  NEED_RASTERS();
  const Rasters& rasters = Rasters::get();
  for (const std::string name :
       {"rgb-nodata", "float-nan", "nodata-one-band", "mask-inside", "mask-beside"}) {
    SCOPED_TRACE(name);
    const Read read = read_all(rasters.path(name), {.validity = true});
    EXPECT_TRUE(read.info.has_nodata);
    EXPECT_EQ(read.valid, rasters.at(name).valid);
  }
  const Read plain = read_all(rasters.path("rgb-plain"), {.validity = true});
  EXPECT_FALSE(plain.info.has_nodata);
  EXPECT_FALSE(plain.any_validity);
  // The nodata value is each band's, in the Info (a GeoTIFF's one value for all of them).
  const Info info = read_all(rasters.path("nodata-one-band"), {}).info;
  ASSERT_EQ(info.bands.size(), 2U);
  EXPECT_EQ(info.bands[0].nodata, -9999.0);
  EXPECT_EQ(info.bands[1].nodata, -9999.0);
}

// An 8-bit RGB GeoTIFF that GDAL reads for its nodata value gives the pixels the same file
// gives without it, on the 8-bit path.
TEST(ManyBandReader, NodataTiffKeepsTheEightBitPixels) {
  NEED_RASTERS();
  const Rasters& rasters = Rasters::get();
  const Read with = read_all(rasters.path("rgb-nodata"), {});
  const Read without = read_all(rasters.path("rgb-plain"), {});
  EXPECT_FALSE(with.info.scaled_levels);
  EXPECT_EQ(with.info.colour_space, without.info.colour_space);
  EXPECT_EQ(with.bgr, without.bgr);
}

// --bands names the bands other than alpha in the file's order; another count is refused.
TEST(ManyBandReader, CallersBandNames) {
  NEED_RASTERS();
  const Rasters& rasters = Rasters::get();
  const Read named =
      read_all(rasters.path("five-plain"), {.band_names = {"B", "G", "R", "N", "RE"}});
  EXPECT_EQ(names_of(named.info), (std::vector<std::string>{"B", "G", "R", "N", "RE"}));
  EXPECT_TRUE(named.info.has_colour);
  EXPECT_EQ(named.bgr, read_all(rasters.path("five-described"), {}).bgr);
  const Read rgba = read_all(rasters.path("rgba"), {.band_names = {"R", "G", "B"}});
  EXPECT_EQ(names_of(rgba.info), (std::vector<std::string>{"R", "G", "B", "alpha"}));
  for (const auto& [name, given] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"five-plain", {"R", "G", "B"}}, {"rgb", {"B", "G", "R", "N"}}}) {
    SCOPED_TRACE(name);
    try {
      read_all(rasters.path(name), {.band_names = given});
      ADD_FAILURE() << "not refused";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::Unsupported);
      EXPECT_NE(std::string(e.english()).find("band names were given"), std::string::npos);
    }
  }
}

// A picture without R, G and B has nothing to hold as 24-bit rows: read(), and stream()
// unless asked for such pictures, refuse it by name before any pixel is decoded.
TEST(ManyBandReader, PictureWithoutColourIsRefusedByNameUnlessAsked) {
  NEED_RASTERS();
  const fs::path path = Rasters::get().path("five-plain");
  const auto refused = [](const auto& read_it) {
    try {
      read_it();
      ADD_FAILURE() << "not refused";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::Unsupported);
      EXPECT_NE(std::string(e.english()).find("band1, band2, band3, band4, band5"),
                std::string::npos);
    }
  };
  Image24 picture;
  refused([&] { read(path, picture); });
  bool seen = false;
  refused([&] {
    stream(
        path, [&](const Info&) { seen = true; }, [](const Band&) {});
  });
  EXPECT_FALSE(seen);
}

// A tiled GeoTIFF's windows, read in any order, are the stream's rows.
TEST(ManyBandReader, WindowsOfACloudOptimisedGeoTiff) {
  NEED_RASTERS();
  const fs::path path = Rasters::get().path("cog");
  const Layout l = layout(path);
  ASSERT_TRUE(l.random_access());
  EXPECT_EQ(l.tile_width, 128);
  const Read whole = read_all(path, {});
  const int width = whole.info.width;
  for (const auto [x0, y0, x1, y1] : std::vector<std::array<int, 4>>{
           {100, 130, 230, 290}, {0, 0, 260, 300}, {255, 299, 260, 300}}) {
    std::vector<std::uint8_t> got;
    read_window(path, x0, y0, x1, y1, [&](const Band& band) {
      for (int y = 0; y < band.rows.height; ++y) {
        got.insert(got.end(), band.rows.row(y), band.rows.row(y) + band.rows.row_bytes());
      }
    });
    std::vector<std::uint8_t> want;
    for (int y = y0; y < y1; ++y) {
      const auto at = whole.bgr.begin() + (static_cast<std::ptrdiff_t>(y) * width + x0) * 3;
      want.insert(want.end(), at, at + (x1 - x0) * 3);
    }
    EXPECT_EQ(got, want) << x0 << "," << y0;
  }
}

}  // namespace
}  // namespace chromvale::pictures
