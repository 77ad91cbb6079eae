// SPDX-License-Identifier: MIT
// The features of a GeoJSON, GeoPackage or shapefile through OGR, and features written
// back. A feature's geometry becomes polygons (a multipolygon's parts each an outer ring
// with its holes; curves made linear); a geometry GEOS finds invalid is reported with the
// spot GEOS names, or repaired by OGR's MakeValid, keeping only what is areal. Writing reads
// the source layer again into memory (a trial's plots are thousands of features, not
// millions) and writes the copy in one transaction.
#include "chromvale/geo/vector.h"

#include <ogrsf_frmts.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "chromvale/geo/failure.h"
#include "gdal_start.h"
#include "spatial_refs.h"

namespace chromvale::geo {
namespace {

// Frees the geometries this code owns, the linear and repaired copies, through OGR's own factory.
struct GeometryDeleter {
  void operator()(OGRGeometry* g) const { OGRGeometryFactory::destroyGeometry(g); }
};
using GeometryPtr = std::unique_ptr<OGRGeometry, GeometryDeleter>;

// Features from GetNextFeature and CreateFeature belong to the caller and are freed through
// DestroyFeature.
struct FeatureDeleter {
  void operator()(OGRFeature* f) const { OGRFeature::DestroyFeature(f); }
};
using FeaturePtr = std::unique_ptr<OGRFeature, FeatureDeleter>;

// Opens path for reading with only the drivers of regions files, so that no other format (a
// CSV, a database connection string) is ever tried on it; verbose, so that a file no driver
// takes says so in GDAL's words.
detail::Dataset open_vector(const std::string& path) {
  detail::start_gdal();
  // The driver list ends in nullptr, as GDALDataset::Open requires.
  static constexpr const char* kDrivers[] = {"GeoJSON", "GPKG", "ESRI Shapefile", nullptr};
  return detail::Dataset(GDALDataset::Open(
      path.c_str(), GDAL_OF_VECTOR | GDAL_OF_VERBOSE_ERROR | GDAL_OF_READONLY, kDrivers));
}

// A real number's shortest text that reads back as the same double.
std::string real_text(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", value);
  // Tries 1 to 16 significant digits and returns the first text that reads back as the same
  // double. 17 digits always read back, so that text is kept for the case where none does.
  // Example: 0.1 gives "0.10000000000000001" at 17 digits but "0.1" at 1.
  for (int digits = 1; digits < 17; ++digits) {
    char shorter[32];
    std::snprintf(shorter, sizeof shorter, "%.*g", digits, value);
    if (std::strtod(shorter, nullptr) == value) return shorter;
  }
  return text;
}

Value value_of(const OGRFeature& feature, int i) {
  // Unset and null fields both become an empty Value.
  if (!feature.IsFieldSetAndNotNull(i)) return {};
  const OGRFieldDefn* defn = feature.GetFieldDefnRef(i);
  switch (defn->GetType()) {
    case OFTInteger:
      // Booleans are OFTInteger fields of the OFSTBoolean subtype; any integer but 0 reads as
      // true.
      if (defn->GetSubType() == OFSTBoolean) {
        return {Value::Kind::Boolean, feature.GetFieldAsInteger(i) != 0 ? "true" : "false"};
      }
      return {Value::Kind::Integer, std::to_string(feature.GetFieldAsInteger(i))};
    case OFTInteger64:
      return {Value::Kind::Integer, std::to_string(feature.GetFieldAsInteger64(i))};
    case OFTReal:
      return {Value::Kind::Number, real_text(feature.GetFieldAsDouble(i))};
    default:
      // Every other field type, strings and dates among them, takes OGR's text form of the value.
      return {Value::Kind::Text, feature.GetFieldAsString(i)};
  }
}

// The polygons of an areal geometry, a repaired one's collection included; lines and points
// that a repair leaves of a degenerate part are dropped.
void collect_polygons(const OGRGeometry& geometry, std::vector<const OGRPolygon*>& out) {
  // wkbFlatten drops Z and M, so a 3D polygon goes the same way as a flat one. Collections recurse
  // into each part.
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
  // Keeps OGR's point order and the ring's closing point; Z values are left out.
  for (int i = 0; i < ring.getNumPoints(); ++i) points.push_back({ring.getX(i), ring.getY(i)});
  return points;
}

std::vector<Polygon> polygons_of(const OGRGeometry& geometry) {
  std::vector<const OGRPolygon*> parts;
  collect_polygons(geometry, parts);
  std::vector<Polygon> out;
  for (const OGRPolygon* polygon : parts) {
    // Empty polygons are skipped. Each kept Polygon has its exterior ring first, then its holes in
    // OGR's order.
    if (polygon->IsEmpty()) continue;
    Polygon p;
    p.rings.push_back(ring_of(*polygon->getExteriorRing()));
    for (int k = 0; k < polygon->getNumInteriorRings(); ++k) {
      p.rings.push_back(ring_of(*polygon->getInteriorRing(k)));
    }
    out.push_back(std::move(p));
  }
  return out;
}

// The feature's geometry as polygons, made valid when it is not and the options say so.
void shape_of(const OGRGeometry* geometry, const ReadFeatures& options, Feature& out) {
  // With no geometry, or an empty one, out keeps the shape and polygons the caller gave it.
  if (geometry == nullptr || geometry->IsEmpty()) return;
  const OGRwkbGeometryType type = wkbFlatten(geometry->getGeometryType());
  GeometryPtr linear;
  // Curved types are made of straight segments before the validity test. linear owns the copy
  // until return, and polygons_of copies its points out.
  if (type == wkbCurvePolygon || type == wkbMultiSurface) {
    linear.reset(geometry->getLinearGeometry());
    geometry = linear.get();
  } else if (type != wkbPolygon && type != wkbMultiPolygon) {
    out.shape = Feature::Shape::NotAreal;
    out.why = OGRGeometryTypeToName(geometry->getGeometryType());
    return;
  }
  const detail::GdalMessages messages;
  // An invalid geometry's reason reaches GDAL's messages during IsValid, so messages.last() holds
  // it for why.
  if (geometry->IsValid()) {
    out.polygons = polygons_of(*geometry);
    return;
  }
  if (!options.make_valid) {
    out.shape = Feature::Shape::Invalid;
    out.why = messages.last();
    return;
  }
  // MakeValid may return a null geometry or a collection mixing polygons with lines or points.
  // collect_polygons keeps only the polygons, and a result with none is Unrepairable.
  const GeometryPtr repaired(geometry->MakeValid());
  if (repaired) out.polygons = polygons_of(*repaired);
  if (out.polygons.empty()) {
    out.shape = Feature::Shape::Unrepairable;
    return;
  }
  out.repaired = true;
}

void read_layer(const std::string& gdal_path, const ReadFeatures& options,
                const std::function<void(const LayerInfo&)>& on_layer,
                const std::function<void(const Feature&)>& on_feature) {
  const detail::GdalMessages messages;
  const detail::Dataset dataset = open_vector(gdal_path);
  if (!dataset) throw Failure(Problem::Unreadable, messages.last());
  // Only the first layer of the file is read.
  OGRLayer* const layer = dataset->GetLayerCount() > 0 ? dataset->GetLayer(0) : nullptr;
  if (layer == nullptr) throw Failure(Problem::NoLayer, "the file has no layer");
  LayerInfo info;
  info.name = layer->GetName();
  const OGRFeatureDefn* defn = layer->GetLayerDefn();
  // Field names follow the layer definition's order, the same order as each Feature's values.
  for (int i = 0; i < defn->GetFieldCount(); ++i)
    info.fields.emplace_back(defn->GetFieldDefn(i)->GetNameRef());
  if (const OGRSpatialReference* crs = layer->GetSpatialRef())
    info.crs = detail::crs_of_spatial_ref(*crs);
  on_layer(info);
  // Starts reading at the first feature.
  layer->ResetReading();
  // Each OGR feature is freed at the end of its turn. out holds its own copies of the values and
  // points, so nothing in it refers to the freed feature.
  while (const FeaturePtr feature{layer->GetNextFeature()}) {
    Feature out;
    out.fid = feature->GetFID();
    for (int i = 0; i < feature->GetFieldCount(); ++i) out.values.push_back(value_of(*feature, i));
    shape_of(feature->GetGeometryRef(), options, out);
    on_feature(out);
  }
}

const char* driver_for(FeatureFormat format) {
  // Every format other than GeoPackage is written as GeoJSON.
  return format == FeatureFormat::GeoPackage ? "GPKG" : "GeoJSON";
}

OGRFieldType field_type(OutColumn::Kind kind) {
  switch (kind) {
    case OutColumn::Kind::Integer:
      // Integer columns are written as 64-bit integers.
      return OFTInteger64;
    case OutColumn::Kind::Real:
      return OFTReal;
    case OutColumn::Kind::Text:
      break;
  }
  return OFTString;
}

}  // namespace

void read_features(const std::filesystem::path& path, const ReadFeatures& options,
                   const std::function<void(const LayerInfo&)>& on_layer,
                   const std::function<void(const Feature&)>& on_feature) {
  read_layer(path.string(), options, on_layer, on_feature);
}

void read_geojson_text(std::string_view geojson, const ReadFeatures& options,
                       const std::function<void(const LayerInfo&)>& on_layer,
                       const std::function<void(const Feature&)>& on_feature) {
  detail::start_gdal();
  // GDAL reads the text where it lies, as a file of its memory file system named for this
  // call alone, so that threads loading at once do not meet.
  static std::atomic<unsigned long> serial{0};
  // serial is incremented atomically, so every call, on any thread, gets a name of its own.
  const std::string path = "/vsimem/chromvale-regions-" + std::to_string(++serial) + ".geojson";
  // FALSE leaves the bytes with the caller: GDAL reads geojson where it lies and never frees it.
  // The const_cast only meets the API's non-const parameter.
  auto* bytes = reinterpret_cast<GByte*>(const_cast<char*>(geojson.data()));
  // The handle is closed at once. The file stays in memory until unlinked.
  VSIFCloseL(VSIFileFromMemBuffer(path.c_str(), bytes, geojson.size(), FALSE));
  // Removes the memory file on leaving, also when read_layer or a callback throws.
  struct Unlink {
    const std::string& path;
    ~Unlink() { VSIUnlink(path.c_str()); }
  } const unlink{path};
  read_layer(path, options, on_layer, on_feature);
}

// features holds the whole source layer, indexed by add(). The output layer's fields are the
// source_fields copied fields first, then one for each of columns.
struct FeatureCopy::State {
  std::vector<FeaturePtr> features;
  std::vector<OutColumn> columns;
  detail::Dataset dataset;
  OGRLayer* layer = nullptr;
  int source_fields = 0;

