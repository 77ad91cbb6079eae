// SPDX-License-Identifier: MIT
// The regions file: the files it refuses (each with the kind of error and a word of the
// message that tells the reader what to fix), and what it reads from good ones: ids,
// fields, shapes, masks and label pictures through a reader that holds them in memory.
// Also the shorthands, and reading from a file on disk.
#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "chromvale/regions.h"
#include "scan_helpers.h"
#include "temp_folder.h"

namespace {

namespace cr = chromvale::regions;
using chromvale::ErrorKind;

// The pictures every case may name, under the folder "plots".
regions_test::FakePictures pictures() {
  regions_test::FakePictures p;
  p.add_grey("plots/m.png", 4, {0, 9, 9, 0, 0, 0, 0, 0, 1, 1, 1, 1});
  p.add_grey("plots/big.png", 5, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  p.add_grey("plots/labels.png", 4, {0, 2, 2, 7, 0, 2, 7, 7, 0, 0, 0, 2});
  p.add("plots/colour.png", {2, 1, {5, 5, 5, 1, 2, 3}});
  return p;
}

// Mask and label names in the JSON are resolved against the folder "plots", which is why the error
// messages below quote paths such as plots/missing.png. The caller's FakePictures is passed in so
// a test can inspect what was asked for.
cr::RegionSet parse(const std::string& json, regions_test::FakePictures& p) {
  return cr::parse_regions(json, "plots", p.reader());
}

// Builds a fresh set of pictures for each call, so the record of requested paths never carries
// over from one case to the next.
cr::RegionSet parse(const std::string& json) {
  regions_test::FakePictures p = pictures();
  return parse(json, p);
}

// Wraps a single item in the top-level object, giving a file with exactly one region item.
std::string one(const std::string& item) {
  return "{\"regions\": [" + item + "]}";
}

struct BadFile {
  const char* name;
  std::string json;
  ErrorKind kind;
  // Only has to occur somewhere in the English message, not match it whole.
  const char* words;  // in the English message
};

// Names the case in test listings.
void PrintTo(const BadFile& c, std::ostream* out) {
  *out << c.name;
}

class BadFiles : public testing::TestWithParam<BadFile> {};

// Any exception other than cr::Error escapes the try and fails the case through gtest's own
// handler. A parse that succeeds is reported by ADD_FAILURE rather than passing silently.
TEST_P(BadFiles, AreRefusedSayingWhy) {
  const BadFile& bad = GetParam();
  try {
    (void)parse(bad.json);
    ADD_FAILURE() << bad.json << " was read";
  } catch (const cr::Error& e) {
    EXPECT_EQ(e.kind(), bad.kind) << e.english();
    EXPECT_NE(std::string(e.english()).find(bad.words), std::string::npos) << e.english();
    // Each refusal must carry a Japanese message as well, and it may not simply repeat the English
    // one.
    EXPECT_FALSE(e.japanese().empty());
    EXPECT_NE(e.japanese(), e.english());
  }
}

// One ring, so the outer brackets make a list of rings. The second_ring case strips those brackets
// with substr to splice in a further ring.
const std::string kSquare = "[[[0, 0], [4, 0], [4, 4], [0, 4]]]";
const std::string kCorners = "\"corners\": [[0, 0], [4, 0], [4, 4], [0, 4]]";

// The settings follow the four corners, so a case only states rows, cols, inset or ids.
std::string grid(const std::string& settings) {
  return one("{\"grid\": {" + kCorners + ", " + settings + "}}");
}

// The words in each case are those the parser itself puts in the message. too_many_regions asks
// for 1000 × 1000 plots and is refused as TooLarge. The id in a crossing message comes from the
// item's place ('1') or from the grid cell ('1-1').
INSTANTIATE_TEST_SUITE_P(
    Table, BadFiles,
    testing::Values(
        // The file as a whole.
        BadFile{"empty", " \n", ErrorKind::Corrupt, "empty"},
        BadFile{"not_json", "{", ErrorKind::Corrupt, "not JSON"},
        BadFile{"not_json_where", "{\"regions\": [\n  {\"rect\": [0, 0, 1, 1]]\n]}",
                ErrorKind::Corrupt, "line 2, column 24"},
        BadFile{"top_is_array", "[1, 2]", ErrorKind::Corrupt, "no \"regions\" array"},
        BadFile{"regions_not_array", "{\"regions\": {}}", ErrorKind::Corrupt, "\"regions\""},
        BadFile{"too_deep", one(std::string(100, '[') + std::string(100, ']')), ErrorKind::Corrupt,
                "deeper than"},
        BadFile{"too_many_regions", grid("\"rows\": 1000, \"cols\": 1000"), ErrorKind::TooLarge,
                "more than"},
        // An item's kind and keys.
        BadFile{"item_not_object", one("1"), ErrorKind::Corrupt, "item #1 is not an object"},
        BadFile{"no_kind", one("{\"id\": \"a\"}"), ErrorKind::Corrupt, "no kind"},
        BadFile{"unknown_kind", one("{\"circle\": [1, 2, 3]}"), ErrorKind::Corrupt, "'circle'"},
        BadFile{"two_kinds", one("{\"rect\": [0, 0, 1, 1], \"polygon\": " + kSquare + "}"),
                ErrorKind::Corrupt, "two kinds"},
        BadFile{"unknown_key", one("{\"rect\": [0, 0, 1, 1], \"colour\": 1}"), ErrorKind::Corrupt,
                "unknown key 'colour'"},
        BadFile{"inside_without_mask", one("{\"rect\": [0, 0, 1, 1], \"inside\": \"zero\"}"),
                ErrorKind::Corrupt, "'inside'"},
        BadFile{"id_fraction", one("{\"rect\": [0, 0, 1, 1], \"id\": 1.5}"), ErrorKind::Corrupt,
                "the id"},
        BadFile{"id_boolean", one("{\"rect\": [0, 0, 1, 1], \"id\": true}"), ErrorKind::Corrupt,
                "the id"},
        BadFile{"fields_not_object", one("{\"rect\": [0, 0, 1, 1], \"fields\": [1]}"),
                ErrorKind::Corrupt, "fields"},
        BadFile{"field_array", one("{\"rect\": [0, 0, 1, 1], \"fields\": {\"a\": [1]}}"),
                ErrorKind::Corrupt, "field 'a'"},
        BadFile{"field_object", one("{\"rect\": [0, 0, 1, 1], \"fields\": {\"b\": {}}}"),
                ErrorKind::Corrupt, "field 'b'"},
        // Rects and polygons.
        BadFile{"rect_reversed", one("{\"rect\": [1, 0, 0, 1]}"), ErrorKind::Corrupt, "x0 <= x1"},
        BadFile{"rect_short", one("{\"rect\": [0, 0, 1]}"), ErrorKind::Corrupt, "[x0, y0, x1, y1]"},
        BadFile{"rect_text", one("{\"rect\": [0, 0, \"1\", 1]}"), ErrorKind::Corrupt, "the rect"},
        BadFile{"coordinate_far", one("{\"rect\": [0, 0, 3e8, 1]}"), ErrorKind::Corrupt,
                "coordinate 3e8"},
        // The parser itself refuses a number beyond the range of a double.
        BadFile{"coordinate_beyond_double", one("{\"rect\": [0, 0, 1e999, 1]}"), ErrorKind::Corrupt,
                "line 1, column 34: number overflow parsing '1e999'"},
        BadFile{"polygon_empty", one("{\"polygon\": []}"), ErrorKind::Corrupt, "list of rings"},
        BadFile{"polygon_point_short", one("{\"polygon\": [[[0, 0], [1]]]}"), ErrorKind::Corrupt,
                "list of rings"},
        BadFile{"polygon_two_points", one("{\"polygon\": [[[0, 0], [1, 1]]]}"), ErrorKind::Corrupt,
                "fewer than three"},
        BadFile{"polygon_repeats", one("{\"polygon\": [[[0, 0], [0, 0], [1, 1], [0, 0]]]}"),
                ErrorKind::Corrupt, "fewer than three"},
        BadFile{"bow_tie",
                one("{\"id\": \"bow\", \"polygon\": [[[0, 0], [4, 0], [0, 4], [4, 4]]]}"),
                ErrorKind::Corrupt, "ring 1 of region 'bow' crosses or touches itself"},
        BadFile{"pinched", one("{\"polygon\": [[[0, 0], [4, 0], [2, 2], [4, 4], [0, 4], [2, 2]]]}"),
                ErrorKind::Corrupt, "region '1' crosses"},
        BadFile{"folds_back", one("{\"polygon\": [[[0, 0], [4, 0], [4, 4], [2, 0]]]}"),
                ErrorKind::Corrupt, "crosses or touches"},
        BadFile{"no_area", one("{\"polygon\": [[[0, 0], [2, 0], [4, 0]]]}"), ErrorKind::Corrupt,
                "crosses or touches"},
        BadFile{"second_ring",
                one("{\"polygon\": [" + kSquare.substr(1, kSquare.size() - 2) +
                    ", [[1, 1], [3, 3], [3, 1], [1, 3]]]}"),
                ErrorKind::Corrupt, "ring 2"},
        // Grids.
        BadFile{"grid_not_object", one("{\"grid\": [1]}"), ErrorKind::Corrupt, "the grid"},
        BadFile{"grid_zero_rows", grid("\"rows\": 0, \"cols\": 2"), ErrorKind::Corrupt,
                "rows and cols"},
        BadFile{"grid_fraction_cols", grid("\"rows\": 2, \"cols\": 2.5"), ErrorKind::Corrupt,
                "rows and cols"},
        BadFile{"grid_negative_cols", grid("\"rows\": 2, \"cols\": -2"), ErrorKind::Corrupt,
                "rows and cols"},
        BadFile{"grid_no_rows", grid("\"cols\": 2"), ErrorKind::Corrupt, "rows and cols"},
        BadFile{"grid_three_corners",
                one("{\"grid\": {\"corners\": [[0, 0], [4, 0], [4, 4]], \"rows\": 1, \"cols\": "
                    "1}}"),
                ErrorKind::Corrupt, "corners"},
        BadFile{"grid_inset_half", grid("\"rows\": 2, \"cols\": 2, \"inset\": [0.5, 0]"),
                ErrorKind::Corrupt, "inset"},
        BadFile{"grid_inset_negative", grid("\"rows\": 2, \"cols\": 2, \"inset\": [0, -0.1]"),
                ErrorKind::Corrupt, "inset"},
        BadFile{"grid_ids_count", grid("\"rows\": 2, \"cols\": 2, \"ids\": [\"a\", \"b\", \"c\"]"),
                ErrorKind::Corrupt, "4 plots but 3 ids"},
        BadFile{"grid_ids_kind", grid("\"rows\": 1, \"cols\": 2, \"ids\": [\"a\", 0.5]"),
                ErrorKind::Corrupt, "the id"},
        BadFile{"grid_misspelt", grid("\"rows\": 2, \"colums\": 2"), ErrorKind::Corrupt,
                "'colums'"},
        BadFile{"grid_with_id",
                one("{\"id\": \"g\", \"grid\": {" + kCorners + ", \"rows\": 1, \"cols\": 1}}"),
                ErrorKind::Corrupt, "\"ids\""},
        BadFile{"grid_twisted",
                one("{\"grid\": {\"corners\": [[0, 0], [4, 0], [0, 4], [4, 4]], \"rows\": 1, "
                    "\"cols\": 1}}"),
                ErrorKind::Corrupt, "region '1-1' crosses"},
        // Masks and label pictures.
        BadFile{"mask_not_text", one("{\"mask\": 3}"), ErrorKind::Corrupt, "file name"},
        BadFile{"mask_empty_name", one("{\"mask\": \"\"}"), ErrorKind::Corrupt, "file name"},
        BadFile{"mask_inside", one("{\"mask\": \"m.png\", \"inside\": \"maybe\"}"),
                ErrorKind::Corrupt, "inside"},
        BadFile{"mask_missing", one("{\"mask\": \"missing.png\"}"), ErrorKind::Open,
                "cannot read the mask plots/missing.png: no such file"},
        BadFile{"labels_missing", one("{\"labels\": \"gone.png\"}"), ErrorKind::Open,
                "cannot read the label picture plots/gone.png"},
        BadFile{"labels_with_id", one("{\"labels\": \"labels.png\", \"id\": 3}"),
                ErrorKind::Corrupt, "by their values"},
        BadFile{"labels_in_colour", one("{\"labels\": \"colour.png\"}"), ErrorKind::Unsupported,
                "not one band: pixel (1, 0) has blue 1, green 2, red 3"},
        BadFile{"rasters_of_two_sizes",
                "{\"regions\": [{\"mask\": \"m.png\"}, {\"mask\": \"big.png\"}]}",
                ErrorKind::Corrupt, "share one size"}),
    [](const testing::TestParamInfo<BadFile>& case_info) {
      return std::string(case_info.param.name);
    });

// Collects the ids in the set's own order, which is the order the items and their expansions were
// read.
std::vector<std::string> ids(const cr::RegionSet& set) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < set.size(); ++i) out.push_back(set.region(i).id);
  return out;
}

