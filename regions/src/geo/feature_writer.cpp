// SPDX-License-Identifier: MIT
// Writing features back. The source layer is read again into memory (a trial's plots are
// thousands of features, not millions), the new file is made beside the final one under a
// passing name, the features are written into it in one transaction, and the finished
// file then takes the final name, so that a failed run leaves any file of that name
// untouched.
#include "chromvale/feature_writer.h"

#include <ogrsf_frmts.h>
#include <unistd.h>

#include <system_error>

#include "data.h"
#include "gdal_common.h"
#include "texts.h"

namespace chromvale::regions {
namespace {

using detail::MessageId;

// Copies a source layer's features into a new layer under a temporary name, then renames the
// result over the output path. The constructor reads every source feature into State, checks that
// their count equals the region count, deletes any leftover temporary file, then creates the
// dataset, the layer and its fields and opens one transaction. add builds one output feature per
// region from the source feature with that index. finish commits, closes and renames. If finish
// never completes, the destructor closes the dataset and deletes the temporary files.
struct FeatureDeleter {
  void operator()(OGRFeature* f) const { OGRFeature::DestroyFeature(f); }
};
using FeaturePtr = std::unique_ptr<OGRFeature, FeatureDeleter>;

// GeoPackage maps to the GPKG driver, and every other format value maps to GeoJSON.
const char* driver_for(FeatureFormat format) {
  return format == FeatureFormat::GeoPackage ? "GPKG" : "GeoJSON";
}

// Integers are written as 64-bit fields, and Text, like any kind the switch does not list, falls
// through to a string field.
OGRFieldType field_type(OutColumn::Kind kind) {
  switch (kind) {
    case OutColumn::Kind::Integer:
      return OFTInteger64;
    case OutColumn::Kind::Real:
      return OFTReal;
    case OutColumn::Kind::Text:
      break;
  }
  return OFTString;
}

}  // namespace

// Holds everything that construction, add and finish share, from opening the source until the
// rename.
struct FeatureWriter::State {
  std::filesystem::path out;
  std::filesystem::path partial;
  // Element i is the source layer's i-th feature, matched to region i by the count check in the
  // constructor.
  std::vector<FeaturePtr> features;
  std::vector<OutColumn> columns;
  detail::Dataset dataset;
  OGRLayer* layer = nullptr;
  // The first new column sits at this field index, after the copied source fields.
  int source_fields = 0;
  // Set only once the rename has succeeded, and it tells the destructor to leave the files alone.
  bool finished = false;

  // Reports the final path rather than the temporary one, with the last GDAL message gathered in
  // the caller's scope.
  [[noreturn]] void fail(const detail::GdalMessages& messages) const {
    detail::fail(MessageId::CannotWriteOut, utf8(out), messages.last());
  }

  // The source layer's features, in order: one for each region.
  void read_source(const detail::FeatureSource& source, OGRFeatureDefn*& defn,
                   const OGRSpatialReference*& crs, OGRwkbGeometryType& type,
                   detail::Dataset& from) {
    const detail::GdalMessages messages;
    from = detail::open_vector(source.path.string());
    OGRLayer* const in = from ? from->GetLayerByName(source.layer.c_str()) : nullptr;
    if (in == nullptr) {
      detail::fail(MessageId::GeodataUnreadable, utf8(source.path), messages.last());
    }
    in->ResetReading();
    while (OGRFeature* feature = in->GetNextFeature()) features.emplace_back(feature);
    // These pointers belong to the layer of from, so they stay valid only while from is open,
    // which is why the constructor keeps from alive until create has run.
    defn = in->GetLayerDefn();
    crs = in->GetSpatialRef();
    type = in->GetGeomType();
  }

