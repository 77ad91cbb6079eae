// SPDX-License-Identifier: MIT
#include "gdal_common.h"

#include <cpl_error.h>

#include <mutex>

#include "texts.h"

namespace chromvale::regions::detail {
namespace {

// Registers GDAL's drivers once per process, on the first open. GdalMessages scopes divert GDAL's
// warnings and errors into a list, and fail uses that list's last entry as its reason. The open
// functions allow only named drivers and always open read-only. The CRS helpers convert between
// WKT and OGRSpatialReference and build display names.
void start_gdal() {
  static std::once_flag once;
  std::call_once(once, [] { GDALAllRegister(); });
}

void CPL_STDCALL gather(CPLErr level, CPLErrorNum /*number*/, const char* text) {
  // Messages below warning level, such as debug output, are dropped, and so are messages with no
  // text.
  if (level < CE_Warning || text == nullptr) return;
  // The user data is the messages_ vector of the innermost GdalMessages, pushed together with this
  // handler.
  auto* messages = static_cast<std::vector<std::string>*>(CPLGetErrorHandlerUserData());
  if (messages != nullptr) messages->emplace_back(text);
}

// Opens path with only the named drivers, so that no other format (a CSV, a database
// connection string) is ever tried on a stranger's file.
Dataset open_with(const std::string& path, unsigned flags, const char* const* drivers) {
  start_gdal();
  // Read-only is added whatever flags the caller passes.
  return Dataset(GDALDataset::Open(path.c_str(), flags | GDAL_OF_READONLY, drivers));
}

}  // namespace

GdalMessages::GdalMessages() {
  // A nested scope's handler sits on top of the stack, so its messages go to it until it ends.
  CPLPushErrorHandlerEx(gather, &messages_);
}

GdalMessages::~GdalMessages() {
  // Pops whatever handler is on top, so scopes must end in reverse order of creation, as local
  // variables do.
  CPLPopErrorHandler();
}

std::string GdalMessages::last() const {
  return messages_.empty() ? std::string("no reason given") : messages_.back();
}

Dataset open_vector(const std::string& path) {
  static constexpr const char* kDrivers[] = {"GeoJSON", "GPKG", "ESRI Shapefile", nullptr};
  // Verbose, so that a file no driver takes says so in GDAL's words.
  return open_with(path, GDAL_OF_VECTOR | GDAL_OF_VERBOSE_ERROR, kDrivers);
}

Dataset open_geotiff(const std::filesystem::path& path) {
  static constexpr const char* kDrivers[] = {"GTiff", nullptr};
  // Unlike open_vector, no verbose error flag is passed here.
  return open_with(path.string(), GDAL_OF_RASTER, kDrivers);
}

OGRSpatialReference crs_from_wkt(const std::string& wkt, const std::string& what) {
  const GdalMessages messages;
  OGRSpatialReference crs;
  if (crs.importFromWkt(wkt.c_str()) != OGRERR_NONE) fail(MessageId::BadCrs, what, messages.last());
  crs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  return crs;
}

std::string crs_wkt_of(const OGRSpatialReference& crs) {
  char* text = nullptr;
  // Exported in the WKT2 2018 dialect.
  static constexpr const char* kOptions[] = {"FORMAT=WKT2_2018", nullptr};
  crs.exportToWkt(&text, kOptions);
  // A failed export leaves text null and gives an empty string, and CPLFree releases the buffer
  // GDAL allocated.
  std::string wkt = text != nullptr ? text : "";
  CPLFree(text);
  return wkt;
}

std::string crs_name_of(const OGRSpatialReference& crs) {
  const char* name = crs.GetName();
  const char* authority = crs.GetAuthorityName(nullptr);
  const char* code = crs.GetAuthorityCode(nullptr);
  // For example, a CRS with an authority code gives a name such as "WGS 84 (EPSG:4326)".
  std::string out = name != nullptr ? name : "an unnamed CRS";
  if (authority != nullptr && code != nullptr)
    out += std::string(" (") + authority + ":" + code + ")";
  return out;
}

}  // namespace chromvale::regions::detail