  [[noreturn]] static void fail(const detail::GdalMessages& messages) {
    throw Failure(Problem::CannotWrite, messages.last());
  }
};

FeatureCopy::FeatureCopy(const std::filesystem::path& source, const std::string& layer_name,
                         std::size_t expected_features, const std::filesystem::path& partial,
                         FeatureFormat format, std::vector<OutColumn> columns,
                         const FieldNamer& name_field)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.columns = std::move(columns);
  detail::Dataset from;
  OGRLayer* in = nullptr;
  {
    // Scoped to the source's open and read, so the Failure below names GDAL's message of the read.
    const detail::GdalMessages messages;
    from = open_vector(source.string());
    in = from ? from->GetLayerByName(layer_name.c_str()) : nullptr;
    if (in == nullptr) throw Failure(Problem::Unreadable, messages.last());
    in->ResetReading();
    while (OGRFeature* feature = in->GetNextFeature()) s.features.emplace_back(feature);
  }
  // expected_features is the count the caller expects. If the source now has another count, for
  // example 1201 features where 1200 were expected, it throws Changed.
  if (s.features.size() != expected_features) throw Failure(Problem::Changed, "the file changed");
  OGRFeatureDefn& defn = *in->GetLayerDefn();
  const detail::GdalMessages messages;
  GDALDriver* const driver = GetGDALDriverManager()->GetDriverByName(driver_for(format));
  if (driver == nullptr) State::fail(messages);
  // Sizes of 0 and GDT_Unknown create a dataset for vectors only.
  s.dataset.reset(driver->Create(partial.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
  if (!s.dataset) State::fail(messages);
  const OGRSpatialReference* const crs = in->GetSpatialRef();
  // The layer is created with a clone of the source CRS, and the reference Clone took is released
  // after creation.
  OGRSpatialReference* const own_crs = crs != nullptr ? crs->Clone() : nullptr;
  s.layer = s.dataset->CreateLayer(layer_name.c_str(), own_crs, in->GetGeomType(), nullptr);
  if (own_crs != nullptr) own_crs->Release();
  if (s.layer == nullptr) State::fail(messages);
  // taken starts with the names of the output columns, and each chosen name joins it, so no source
  // field is renamed onto a column or onto another field.
  std::vector<std::string> taken;
  for (const OutColumn& c : s.columns) taken.push_back(c.name);
  s.source_fields = defn.GetFieldCount();
  for (int i = 0; i < s.source_fields; ++i) {
    // The copy keeps the source field's definition; only its name changes.
    OGRFieldDefn field(defn.GetFieldDefn(i));
    const std::string name = name_field(field.GetNameRef(), taken);
    taken.push_back(name);
    field.SetName(name.c_str());
    if (s.layer->CreateField(&field) != OGRERR_NONE) State::fail(messages);
  }
  for (const OutColumn& c : s.columns) {
    OGRFieldDefn field(c.name.c_str(), field_type(c.kind));
    if (s.layer->CreateField(&field) != OGRERR_NONE) State::fail(messages);
  }
  // Every feature add() writes goes into this one transaction, committed by finish().
  if (s.layer->StartTransaction() != OGRERR_NONE) State::fail(messages);
}

FeatureCopy::~FeatureCopy() = default;

void FeatureCopy::add(std::size_t index, const std::vector<OutValue>& values) {
  State& s = *state_;
  // at() throws std::out_of_range for an index past the features read.
  const OGRFeature& source = *s.features.at(index);
  const FeaturePtr feature(OGRFeature::CreateFeature(s.layer->GetLayerDefn()));
  // SetGeometry copies the geometry, so the source feature keeps its own.
  if (const OGRGeometry* geometry = source.GetGeometryRef()) feature->SetGeometry(geometry);
  for (int i = 0; i < s.source_fields; ++i) {
    // Source fields keep their indexes in the output layer; unset and null ones stay unset.
    if (source.IsFieldSetAndNotNull(i)) feature->SetField(i, source.GetRawFieldRef(i));
  }
  // Values past the columns are ignored, and columns without a value stay unset.
  for (std::size_t c = 0; c < values.size() && c < s.columns.size(); ++c) {
    // Output column c follows the copied fields. With 5 source fields, column 0 is field 5.
    const int at = s.source_fields + static_cast<int>(c);
    const OutValue& v = values[c];
    switch (v.kind) {
      case OutValue::Kind::Null:
        feature->SetFieldNull(at);
        break;
      case OutValue::Kind::Integer:
        feature->SetField(at, static_cast<GIntBig>(v.integer));
        break;
      case OutValue::Kind::Real:
        feature->SetField(at, v.real);
        break;
      case OutValue::Kind::Text:
        feature->SetField(at, v.text.c_str());
        break;
    }
  }
  const detail::GdalMessages messages;
  if (s.layer->CreateFeature(feature.get()) != OGRERR_NONE) State::fail(messages);
}

void FeatureCopy::finish() {
  State& s = *state_;
  const detail::GdalMessages messages;
  // Commit, flush, then close. The last error is checked once the dataset is closed, so a failure
  // GDAL reports while closing is also thrown as CannotWrite.
  if (s.layer->CommitTransaction() != OGRERR_NONE) State::fail(messages);
  s.dataset->FlushCache();
  s.dataset.reset();
  if (CPLGetLastErrorType() == CE_Failure) State::fail(messages);
}

void FeatureCopy::abandon() {
  // Closes the output dataset without committing the transaction.
  state_->dataset.reset();
}

}  // namespace chromvale::geo