// An item without an id takes its 1-based place in the file. A grid expands to "row-col" ids in
// row-major order. Numeric ids such as 7 and 12 become their text.
TEST(GoodFiles, IdsGivenOrByPlace) {
  const cr::RegionSet set = parse(
      "{\"regions\": [{\"rect\": [0, 0, 1, 1], \"id\": \"A\"}, {\"rect\": [0, 0, 1, 1]},"
      " {\"grid\": {" +
      kCorners + ", \"rows\": 2, \"cols\": 2}}, {\"polygon\": " + kSquare +
      ", \"id\": 7}, {\"rect\": [0, 0, 1, 1]},"
      " {\"grid\": {" +
      kCorners + ", \"rows\": 1, \"cols\": 2, \"ids\": [\"west\", 12]}}]}");
  // The rect after the first grid is the file's fifth item, whatever the grid made.
  EXPECT_EQ(ids(set), (std::vector<std::string>{"A", "2", "1-1", "1-2", "2-1", "2-2", "7", "5",
                                                "west", "12"}));
}

// field_names is the union of every region's keys in first-seen order, with "n" counted once. Each
// value keeps its source text, so 12.50 and 1e3 are not reformatted.
TEST(GoodFiles, FieldsKeepTheirOrderKindAndLiteral) {
  const cr::RegionSet set = parse(
      "{\"regions\": [{\"rect\": [0, 0, 1, 1], \"fields\": {\"plot\": \"N-3\", \"area\": 12.50,"
      " \"n\": -4}}, {\"rect\": [0, 0, 1, 1], \"fields\": {\"dry\": true, \"n\": 1e3,"
      " \"note\": null}}]}");
  EXPECT_EQ(set.field_names(), (std::vector<std::string>{"plot", "area", "n", "dry", "note"}));
  using K = cr::FieldValue::Kind;
  struct Expected {
    std::size_t region, field;
    K kind;
    const char* text;
  };
  // A key absent from a region, like "dry" in region 0, and an explicit null both read as Missing
  // with empty text.
  for (const Expected& e : {Expected{0, 0, K::Text, "N-3"}, Expected{0, 1, K::Number, "12.50"},
                            Expected{0, 2, K::Integer, "-4"}, Expected{0, 3, K::Missing, ""},
                            Expected{0, 4, K::Missing, ""}, Expected{1, 0, K::Missing, ""},
                            Expected{1, 2, K::Number, "1e3"}, Expected{1, 3, K::Boolean, "true"},
                            Expected{1, 4, K::Missing, ""}}) {
    // at() would throw if a region held fewer values than field_names. This implies every region
    // carries one slot per name, in that order.
    const cr::FieldValue& v = set.region(e.region).fields.at(e.field);
    EXPECT_EQ(v.kind, e.kind) << e.region << "/" << e.field;
    EXPECT_EQ(v.text, e.text) << e.region << "/" << e.field;
  }
}

