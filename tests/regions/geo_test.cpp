// SPDX-License-Identifier: MIT
// Regions in map coordinates: GeoJSON read into a set that must be placed, placed by a
// geotransform into the same pixels as the polygons drawn in pixels by hand, areas in the
// map's units, the refusals of the reader and of the placement; and the Scanner within a
// window giving exactly the whole picture's spans that fall in it.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "chromvale/regions.h"
#include "scan_helpers.h"

namespace {

using chromvale::regions::GeodataOptions;
using chromvale::regions::Georeference;
using chromvale::regions::PixelWindow;
using chromvale::regions::RegionSet;
using chromvale::regions::Scanner;
using chromvale::regions::Span;

// Wraps hand-written region items in a regions document with base directory "." and a picture
// reader that ignores its arguments, so these tests build pixel regions without reading any
// picture.
RegionSet pixels_json(const std::string& items) {
  return chromvale::regions::parse_regions(
      "{\"regions\": [" + items + "]}", ".",
      [](const std::filesystem::path&, chromvale::regions::RasterRows&) {});
}

// Pastes properties and geometry in verbatim, so the text "null" yields a Feature whose geometry
// is JSON null, as the field test relies on.
std::string feature(const std::string& properties, const std::string& geometry) {
  return R"({"type": "Feature", "properties": )" + properties + R"(, "geometry": )" + geometry +
         "}";
}

std::string collection(const std::vector<std::string>& features) {
  std::string out = R"({"type": "FeatureCollection", "features": [)";
  // The separator goes before every item but the first, so one feature gives no comma and an empty
  // list gives "[]".
  for (std::size_t i = 0; i < features.size(); ++i) out += (i ? ", " : "") + features[i];
  return out + "]}";
}

struct MapPoint {
  double x, y;
};

// A quadrilateral as GeoJSON, and the same corners in pixels by a geotransform's inverse.
std::string polygon_json(const std::vector<MapPoint>& ring) {
  std::string out = R"({"type": "Polygon", "coordinates": [[)";
  // Running to ring.size() inclusive repeats the first corner at the end (i % size wraps to 0),
  // closing the ring as GeoJSON polygons are written: four corners give five positions.
  for (std::size_t i = 0; i <= ring.size(); ++i) {
    const MapPoint p = ring[i % ring.size()];
    out += (i ? ", [" : "[") + std::to_string(p.x) + ", " + std::to_string(p.y) + "]";
  }
  return out + "]]}";
}

const GeodataOptions kMap{};

TEST(GeoRegions, PlacedPolygonsHoldThePixelsOfTheSamePolygonsInPixels) {
  // A north-up geotransform and a rotated, sheared one; the map points are pixel points
  // taken through the forward transform, so placing must give the pixels back.
  const std::vector<std::array<double, 6>> transforms = {{500000, 0.5, 0, 5000000, 0, -0.5},
                                                         {1000, 0.8, 0.3, 2000, 0.25, -0.7}};
  // A fixed seed makes the jitter, and so every polygon, the same on each run.
  std::mt19937 rng(4);
  std::uniform_real_distribution<double> jitter(-3, 3);
  for (const auto& t : transforms) {
    std::vector<std::string> features;
    std::string pixel_items;
    for (int k = 0; k < 8; ++k) {
      // Centres step 11 in x and 4 in y, so k = 7 gives (92, 58); with corner offsets of at most 9
      // or 10 plus jitter of 3, every corner stays inside the 120 x 90 picture, which the count
      // check below needs.
      const double cx = 15 + 11.0 * k;
      const double cy = 30 + 4.0 * k;
      std::vector<MapPoint> map;
      std::string ring;
      for (const auto& [dx, dy] :
           std::array<std::pair<double, double>, 4>{{{-8, -6}, {9, -7}, {8, 10}, {-7, 9}}}) {
        // Rounding to six decimals matches std::to_string's output, so the pixel ring written by
        // hand and the point sent through the transform carry the same numbers.
        const double px = std::round((cx + dx + jitter(rng)) * 1e6) / 1e6;
        const double py = std::round((cy + dy + jitter(rng)) * 1e6) / 1e6;
        // Forward geotransform: map x = t0 + px t1 + py t2, map y = t3 + px t4 + py t5; under the
        // north-up one, pixel (10, 20) goes to (500005, 4999990).
        map.push_back({t[0] + px * t[1] + py * t[2], t[3] + px * t[4] + py * t[5]});
        ring += (ring.empty() ? "[" : ", [") + std::to_string(px) + ", " + std::to_string(py) + "]";
      }
      features.push_back(feature("{}", polygon_json(map)));
      // Each hand-drawn polygon is one ring of the four corners, left open, in the same order as
      // the features, so index i names the same polygon in both sets.
      pixel_items += (k ? ", " : "") + std::string(R"({"polygon": [[)") + ring + "]]}";
    }
    const RegionSet map_set = chromvale::regions::parse_geojson(collection(features), "", kMap);
    // Read from GeoJSON without pixel_coordinates, the set is in map units and must be placed
    // before it can be scanned.
    ASSERT_TRUE(map_set.needs_placement());
    Georeference geo;
    geo.transform = t;
    const RegionSet placed = map_set.placed(&geo);
    ASSERT_FALSE(placed.needs_placement());
    const RegionSet by_hand = pixels_json(pixel_items);
    const regions_test::Coverage a = regions_test::scan(placed, 120, 90);
    const regions_test::Coverage b = regions_test::scan(by_hand, 120, 90);
    for (std::size_t i = 0; i < by_hand.size(); ++i) {
      EXPECT_EQ(a.inside[i], b.inside[i]) << "polygon " << i;
      EXPECT_GT(a.counts[i], 0);
      // The area in map units is the pixel area times the geotransform's determinant.
      const double det = std::abs(t[1] * t[5] - t[2] * t[4]);
      // The tolerance is relative, one part in a million of the placed area.
      EXPECT_NEAR(placed.area(i, 120, 90), by_hand.area(i, 120, 90) * det,
                  1e-6 * placed.area(i, 120, 90));
    }
  }
}

TEST(GeoRegions, AreasLeaveHolesOutAndFollowTheRegionsKind) {
  const RegionSet set = pixels_json(
      R"({"polygon": [[[0, 0], [10, 0], [10, 10], [0, 10]], [[2, 2], [4, 2], [4, 4], [2, 4]]]},
         {"rect": [1, 1, 4, 3]})");
  // The 10 x 10 square less its 2 x 2 hole gives 100 - 4 = 96; the rect from (1, 1) to (4, 3)
  // gives 3 x 2 = 6.
  EXPECT_DOUBLE_EQ(set.area(0, 50, 50), 96);
  EXPECT_DOUBLE_EQ(set.area(1, 50, 50), 6);
  const RegionSet tiles = chromvale::regions::picture_grid(3, 2);
  EXPECT_DOUBLE_EQ(tiles.area(0, 10, 7), 3 * 3);  // columns 0..3, rows 0..3
}

TEST(GeoRegions, FieldsIdsAndCrsComeFromTheFeatures) {
  const std::string text = collection(
      {feature(R"({"plot": "A-1", "rep": 2, "dose": 0.25, "ok": true})",
               R"({"type": "Polygon", "coordinates": [[[0, 0], [4, 0], [4, 4], [0, 0]]]})"),
       feature(R"({"plot": "A-2", "rep": null, "dose": 1.5, "ok": false})", "null")});
  // Naming "plot" as the id field takes it as each region's id and leaves it out of the field
  // names, which keep the remaining properties in their order.
  const RegionSet set = chromvale::regions::parse_geojson(text, "", {.id_field = "plot"});
  ASSERT_EQ(set.size(), 2u);
  EXPECT_EQ(set.region(0).id, "A-1");
  EXPECT_EQ(set.field_names(), (std::vector<std::string>{"rep", "dose", "ok"}));
  using K = chromvale::regions::FieldValue::Kind;
  EXPECT_EQ(set.region(0).fields[0].kind, K::Integer);
  // A number's text is kept as written in the properties.
  EXPECT_EQ(set.region(0).fields[1].text, "0.25");
  // A JSON null property becomes a Missing field, not an error.
  EXPECT_EQ(set.region(1).fields[0].kind, K::Missing);
  EXPECT_TRUE(set.region(1).rings.empty());  // no geometry: an empty region
  // No CRS text was passed to the reader, and the features name none.
  EXPECT_TRUE(set.crs_wkt().empty());
  // Without a georeference a set that names no CRS is in pixels already.
  const RegionSet placed = set.placed(nullptr);
  // Rows 0 to 3 of the triangle hold 4, 3, 2 and 1 centres, those on the diagonal included.
  EXPECT_EQ(placed.total_pixels(0, 10, 10), 10);
  // The region read from a null geometry has no rings, so it covers no pixel.
  EXPECT_EQ(placed.total_pixels(1, 10, 10), 0);
}

TEST(GeoRegions, PlacementRefusesWhatItCannotPlace) {
  const std::string text = collection(
      {feature("{}", R"({"type": "Polygon", "coordinates": [[[9, 45], [9.001, 45], [9.001, 45.001],
                                                   [9, 45]]]})")});
  const std::string wgs84 =
      R"(GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563]],PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433],AUTHORITY["EPSG","4326"]])";
  // The square sits in degrees near 9 E, 45 N, and the reader is given a CRS, so placement needs a
  // georeference that can carry it into pixels.
  const RegionSet set = chromvale::regions::parse_geojson(text, wgs84, kMap);
  EXPECT_FALSE(set.crs_wkt().empty());
  struct Case {
    const char* name;
    const Georeference* geo;
    const char* words;
  };
  // Left at its defaults: whatever transform it holds, it names no CRS.
  Georeference no_crs;  // a geotransform with no CRS named
  Georeference flat;
  // With t1 t5 - t2 t4 = 0 the transform has no inverse, so map points cannot be turned back into
  // pixels.
  flat.transform = {0, 0, 0, 0, 0, 0};
  flat.crs_wkt = wgs84;
  for (const Case& c :
       {Case{"no georeference", nullptr, "no georeference"},
        Case{"no CRS", &no_crs, "names no CRS"}, Case{"flat", &flat, "cannot be inverted"}}) {
    try {
      (void)set.placed(c.geo);
      ADD_FAILURE() << c.name;
    } catch (const chromvale::regions::Error& e) {
      // Each refusal must carry its case's phrase in the English message, and what() must also
      // carry some text.
      EXPECT_NE(std::string(e.english()).find(c.words), std::string::npos) << e.english();
      EXPECT_FALSE(std::string(e.what()).empty());
    }
  }
  // An unplaced set cannot be scanned; the Scanner refuses it at construction.
  EXPECT_THROW(Scanner(set, 10, 10), std::logic_error);
}

