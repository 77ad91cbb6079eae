// SPDX-License-Identifier: MIT
// Reading the features of a GeoJSON, GeoPackage or shapefile as regions. Every feature of
// the first layer becomes one region, in the layer's order: its polygons (a multipolygon's
// parts each an outer ring with its holes), its id (the FID, or the id field's value) and
// its other fields. A geometry GEOS finds invalid is refused with the spot GEOS names, or
// with --make-valid repaired by OGR's MakeValid, keeping only what is areal.
#include <ogrsf_frmts.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include "gdal_common.h"
#include "geodata.h"
#include "polygon.h"
#include "set_builder.h"
#include "texts.h"

namespace chromvale::regions::detail {
namespace {

// Enough for any trial's plots, as for a regions file of our own.
constexpr std::size_t kMaxFeatures = std::size_t{1} << 18;

constexpr std::string_view kMadeValid = "made_valid";

struct GeometryDeleter {
  void operator()(OGRGeometry* g) const { OGRGeometryFactory::destroyGeometry(g); }
};
using GeometryPtr = std::unique_ptr<OGRGeometry, GeometryDeleter>;

// A real number's shortest text that reads back as the same double.
std::string real_text(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", value);
  for (int digits = 1; digits < 17; ++digits) {
    char shorter[32];
    std::snprintf(shorter, sizeof shorter, "%.*g", digits, value);
    if (std::strtod(shorter, nullptr) == value) return shorter;
  }
  return text;
}

FieldValue field_value(const OGRFeature& feature, int i) {
  if (!feature.IsFieldSetAndNotNull(i)) return {};
  const OGRFieldDefn* defn = feature.GetFieldDefnRef(i);
  switch (defn->GetType()) {
    case OFTInteger:
      if (defn->GetSubType() == OFSTBoolean) {
        return {FieldValue::Kind::Boolean, feature.GetFieldAsInteger(i) != 0 ? "true" : "false"};
      }
      return {FieldValue::Kind::Integer, std::to_string(feature.GetFieldAsInteger(i))};
    case OFTInteger64:
      return {FieldValue::Kind::Integer, std::to_string(feature.GetFieldAsInteger64(i))};
    case OFTReal:
      return {FieldValue::Kind::Number, real_text(feature.GetFieldAsDouble(i))};
    default:
      return {FieldValue::Kind::Text, feature.GetFieldAsString(i)};
  }
}

// The polygons of an areal geometry, a repaired one's collection included; lines and
// points that a repair leaves of a degenerate part are dropped.
void collect_polygons(const OGRGeometry& geometry, std::vector<const OGRPolygon*>& out) {
  const OGRwkbGeometryType type = wkbFlatten(geometry.getGeometryType());
  if (type == wkbPolygon) {
    out.push_back(geometry.toPolygon());
  } else if (type == wkbMultiPolygon || type == wkbGeometryCollection) {
    for (const OGRGeometry* part : *geometry.toGeometryCollection()) collect_polygons(*part, out);
  }
}

Ring ring_of(const OGRLinearRing& ring) {
  Ring points;
  points.reserve(static_cast<std::size_t>(ring.getNumPoints()));
  for (int i = 0; i < ring.getNumPoints(); ++i) points.push_back({ring.getX(i), ring.getY(i)});
  return points;
}

struct Shape {
  std::vector<Ring> rings;
  Parts parts;
};

Shape shape_of(const std::vector<const OGRPolygon*>& polygons) {
  Shape shape;
  for (const OGRPolygon* polygon : polygons) {
    if (polygon->IsEmpty()) continue;
    shape.parts.push_back(shape.rings.size());
    shape.rings.push_back(ring_of(*polygon->getExteriorRing()));
    for (int k = 0; k < polygon->getNumInteriorRings(); ++k) {
      shape.rings.push_back(ring_of(*polygon->getInteriorRing(k)));
    }
  }
  return shape;
}

class LayerReader {
 public:
  LayerReader(OGRLayer& layer, const std::string& name, const GeodataOptions& options)
      : layer_(layer), options_(options), builder_(kMaxFeatures) {
    if (!options.id_field.empty()) {
      id_index_ = layer.GetLayerDefn()->GetFieldIndex(options.id_field.c_str());
      if (id_index_ < 0) {
        fail_about(Option{"id_field"}, MessageId::NoIdField, name, options.id_field, field_list());
      }
    }
  }

  void read_all() {
    layer_.ResetReading();
    while (const std::unique_ptr<OGRFeature> feature{layer_.GetNextFeature()}) add(*feature);
  }

  SetBuilder& builder() { return builder_; }

 private:
  std::string field_list() const {
    const OGRFeatureDefn* defn = layer_.GetLayerDefn();
    std::string list;
    for (int i = 0; i < defn->GetFieldCount(); ++i) {
      if (!list.empty()) list += ", ";
      list += defn->GetFieldDefn(i)->GetNameRef();
    }
    return list.empty() ? std::string("none") : list;
  }