// Six regions in all: the rect, the polygon, and four grid cells.
TEST(GoodFiles, ShapesAndRings) {
  const cr::RegionSet set = parse(
      "{\"regions\": [{\"rect\": [1, 2, 5, 4]},"
      " {\"polygon\": [[[0, 0], [6, 0], [6, 6], [0, 6], [0, 0]], [[2, 2], [2, 4], [4, 4]]]},"
      " {\"grid\": {\"corners\": [[0, 0], [10, 0], [10, 20], [0, 20]], \"rows\": 2, \"cols\": 2,"
      " \"inset\": [0.25, 0]}, \"fields\": {\"trial\": 4}}]}");
  ASSERT_EQ(set.size(), 6u);
  // Converts one ring's Points to pairs so whole rings compare with EXPECT_EQ.
  const auto ring = [&](std::size_t i, std::size_t k) {
    std::vector<std::pair<double, double>> out;
    for (const cr::Point& p : set.region(i).rings.at(k)) out.emplace_back(p.x, p.y);
    return out;
  };
  using P = std::vector<std::pair<double, double>>;
  // A rect is stored as a polygon whose corners run (x0, y0), (x1, y0), (x1, y1), (x0, y1).
  EXPECT_EQ(set.region(0).shape, cr::Shape::Polygon);
  EXPECT_EQ(ring(0, 0), (P{{1, 2}, {5, 2}, {5, 4}, {1, 4}}));
  // The 4 × 2 rect holds 8 centres: x 1.5 to 4.5 by y 2.5 and 3.5.
  EXPECT_EQ(set.total_pixels(0, 10, 10), 8);
  ASSERT_EQ(set.region(1).rings.size(), 2u);
  EXPECT_EQ(ring(1, 0), (P{{0, 0}, {6, 0}, {6, 6}, {0, 6}}));  // the closing point dropped
  // 36 less the triangular hole, which holds one centre, (2.5, 3.5): (2.5, 2.5) and
  // (3.5, 3.5) lie on its diagonal, where the hole's row leaves off.
  EXPECT_EQ(set.total_pixels(1, 10, 10), 36 - 1);
  // Plot (2, 1): u in [0.25, 0.75] / 2 of 10 pixels, v in [1, 2] / 2 of 20.
  EXPECT_EQ(ring(4, 0), (P{{1.25, 10}, {3.75, 10}, {3.75, 20}, {1.25, 20}}));
  // Each grid cell is a polygon and gets a copy of the grid item's fields, so "trial" reads "4" on
  // all four.
  for (std::size_t i = 2; i < 6; ++i) {
    EXPECT_EQ(set.region(i).shape, cr::Shape::Polygon);
    EXPECT_EQ(set.region(i).fields.at(0).text, "4");
  }
}

