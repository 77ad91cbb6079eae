// SPDX-License-Identifier: MIT
// The features of a GeoJSON, GeoPackage or shapefile, as the GDAL room reads them, become
// regions: every feature of the first layer one region, in the layer's order, with its
// polygons, its id (the FID, or the id field's value) and its other fields. A geometry GEOS
// finds invalid is refused with the spot GEOS names, or with --make-valid repaired, keeping
// only what is areal.
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "chromvale/geo/failure.h"
#include "chromvale/geo/vector.h"
#include "geodata.h"
#include "polygon.h"
#include "set_builder.h"
#include "texts.h"

namespace chromvale::regions::detail {
namespace {

// Enough for any trial's plots, as for a regions file of our own.
constexpr std::size_t kMaxFeatures = std::size_t{1} << 18;

// The name of the field appended to every region when make_valid is on.
constexpr std::string_view kMadeValid = "made_valid";

// Every kind keeps the value's text as given; a missing value becomes a default FieldValue, and so
// does any kind outside the switch.
FieldValue field_value(const geo::Value& v) {
  switch (v.kind) {
    case geo::Value::Kind::Missing:
      return {};
    case geo::Value::Kind::Text:
      return {FieldValue::Kind::Text, v.text};
    case geo::Value::Kind::Integer:
      return {FieldValue::Kind::Integer, v.text};
    case geo::Value::Kind::Number:
      return {FieldValue::Kind::Number, v.text};
    case geo::Value::Kind::Boolean:
      return {FieldValue::Kind::Boolean, v.text};
  }
  return {};
}

// All polygons' rings in one list; parts holds the index of each polygon's first ring.
struct Shape {
  std::vector<Ring> rings;
  Parts parts;
};

// Two polygons, the first with an outer ring and one hole and the second with a single ring, give
// three rings and parts {0, 2}.
Shape shape_of(const std::vector<geo::Polygon>& polygons) {
  Shape shape;
  for (const geo::Polygon& polygon : polygons) {
    shape.parts.push_back(shape.rings.size());
    for (const geo::Ring& ring : polygon.rings) {
      Ring points;
      points.reserve(ring.size());
      for (const geo::Point& p : ring) points.push_back({p.x, p.y});
      shape.rings.push_back(std::move(points));
    }
  }
  return shape;
}

// Joins the layer's field names for the missing-id-field message, or gives "none" when the layer
// has no fields.
std::string field_list(const std::vector<std::string>& fields) {
  std::string list;
  for (const std::string& f : fields) {
    if (!list.empty()) list += ", ";
    list += f;
  }
  return list.empty() ? std::string("none") : list;
}

// layer must be called before any add, because add relies on id_index_ and layer_.fields, which
// layer sets.
class LayerReader {
 public:
  LayerReader(const std::string& name, const GeodataOptions& options)
      : name_(name), options_(options), builder_(kMaxFeatures) {}

  void layer(const geo::LayerInfo& info) {
    layer_ = info;
    if (!options_.id_field.empty()) {
      // No break, so if several fields share the name, the last of them is used.
      for (std::size_t i = 0; i < info.fields.size(); ++i) {
        if (info.fields[i] == options_.id_field) id_index_ = static_cast<int>(i);
      }
      if (id_index_ < 0) {
        fail_about(Option{"id_field"}, MessageId::NoIdField, name_, options_.id_field,
                   field_list(info.fields));
      }
    }
  }

  void add(const geo::Feature& feature) {
    // Uses the id field's text when one was chosen, otherwise the FID in decimal.
    std::string id = id_index_ >= 0 ? feature.values[static_cast<std::size_t>(id_index_)].text
                                    : std::to_string(feature.fid);
    const Message name = region_named(id);
    // The three failing shapes leave through fail, so none of them reaches the polygon code; an
    // invalid geometry's message points to the make_valid option.
    switch (feature.shape) {
      case geo::Feature::Shape::NotAreal:
        fail(MessageId::NotPolygon, name, feature.why);
      case geo::Feature::Shape::Invalid:
        fail_about(Option{"make_valid", true}, MessageId::InvalidGeometry, name, feature.why);
      case geo::Feature::Shape::Unrepairable:
        fail(MessageId::RepairFailed, name);
      case geo::Feature::Shape::Polygons:
        break;
    }
    Shape shape = shape_of(feature.polygons);
    const Fields fields = fields_of(feature);
    // Pixel regions are built at once; map regions are kept for later placement on a picture.
    if (options_.pixel_coordinates) {
      builder_.add_polygon(std::move(id), std::move(shape.rings), fields, name, shape.parts);
    } else {
      builder_.add_map_polygon(std::move(id), std::move(shape.rings), std::move(shape.parts),
                               fields);
    }
  }

