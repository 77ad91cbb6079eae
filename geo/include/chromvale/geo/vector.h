// SPDX-License-Identifier: MIT
// GeoJSON, GeoPackage and shapefiles through OGR: the features of a file's first layer read
// in order, each with its fields and its areal geometry as polygons, and features written
// back into a new GeoPackage or GeoJSON with columns joined. Only those three drivers ever
// open a file here. Plain C++ values only: no GDAL type leaves this folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chromvale/geo/crs.h"

namespace chromvale::geo {

struct Point {
  double x = 0;
  double y = 0;
};
using Ring = std::vector<Point>;
// An outer ring and its holes.
struct Polygon {
  std::vector<Ring> rings;
};

// A field's value as text: a whole number's or real's shortest text that reads back the same,
// "true" or "false" for a Boolean field, the text itself for any other.
struct Value {
  enum class Kind { Missing, Text, Integer, Number, Boolean };
  Kind kind = Kind::Missing;
  std::string text;
};

struct LayerInfo {
  std::string name;
  std::vector<std::string> fields;  // the attribute fields, in the layer's order
  std::optional<Crs> crs;           // the layer's CRS, where it names one
};

struct Feature {
  std::int64_t fid = 0;
  std::vector<Value> values;  // one for each of LayerInfo::fields
  enum class Shape {
    Polygons,      // polygons holds the areal geometry (none for a feature without one)
    NotAreal,      // a point, a line...: why is the geometry type's name
    Invalid,       // invalid, not repaired: why is GEOS's words
    Unrepairable,  // invalid, and a repair left nothing areal
  };
  Shape shape = Shape::Polygons;
  std::vector<Polygon> polygons;
  bool repaired = false;  // the geometry was invalid and was made valid
  std::string why;
};

struct ReadFeatures {
  // Repair invalid geometries (OGR's MakeValid, with GEOS) instead of reporting them.
  bool make_valid = false;
};

// Reads the first layer of the file at path (or of a GeoJSON text): on_layer once, then
// on_feature for each feature in the layer's order; either may throw to stop. Throws
// Failure: Unreadable (GDAL's words) when no allowed driver opens it, NoLayer.
void read_features(const std::filesystem::path& path, const ReadFeatures& options,
                   const std::function<void(const LayerInfo&)>& on_layer,
                   const std::function<void(const Feature&)>& on_feature);
void read_geojson_text(std::string_view geojson, const ReadFeatures& options,
                       const std::function<void(const LayerInfo&)>& on_layer,
                       const std::function<void(const Feature&)>& on_feature);

// A column joined to the features written back, and one value of it (Null: an empty cell).
struct OutColumn {
  enum class Kind { Integer, Real, Text };
  std::string name;
  Kind kind = Kind::Text;
};
struct OutValue {
  enum class Kind { Null, Integer, Real, Text };
  Kind kind = Kind::Null;
  std::int64_t integer = 0;
  double real = 0;
  std::string text;
};

enum class FeatureFormat { GeoPackage, GeoJson };

// The name a source field takes in the new file, given the names taken before it.
using FieldNamer =
    std::function<std::string(const std::string& name, const std::vector<std::string>& taken)>;

// Copies a source layer's features into a new file made at `partial`, each with the joined
// columns after its own fields, in one transaction. finish() closes the file; the caller
// gives it its final name.
class FeatureCopy {
 public:
  // Reads the source layer whole (expected_features of them, else Failure Changed) and
  // makes the file. Throws Failure: Unreadable for the source, CannotWrite for the new file.
  FeatureCopy(const std::filesystem::path& source, const std::string& layer,
              std::size_t expected_features, const std::filesystem::path& partial,
              FeatureFormat format, std::vector<OutColumn> columns, const FieldNamer& name_field);
  FeatureCopy(const FeatureCopy&) = delete;
  FeatureCopy& operator=(const FeatureCopy&) = delete;
  ~FeatureCopy();

  // Source feature i, with the columns' values joined. Throws Failure (CannotWrite).
  void add(std::size_t feature, const std::vector<OutValue>& values);
  // Commits and closes the file. Throws Failure (CannotWrite).
  void finish();
  // Closes the file unfinished (the caller removes it).
  void abandon();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace chromvale::geo