// In m.png, read as 4 × 3, six pixels are nonzero (the 9s and the last row's 1s) and six are zero.
TEST(GoodFiles, MasksByWhatIsInside) {
  regions_test::FakePictures p = pictures();
  const cr::RegionSet set = parse(
      "{\"regions\": [{\"mask\": \"m.png\"}, {\"mask\": \"m.png\", \"inside\": \"zero\", \"id\":"
      " \"rest\"}, {\"mask\": \"m.png\", \"inside\": \"nonzero\"}]}",
      p);
  // Every mask item asks the reader again, even for the same file: three items give three
  // requests, each with the folder-joined path.
  EXPECT_EQ(p.asked, (std::vector<std::string>{"plots/m.png", "plots/m.png", "plots/m.png"}));
  EXPECT_EQ(ids(set), (std::vector<std::string>{"1", "rest", "3"}));
  EXPECT_EQ(set.region(0).shape, cr::Shape::Raster);
  EXPECT_EQ(set.total_pixels(0, 4, 3), 6);
  EXPECT_EQ(set.total_pixels(1, 4, 3), 6);
  const regions_test::Coverage c = regions_test::scan(set, 4, 3);
  EXPECT_EQ(c.inside[0], (std::vector<char>{0, 1, 1, 0, 0, 0, 0, 0, 1, 1, 1, 1}));
  EXPECT_EQ(c.inside[1], (std::vector<char>{1, 0, 0, 1, 1, 1, 1, 1, 0, 0, 0, 0}));
  // Without "inside", a mask behaves as "nonzero".
  EXPECT_EQ(c.inside[2], c.inside[0]);
  // A raster region fits only a picture of its own size. misfit explains the first mismatch in
  // both languages and returns nothing when every raster fits.
  EXPECT_FALSE(set.misfit(4, 3));
  const std::optional<chromvale::Message> misfit = set.misfit(800, 600);
  ASSERT_TRUE(misfit);
  EXPECT_EQ(misfit->english, "the mask plots/m.png is 4 × 3 pixels, the picture 800 × 600");
  EXPECT_NE(misfit->japanese.find("800 × 600"), std::string::npos);
}