TEST(GeoRegions, TheReaderRefusesByName) {
  // The edges (0, 0)-(10, 10) and (10, 0)-(0, 10) cross at (5, 5), which is why the message must
  // name "5 5".
  const std::string bow = R"({"type": "Polygon", "coordinates": [[[0, 0], [10, 10], [10, 0],
                                                                  [0, 10], [0, 0]]]})";
  struct Case {
    const char* name;
    std::string text;
    GeodataOptions options;
    std::vector<const char*> words;
  };
  const std::vector<Case> cases = {
      {"self-crossing",
       collection({feature(R"({"id": "bow"})", bow)}),
       {.id_field = "id"},
       {"'bow'", "Self-intersection", "5 5", "--make-valid"}},
      {"no such field",
       collection({feature(R"({"id": "bow"})", bow)}),
       {.id_field = "plot"},
       {"plot", "id"}},
      {"a point",
       collection({feature("{}", R"({"type": "Point", "coordinates": [1, 2]})")}),
       {},
       {"Point"}},
      {"not GeoJSON", "[1, 2, 3", {}, {"GeoJSON"}},
  };
  for (const Case& c : cases) {
    try {
      (void)chromvale::regions::parse_geojson(c.text, "", c.options);
      ADD_FAILURE() << c.name;
    } catch (const chromvale::regions::Error& e) {
      for (const char* word : c.words) {
        EXPECT_NE(std::string(e.english()).find(word), std::string::npos)
            << c.name << ": " << e.english();
      }
    }
  }
  // Repaired, the bow tie is its two triangles, and says so.
  const RegionSet repaired = chromvale::regions::parse_geojson(
      collection({feature(R"({"id": "bow"})", bow)}), "",
      {.id_field = "id", .make_valid = true, .pixel_coordinates = true});
  // Repair appends a made_valid field after the feature's own properties.
  EXPECT_EQ(repaired.field_names().back(), "made_valid");
  EXPECT_EQ(repaired.region(0).fields.back().text, "true");
  EXPECT_EQ(repaired.region(0).rings.size(), 2u);
  // The two triangles, (0, 0), (5, 5), (0, 10) and (10, 0), (10, 10), (5, 5), hold 25 each.
  EXPECT_DOUBLE_EQ(repaired.area(0, 20, 20), 50);
}