  std::string id_of(const OGRFeature& feature) const {
    if (id_index_ >= 0) return feature.GetFieldAsString(id_index_);
    return std::to_string(feature.GetFID());
  }

  Fields fields_of(const OGRFeature& feature, bool made_valid) const {
    Fields fields;
    for (int i = 0; i < feature.GetFieldCount(); ++i) {
      if (i == id_index_) continue;
      fields.emplace_back(feature.GetFieldDefnRef(i)->GetNameRef(), field_value(feature, i));
    }
    if (options_.make_valid) {
      fields.emplace_back(kMadeValid,
                          FieldValue{FieldValue::Kind::Boolean, made_valid ? "true" : "false"});
    }
    return fields;
  }

  // The feature's geometry as polygons, made valid when it is not and the options say so.
  Shape polygons(const OGRGeometry* geometry, const Message& name, bool& made_valid) const {
    if (geometry == nullptr || geometry->IsEmpty()) return {};
    const OGRwkbGeometryType type = wkbFlatten(geometry->getGeometryType());
    GeometryPtr linear;
    if (type == wkbCurvePolygon || type == wkbMultiSurface) {
      linear.reset(geometry->getLinearGeometry());
      geometry = linear.get();
    } else if (type != wkbPolygon && type != wkbMultiPolygon) {
      fail(MessageId::NotPolygon, name, OGRGeometryTypeToName(geometry->getGeometryType()));
    }
    const GdalMessages messages;
    if (geometry->IsValid()) {
      std::vector<const OGRPolygon*> parts;
      collect_polygons(*geometry, parts);
      return shape_of(parts);
    }
    if (!options_.make_valid) {
      fail_about(Option{"make_valid", true}, MessageId::InvalidGeometry, name, messages.last());
    }
    const GeometryPtr repaired(geometry->MakeValid());
    std::vector<const OGRPolygon*> parts;
    if (repaired) collect_polygons(*repaired, parts);
    if (parts.empty()) fail(MessageId::RepairFailed, name);
    made_valid = true;
    return shape_of(parts);
  }

  void add(OGRFeature& feature) {
    std::string id = id_of(feature);
    const Message name = region_named(id);
    bool made_valid = false;
    Shape shape = polygons(feature.GetGeometryRef(), name, made_valid);
    const Fields fields = fields_of(feature, made_valid);
    if (options_.pixel_coordinates) {
      builder_.add_polygon(std::move(id), std::move(shape.rings), fields, name, shape.parts);
    } else {
      builder_.add_map_polygon(std::move(id), std::move(shape.rings), std::move(shape.parts),
                               fields);
    }
  }

  OGRLayer& layer_;
  const GeodataOptions& options_;
  SetBuilder builder_;
  int id_index_ = -1;
};

}  // namespace

RegionSet read_geodata(const std::string& gdal_path, const std::string& name,
                       const GeodataOptions& options, const std::optional<std::string>& crs_wkt,
                       bool keep_source) {
  const GdalMessages messages;
  const Dataset dataset = open_vector(gdal_path);
  if (!dataset) fail(MessageId::GeodataUnreadable, name, messages.last());
  OGRLayer* layer = dataset->GetLayerCount() > 0 ? dataset->GetLayer(0) : nullptr;
  if (layer == nullptr) fail(MessageId::NoLayer, name);
  LayerReader reader(*layer, name, options);
  reader.read_all();
  SetBuilder& builder = reader.builder();
  if (!options.pixel_coordinates) {
    if (crs_wkt) {
      const std::string wkt =
          crs_wkt->empty() ? std::string() : crs_wkt_of(crs_from_wkt(*crs_wkt, name));
      builder.set_map(wkt, wkt.empty() ? std::string() : crs_name_of(crs_from_wkt(wkt, name)));
    } else if (const OGRSpatialReference* crs = layer->GetSpatialRef()) {
      builder.set_map(crs_wkt_of(*crs), crs_name_of(*crs));
    } else {
      builder.set_map({}, {});
    }
  }
  if (keep_source) builder.set_features({gdal_path, layer->GetName()});
  if (options.make_valid) builder.set_marks_repairs();
  return builder.finish();
}

}  // namespace chromvale::regions::detail

namespace chromvale::regions {

RegionSet parse_geojson(std::string_view geojson, const std::string& crs_wkt,
                        const GeodataOptions& options) {
  // GDAL reads the text where it lies, as a file of its memory file system named for this
  // call alone, so that threads loading at once do not meet.
  static std::atomic<unsigned long> serial{0};
  const std::string path = "/vsimem/chromvale-regions-" + std::to_string(++serial) + ".geojson";
  auto* bytes = reinterpret_cast<GByte*>(const_cast<char*>(geojson.data()));
  VSIFCloseL(VSIFileFromMemBuffer(path.c_str(), bytes, geojson.size(), FALSE));
  struct Unlink {
    const std::string& path;
    ~Unlink() { VSIUnlink(path.c_str()); }
  } const unlink{path};
  return detail::read_geodata(path, "GeoJSON", options, crs_wkt, false);
}

}  // namespace chromvale::regions