// labels.png holds the values 2 (four pixels) and 7 (three pixels); zero pixels belong to no
// region. Each nonzero value becomes a region whose id is that value, following the rect, whose id
// "1" comes from its place.
TEST(GoodFiles, LabelsOneRegionForEachValue) {
  const cr::RegionSet set = parse(
      "{\"regions\": [{\"rect\": [0, 0, 1, 1]}, {\"labels\": \"labels.png\", \"fields\":"
      " {\"from\": \"labels\"}}]}");
  EXPECT_EQ(ids(set), (std::vector<std::string>{"1", "2", "7"}));
  EXPECT_EQ(set.total_pixels(1, 4, 3), 4);
  EXPECT_EQ(set.total_pixels(2, 4, 3), 3);
  // The labels item's fields are copied to each region it makes.
  EXPECT_EQ(set.region(2).fields.at(0).text, "labels");
  const regions_test::Coverage c = regions_test::scan(set, 4, 3);
  EXPECT_EQ(c.inside[1], (std::vector<char>{0, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(c.inside[2], (std::vector<char>{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 0, 0}));
  const std::optional<chromvale::Message> misfit = set.misfit(4, 4);
  ASSERT_TRUE(misfit);
  EXPECT_EQ(misfit->english,
            "the label picture plots/labels.png is 4 × 3 pixels, the picture 4 × 4");
}

// A rect of no width or no height is an empty region (a row of zero counts), not an error;
// its neighbours keep their places and ids.
TEST(GoodFiles, RectsOfNoWidthOrHeightAreEmptyRegions) {
  // Three degenerate rects: zero width, zero height, and both. Each still takes its place in the
  // id numbering, so the fourth item keeps id "a" at index 3.
  const cr::RegionSet set = parse(
      "{\"regions\": [{\"rect\": [2, 1, 2, 3]}, {\"rect\": [0, 1, 4, 1]},"
      " {\"rect\": [5, 5, 5, 5]}, {\"id\": \"a\", \"rect\": [0, 0, 2, 2]}]}");
  EXPECT_EQ(ids(set), (std::vector<std::string>{"1", "2", "3", "a"}));
  const regions_test::Coverage c = regions_test::scan(set, 4, 3);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(set.total_pixels(i, 4, 3), 0) << i;
    EXPECT_EQ(set.area(i, 4, 3), 0.0) << i;
    EXPECT_EQ(c.counts[i], 0) << i;
  }
  EXPECT_EQ(set.total_pixels(3, 4, 3), 4);
  // The same rule holds for the crop shorthand: x0 equal to x1 gives zero pixels, not an error.
  const cr::RegionSet flat_crop = cr::crop_region(1, 0, 1, 5);
  EXPECT_EQ(flat_crop.total_pixels(0, 4, 4), 0);
}

TEST(GoodFiles, ANumberOfRegionsWithoutRasters) {
  // Only the "regions" array is checked at the top level; the extra "note" key is accepted.
  const cr::RegionSet empty = parse("{\"regions\": [], \"note\": \"for later\"}");
  EXPECT_TRUE(empty.empty());
  // With no raster regions, nothing can misfit a picture of any size.
  EXPECT_FALSE(empty.misfit(3, 3));
}

TEST(Shorthands, CropGridAndMask) {
  // Centres on the left and top edges count, those on the right and bottom do not. x 3.5 and y 2.5
  // are therefore left out.
  const cr::RegionSet crop = cr::crop_region(0.5, 0.5, 3.5, 2.5);
  ASSERT_EQ(crop.size(), 1u);
  EXPECT_EQ(crop.region(0).id, "crop");
  EXPECT_EQ(crop.total_pixels(0, 1, 1), 6);  // centres x 0.5, 1.5, 2.5 by y 0.5, 1.5
  EXPECT_THROW(cr::crop_region(3, 0, 1, 1), cr::Error);
  EXPECT_THROW(cr::crop_region(0, 0, 1e9, 1), cr::Error);
  // Zero columns, zero rows and 1025 columns are all refused.
  for (const auto& [cols, rows] : {std::pair{0, 1}, std::pair{1, 0}, std::pair{1025, 1}}) {
    EXPECT_THROW(cr::picture_grid(cols, rows), cr::Error) << cols << "x" << rows;
  }
  regions_test::FakePictures p = pictures();
  // The shorthand path is not joined to any folder, and the region is named "mask". Zero inside
  // gives the same 6 pixels as the zero side of m.png above.
  const cr::RegionSet mask = cr::mask_region("plots/m.png", cr::MaskInside::Zero, p.reader());
  EXPECT_EQ(mask.region(0).id, "mask");
  EXPECT_EQ(mask.total_pixels(0, 4, 3), 6);
  try {
    (void)cr::mask_region("none.png", cr::MaskInside::Nonzero, p.reader());
    ADD_FAILURE() << "an unreadable mask was read";
  } catch (const cr::Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::Open);
    EXPECT_EQ(e.english(), "cannot read the mask none.png: no such file");
  }
}

// A reader that breaks the order it promised is refused, whatever it does after.
TEST(RasterReaders, ThatMisbehaveAreRefused) {
  // A RasterReader must call size before any row, then row for each y from 0 upward in order; each
  // way of breaking that order maps to its own error kind.
  struct Case {
    const char* name;
    cr::RasterReader reader;
    ErrorKind kind;
  };
  // One buffer serves as the row data in every case.
  const std::uint8_t row[6] = {1, 1, 1, 0, 0, 0};
  const std::vector<Case> cases = {
      {"no size", [](const auto&, cr::RasterRows&) {}, ErrorKind::Corrupt},
      {"zero width", [](const auto&, cr::RasterRows& r) { r.size(0, 3); }, ErrorKind::Corrupt},
      {"rows missing",
       [&](const auto&, cr::RasterRows& r) {
         r.size(2, 2);
         r.row(0, row);
       },
       ErrorKind::Truncated},
      {"row skipped",
       [&](const auto&, cr::RasterRows& r) {
         // Row 1 arrives first. That alone is refused as Io, even though row 0 follows and the
         // picture ends up complete.
         r.size(2, 2);
         r.row(1, row);
         r.row(0, row);
       },
       ErrorKind::Io},
      {"row before size", [&](const auto&, cr::RasterRows& r) { r.row(0, row); }, ErrorKind::Io},
  };
  // Every reader must make mask_region throw cr::Error of the expected kind; a successful read is
  // a failure.
  for (const Case& c : cases) {
    try {
      (void)cr::mask_region("m.png", cr::MaskInside::Nonzero, c.reader);
      ADD_FAILURE() << c.name << ": read";
    } catch (const cr::Error& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.name << ": " << e.english();
    }
  }
}

TEST(RegionsFiles, ReadFromDiskWithPathsBesideTheFile) {
  // The JSON and the mask sit in the same temporary folder, and the mask is registered under that
  // folder's path. This shows that mask names in a file on disk resolve beside the file.
  const TempFolder folder("chromvale-regions");
  const std::filesystem::path file = folder.path() / "plots.json";
  std::ofstream(file) << "{\"regions\": [{\"mask\": \"m.png\", \"id\": \"field\"}]}";
  regions_test::FakePictures p;
  // A 2 × 2 mask with three nonzero pixels, hence 3 under the default nonzero rule.
  p.add_grey(folder.path() / "m.png", 2, {0, 1, 1, 1});
  const cr::RegionSet set = cr::read_regions(file, p.reader());
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(set.region(0).id, "field");
  EXPECT_EQ(set.total_pixels(0, 2, 2), 3);
  try {
    (void)cr::read_regions(folder.path() / "absent.json", p.reader());
    ADD_FAILURE() << "a missing file was read";
  } catch (const cr::Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::Open);
    // The Open error names the missing file.
    EXPECT_NE(std::string(e.english()).find("absent.json"), std::string::npos);
  }
}

TEST(ScannerRows, MustIncreaseWithinThePicture) {
  // The crop's centres lie in rows 0 and 1, so row 1 gives one span and row 3 gives none.
  const cr::RegionSet set = cr::crop_region(0, 0, 2, 2);
  cr::Scanner scanner(set, 4, 4);
  std::vector<cr::Span> spans;
  scanner.row(1, spans);
  EXPECT_EQ(spans.size(), 1u);
  // Rows must strictly increase and stay below the height. Asking for row 1 again, or for row 4 of
  // a 4-row picture, throws out_of_range.
  EXPECT_THROW(scanner.row(1, spans), std::out_of_range);
  EXPECT_THROW(scanner.row(4, spans), std::out_of_range);
  // The scanner still works after those throws. The empty result shows that row replaces the spans
  // vector's contents instead of appending to them.
  scanner.row(3, spans);
  EXPECT_TRUE(spans.empty());
}

}  // namespace