TEST(WindowScanner, GivesTheWholeScansSpansWithinTheWindow) {
  // The regions cover a hole, a rect running past the left and bottom edges, a grid and a triangle
  // over half the picture, so windows cut spans at every side.
  const RegionSet set = pixels_json(
      R"({"polygon": [[[3.5, 2.25], [40.75, 5], [37, 33.5], [1, 30]], [[10, 10], [20, 12], [15, 20]]]},
         {"rect": [20, 0, 55, 7]}, {"rect": [-5, 25, 8, 50]},
         {"grid": {"corners": [[30, 10], [58, 14], [55, 38], [27, 34]], "rows": 3, "cols": 4}},
         {"polygon": [[[0, 0], [60, 40], [0, 40]]]})");
  constexpr int kWidth = 60;
  constexpr int kHeight = 40;
  const regions_test::Coverage whole = regions_test::scan(set, kWidth, kHeight);
  // Windows are half-open [x0, x1) x [y0, y1); the last one holds only pixel (59, 39).
  for (const PixelWindow w :
       {PixelWindow{0, 0, 60, 40}, PixelWindow{16, 8, 32, 24}, PixelWindow{45, 0, 60, 17},
        PixelWindow{0, 30, 7, 40}, PixelWindow{59, 39, 60, 40}}) {
    Scanner scanner(set, kWidth, kHeight, w);
    std::vector<Span> spans;
    std::vector<std::vector<char>> inside(set.size(),
                                          std::vector<char>(std::size_t(kWidth) * kHeight, 0));
    for (int y = w.y0; y < w.y1; ++y) {
      scanner.row(y, spans);
      for (const Span& s : spans) {
        ASSERT_LE(w.x0, s.begin);
        ASSERT_LE(s.end, w.x1);
        for (int x = s.begin; x < s.end; ++x) inside[s.region][std::size_t(y) * kWidth + x] = 1;
      }
    }
    for (std::size_t i = 0; i < set.size(); ++i) {
      for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
          const std::size_t at = std::size_t(y) * kWidth + x;
          const bool in_window = x >= w.x0 && x < w.x1 && y >= w.y0 && y < w.y1;
          // A pixel outside the window must be given to no region, and one inside exactly as the
          // whole-picture scan gave it.
          ASSERT_EQ(inside[i][at], in_window ? whole.inside[i][at] : 0)
              << "region " << i << " pixel " << x << "," << y << " window " << w.x0 << "," << w.y0;
        }
      }
    }
    // The row just past the window's last is refused.
    EXPECT_THROW(scanner.row(w.y1, spans), std::out_of_range);
  }
}

}  // namespace