  void create(const char* driver_name, OGRFeatureDefn& defn, const OGRSpatialReference* crs,
              OGRwkbGeometryType type, const std::string& layer_name,
              const FieldNamer& name_field) {
    const detail::GdalMessages messages;
    GDALDriver* const driver = GetGDALDriverManager()->GetDriverByName(driver_name);
    if (driver == nullptr) fail(messages);
    dataset.reset(driver->Create(partial.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
    if (!dataset) fail(messages);
    // The layer is given a clone, and this function's reference to the clone is released once
    // CreateLayer has returned.
    OGRSpatialReference* const own_crs = crs != nullptr ? crs->Clone() : nullptr;
    layer = dataset->CreateLayer(layer_name.c_str(), own_crs, type, nullptr);
    if (own_crs != nullptr) own_crs->Release();
    if (layer == nullptr) fail(messages);
    // Starts with the new column names, so a renamed source field avoids them, and each chosen
    // name is added so later fields avoid it too.
    std::vector<std::string> taken;
    for (const OutColumn& c : columns) taken.push_back(c.name);
    source_fields = defn.GetFieldCount();
    for (int i = 0; i < source_fields; ++i) {
      OGRFieldDefn field(defn.GetFieldDefn(i));
      const std::string name = name_field(field.GetNameRef(), taken);
      taken.push_back(name);
      field.SetName(name.c_str());
      if (layer->CreateField(&field) != OGRERR_NONE) fail(messages);
    }
    // Created after the source fields and in columns order, so column c lands at index
    // source_fields + c, as add expects.
    for (const OutColumn& c : columns) {
      OGRFieldDefn field(c.name.c_str(), field_type(c.kind));
      if (layer->CreateField(&field) != OGRERR_NONE) fail(messages);
    }
    // Every add goes into this one transaction, and finish commits it.
    if (layer->StartTransaction() != OGRERR_NONE) fail(messages);
  }

  // Errors are ignored because either file may simply not exist.
  void remove_partial() const {
    std::error_code ignored;
    std::filesystem::remove(partial, ignored);
    std::filesystem::remove(partial.string() + "-journal", ignored);
  }
};

FeatureWriter::FeatureWriter(const RegionSet& set, const std::filesystem::path& out,
                             FeatureFormat format, std::vector<OutColumn> columns,
                             const FieldNamer& name_field)
    : state_(std::make_unique<State>()) {
  const std::optional<detail::FeatureSource>& source = set.data().features;
  if (!source) detail::fail(MessageId::OutNeedsFeatures);
  State& s = *state_;
  s.out = out;
  // For example, out d/plots.gpkg in process 4242 gives d/plots.partial-4242.gpkg, so two
  // processes writing the same output do not share a temporary file.
  s.partial = out.parent_path() / (out.stem().string() + ".partial-" + std::to_string(::getpid()) +
                                   out.extension().string());
  s.columns = std::move(columns);
  OGRFeatureDefn* defn = nullptr;
  const OGRSpatialReference* crs = nullptr;
  OGRwkbGeometryType type = wkbUnknown;
  detail::Dataset from;
  s.read_source(*source, defn, crs, type, from);
  // add looks up features by region number, so a different count means the file no longer matches
  // the set.
  if (s.features.size() != set.size()) {
    detail::fail(MessageId::GeodataUnreadable, utf8(source->path), "the file changed");
  }
  // Clears any temporary file left by an earlier run with the same process id before the new one
  // is created.
  s.remove_partial();
  s.create(driver_for(format), *defn, crs, type, source->layer, name_field);
}

FeatureWriter::~FeatureWriter() {
  if (state_->finished) return;
  // The dataset is closed before its files are deleted.
  state_->dataset.reset();
  state_->remove_partial();
}

void FeatureWriter::add(std::size_t region, const std::vector<OutValue>& values) {
  State& s = *state_;
  // at throws when region is not below the number of source features.
  const OGRFeature& source = *s.features.at(region);
  const FeaturePtr feature(OGRFeature::CreateFeature(s.layer->GetLayerDefn()));
  if (const OGRGeometry* geometry = source.GetGeometryRef()) feature->SetGeometry(geometry);
  // Source field i is output field i because create defined them in the same order, and unset or
  // null source fields stay unset.
  for (int i = 0; i < s.source_fields; ++i) {
    if (source.IsFieldSetAndNotNull(i)) feature->SetField(i, source.GetRawFieldRef(i));
  }
  // Values beyond the declared columns are ignored, and columns with no value stay unset.
  for (std::size_t c = 0; c < values.size() && c < s.columns.size(); ++c) {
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
  if (s.layer->CreateFeature(feature.get()) != OGRERR_NONE) s.fail(messages);
}

void FeatureWriter::finish() {
  State& s = *state_;
  {
    const detail::GdalMessages messages;
    if (s.layer->CommitTransaction() != OGRERR_NONE) s.fail(messages);
    // Some write errors surface only when the dataset is closed, so the last error type is checked
    // after the reset.
    s.dataset->FlushCache();
    s.dataset.reset();
    if (CPLGetLastErrorType() == CE_Failure) s.fail(messages);
  }
  std::error_code error;
  // The rename happens only after the dataset is closed, and it replaces any existing file at out.
  std::filesystem::rename(s.partial, s.out, error);
  if (error) detail::fail(MessageId::CannotWriteOut, utf8(s.out), error.message());
  // Set last, so a failed rename still leaves the destructor to delete the temporary file.
  s.finished = true;
}

}  // namespace chromvale::regions