  SetBuilder& builder() { return builder_; }
  const geo::LayerInfo& info() const { return layer_; }

 private:
  // Leaves out the id column, stops at whichever is shorter, the values or the layer's fields, and
  // with make_valid appends made_valid last, as "true" or "false".
  Fields fields_of(const geo::Feature& feature) const {
    Fields fields;
    for (std::size_t i = 0; i < feature.values.size() && i < layer_.fields.size(); ++i) {
      if (static_cast<int>(i) == id_index_) continue;
      fields.emplace_back(layer_.fields[i], field_value(feature.values[i]));
    }
    if (options_.make_valid) {
      fields.emplace_back(
          kMadeValid, FieldValue{FieldValue::Kind::Boolean, feature.repaired ? "true" : "false"});
    }
    return fields;
  }

  const std::string& name_;
  const GeodataOptions& options_;
  SetBuilder builder_;
  geo::LayerInfo layer_;
  int id_index_ = -1;
};

using ReadLayer =
    std::function<void(const geo::ReadFeatures&, const std::function<void(const geo::LayerInfo&)>&,
                       const std::function<void(const geo::Feature&)>&)>;

// crs_wkt, when given, overrides the layer's own CRS, and an empty text means no CRS; without it
// the layer's CRS is used, if it has one. source is remembered so that features can be written
// back.
RegionSet read_layer(const ReadLayer& read, const std::string& name, const GeodataOptions& options,
                     const std::optional<std::string>& crs_wkt,
                     const std::optional<std::filesystem::path>& source) {
  LayerReader reader(name, options);
  try {
    read(
        {.make_valid = options.make_valid}, [&](const geo::LayerInfo& info) { reader.layer(info); },
        [&](const geo::Feature& feature) { reader.add(feature); });
  } catch (const geo::Failure& failure) {
    // A missing layer has its own message; every other reading failure reports the reader's own
    // words.
    if (failure.problem() == geo::Problem::NoLayer) fail(MessageId::NoLayer, name);
    fail(MessageId::GeodataUnreadable, name, std::string(failure.what()));
  }
  SetBuilder& builder = reader.builder();
  if (!options.pixel_coordinates) {
    if (crs_wkt) {
      if (crs_wkt->empty()) {
        builder.set_map({}, {});
      } else {
        const geo::Crs crs = parse_crs_of(*crs_wkt, name);
        // Stores the WKT of the parsed CRS, and the name obtained by parsing that WKT again.
        builder.set_map(crs.wkt, parse_crs_of(crs.wkt, name).name);
      }
    } else if (const std::optional<geo::Crs>& crs = reader.info().crs) {
      builder.set_map(crs->wkt, crs->name);
    } else {
      builder.set_map({}, {});
    }
  }
  if (source) builder.set_features({*source, reader.info().name});
  if (options.make_valid) builder.set_marks_repairs();
  return builder.finish();
}

}  // namespace

// Turns a geo failure into BadCrs, naming what supplied the text.
geo::Crs parse_crs_of(const std::string& wkt, const std::string& what) {
  try {
    return geo::parse_crs(wkt);
  } catch (const geo::Failure& failure) {
    fail(MessageId::BadCrs, what, std::string(failure.what()));
  }
}

RegionSet read_geodata(const std::filesystem::path& path, const std::string& name,
                       const GeodataOptions& options) {
  // Binds the path, so read_layer can treat files and GeoJSON text the same way.
  const auto read = [&](const geo::ReadFeatures& o, const auto& on_layer, const auto& on_feature) {
    geo::read_features(path, o, on_layer, on_feature);
  };
  return read_layer(read, name, options, std::nullopt, path);
}

}  // namespace chromvale::regions::detail

namespace chromvale::regions {

// crs_wkt is always passed on, so the text's own CRS is never used; an empty crs_wkt gives no CRS.
// There is no source file to write back to, and messages call the input "GeoJSON".
RegionSet parse_geojson(std::string_view geojson, const std::string& crs_wkt,
                        const GeodataOptions& options) {
  const auto read = [&](const geo::ReadFeatures& o, const auto& on_layer, const auto& on_feature) {
    geo::read_geojson_text(geojson, o, on_layer, on_feature);
  };
  return detail::read_layer(read, "GeoJSON", options, crs_wkt, std::nullopt);
}

}  // namespace chromvale::regions
