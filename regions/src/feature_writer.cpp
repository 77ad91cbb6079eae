// SPDX-License-Identifier: MIT
// Writing features back. The source layer is read again into memory (a trial's plots are
// thousands of features, not millions), the new file is made beside the final one under a
// passing name, the features are written into it in one transaction, and the finished
// file then takes the final name, so that a failed run leaves any file of that name
// untouched.
#include "chromvale/feature_writer.h"

#include <ogrsf_frmts.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <system_error>

#include "data.h"
#include "gdal_common.h"
#include "texts.h"

namespace chromvale::regions {
namespace {

using detail::MessageId;

// Features from GetNextFeature belong to the caller and must be freed through
// OGRFeature::DestroyFeature, so FeaturePtr holds each one read.
struct FeatureDeleter {
  void operator()(OGRFeature* f) const { OGRFeature::DestroyFeature(f); }
};
using FeaturePtr = std::unique_ptr<OGRFeature, FeatureDeleter>;

// Each byte goes through unsigned char, so std::tolower stays defined for bytes above 127; used
// both for extensions and for name clashes.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The GDAL driver for the name, or nothing for a name of another kind.
const char* driver_for(const std::filesystem::path& out) {
  // The extension is matched without case, so "Plots.GPKG" picks GPKG; any other extension gives
  // nullptr, and the constructor then fails with OutName.
  const std::string extension = lower(out.extension().string());
  if (extension == ".gpkg") return "GPKG";
  if (extension == ".geojson" || extension == ".json") return "GeoJSON";
  return nullptr;
}

// Integer columns become 64-bit OGR integers, so large pixel counts fit.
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

// The source field's name in the new file: "field_" before it while it meets a joined
// column's name or another field's, as OGR's formats compare names without case.
std::string free_name(std::string name, const std::vector<std::string>& taken) {
  // Example: with "count" taken, a source field "Count" becomes "field_Count", and if
  // "field_count" is taken too, "field_field_Count"; each pass makes the name longer.
  const auto clashes = [&](const std::string& n) {
    return std::any_of(taken.begin(), taken.end(),
                       [&](const std::string& t) { return lower(t) == lower(n); });
  };
  while (clashes(name)) name = "field_" + name;
  return name;
}

}  // namespace

// features holds the source features indexed by region, source_fields is the number of leading
// copied fields after which the joined columns start, and finished tells the destructor to keep
// the file.
struct FeatureWriter::State {
  std::filesystem::path out;
  std::filesystem::path partial;
  std::vector<FeaturePtr> features;
  std::vector<OutColumn> columns;
  detail::Dataset dataset;
  OGRLayer* layer = nullptr;
  int source_fields = 0;
  bool finished = false;

  // Throws with the last message gathered by the caller's GdalMessages, which must exist before
  // the failing GDAL call.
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
    // defn and crs belong to the layer inside from, so the caller keeps from open until create has
    // used them.
    defn = in->GetLayerDefn();
    crs = in->GetSpatialRef();
    type = in->GetGeomType();
  }

  void create(const char* driver_name, OGRFeatureDefn& defn, const OGRSpatialReference* crs,
              OGRwkbGeometryType type, const std::string& layer_name) {
    const detail::GdalMessages messages;
    GDALDriver* const driver = GetGDALDriverManager()->GetDriverByName(driver_name);
    if (driver == nullptr) fail(messages);
    // A size of zero and GDT_Unknown make a vector-only dataset.
    dataset.reset(driver->Create(partial.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
    if (!dataset) fail(messages);
    // Our reference to the clone is released once CreateLayer has taken what it keeps.
    OGRSpatialReference* const own_crs = crs != nullptr ? crs->Clone() : nullptr;
    layer = dataset->CreateLayer(layer_name.c_str(), own_crs, type, nullptr);
    if (own_crs != nullptr) own_crs->Release();
    if (layer == nullptr) fail(messages);
    // taken starts with the joined columns, so source fields give way to them; each renamed source
    // field is added too, so two source fields differing only in case do not meet.
    std::vector<std::string> taken;
    for (const OutColumn& c : columns) taken.push_back(c.name);
    source_fields = defn.GetFieldCount();
    for (int i = 0; i < source_fields; ++i) {
      OGRFieldDefn field(defn.GetFieldDefn(i));
      const std::string name = free_name(field.GetNameRef(), taken);
      taken.push_back(name);
      field.SetName(name.c_str());
      if (layer->CreateField(&field) != OGRERR_NONE) fail(messages);
    }
    // Joined columns come after every source field, matching add's index source_fields + c.
    for (const OutColumn& c : columns) {
      OGRFieldDefn field(c.name.c_str(), field_type(c.kind));
      if (layer->CreateField(&field) != OGRERR_NONE) fail(messages);
    }
    // All features go into one transaction, committed in finish.
    if (layer->StartTransaction() != OGRERR_NONE) fail(messages);
  }

  void remove_partial() const {
    std::error_code ignored;
    std::filesystem::remove(partial, ignored);
    // A GeoPackage is SQLite, which may leave a rollback journal beside the file.
    std::filesystem::remove(partial.string() + "-journal", ignored);
  }
};

FeatureWriter::FeatureWriter(const RegionSet& set, const std::filesystem::path& out,
                             std::vector<OutColumn> columns)
    : state_(std::make_unique<State>()) {
  const char* const driver = driver_for(out);
  if (driver == nullptr) detail::fail(MessageId::OutName, utf8(out));
  const std::optional<detail::FeatureSource>& source = set.data().features;
  if (!source) detail::fail(MessageId::OutNeedsFeatures);
  State& s = *state_;
  s.out = out;
  // Example: "plots.gpkg" in process 4242 is written as "plots.partial-4242.gpkg" in the same
  // folder, so the final rename stays on one filesystem.
  s.partial = out.parent_path() / (out.stem().string() + ".partial-" + std::to_string(::getpid()) +
                                   out.extension().string());
  s.columns = std::move(columns);
  OGRFeatureDefn* defn = nullptr;
  const OGRSpatialReference* crs = nullptr;
  OGRwkbGeometryType type = wkbUnknown;
  detail::Dataset from;
  s.read_source(*source, defn, crs, type, from);
  // The set was read from this layer earlier; a different feature count means the file changed
  // since then.
  if (s.features.size() != set.size()) {
    detail::fail(MessageId::GeodataUnreadable, utf8(source->path), "the file changed");
  }
  // Clears a partial file left by an earlier run with the same process id.
  s.remove_partial();
  s.create(driver, *defn, crs, type, source->layer);
}

FeatureWriter::~FeatureWriter() {
  // The dataset is closed before the partial file is removed, so the file is not deleted while
  // GDAL still has it open.
  if (state_->finished) return;
  state_->dataset.reset();
  state_->remove_partial();
}

void FeatureWriter::add(std::size_t region, const std::vector<OutValue>& values) {
  State& s = *state_;
  // at() throws std::out_of_range for a region past the source features.
  const OGRFeature& source = *s.features.at(region);
  const FeaturePtr feature(OGRFeature::CreateFeature(s.layer->GetLayerDefn()));
  if (const OGRGeometry* geometry = source.GetGeometryRef()) feature->SetGeometry(geometry);
  for (int i = 0; i < s.source_fields; ++i) {
    // Source field i keeps index i in the new layer because the source fields were created first,
    // in order; null or unset fields stay unset.
    if (source.IsFieldSetAndNotNull(i)) feature->SetField(i, source.GetRawFieldRef(i));
  }
  // Values beyond the columns are ignored, and missing ones leave their fields unset.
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
    // Closing the dataset writes it out, and errors raised while closing show only through
    // CPLGetLastErrorType.
    s.dataset->FlushCache();
    s.dataset.reset();
    if (CPLGetLastErrorType() == CE_Failure) s.fail(messages);
  }
  std::error_code error;
  // If the rename fails, finished stays false, so the destructor removes the partial file and any
  // old file at out is left as it was.
  std::filesystem::rename(s.partial, s.out, error);
  if (error) detail::fail(MessageId::CannotWriteOut, utf8(s.out), error.message());
  s.finished = true;
}

}  // namespace chromvale::regions
