// SPDX-License-Identifier: MIT
// CRSs through OGR, with the traditional GIS axis order (longitude before latitude), as
// GeoJSON and QGIS give coordinates; points through PROJ, by OGR's coordinate
// transformation; a GeoTIFF's georeference through the GeoTIFF driver, read through the
// file's descriptor as every raster here is (descriptor_files.h).
#include "chromvale/geo/crs.h"

#include <fcntl.h>
#include <ogr_spatialref.h>
#include <unistd.h>

#include "chromvale/geo/failure.h"
#include "descriptor_files.h"
#include "gdal_start.h"
#include "spatial_refs.h"

namespace chromvale::geo {
namespace {

// Reads WKT into OGR spatial references set to longitude-first order, and hands callers only plain
// values: a Crs (WKT 2 text and a display name) or a PointTransform that owns an OGR coordinate
// transformation. Each OGR call whose failure becomes a Failure runs inside a GdalMessages scope,
// whose last message words it. read_georeference opens the file itself and gives GDAL only the
// descriptor, through DescriptorDataset.
OGRSpatialReference crs_of(const std::string& wkt) {
  const detail::GdalMessages messages;
  OGRSpatialReference crs;
  if (crs.importFromWkt(wkt.c_str()) != OGRERR_NONE)
    throw Failure(Problem::BadCrs, messages.last());
  // Without this, OGR keeps the authority's axis order, so EPSG:4326 would take latitude first and
  // GeoJSON points would come out swapped.
  crs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  return crs;
}

std::string wkt_of(const OGRSpatialReference& crs) {
  char* text = nullptr;
  static constexpr const char* kOptions[] = {"FORMAT=WKT2_2018", nullptr};
  crs.exportToWkt(&text, kOptions);
  // A null export result gives an empty WKT rather than a crash.
  std::string wkt = text != nullptr ? text : "";
  CPLFree(text);
  return wkt;
}

std::string name_of(const OGRSpatialReference& crs) {
  const char* name = crs.GetName();
  const char* authority = crs.GetAuthorityName(nullptr);
  const char* code = crs.GetAuthorityCode(nullptr);
  std::string out = name != nullptr ? name : "an unnamed CRS";
  // Both parts are needed: name "WGS 84", authority "EPSG" and code "4326" give "WGS 84
  // (EPSG:4326)"; with either part missing only the name remains.
  if (authority != nullptr && code != nullptr) {
    out += std::string(" (") + authority + ":" + code + ")";
  }
  return out;
}

struct TransformDeleter {
  void operator()(OGRCoordinateTransformation* t) const {
    OGRCoordinateTransformation::DestroyCT(t);
  }
};

class OgrTransform final : public PointTransform {
 public:
  explicit OgrTransform(OGRCoordinateTransformation* transform) : transform_(transform) {}

  void apply(std::vector<double>& xs, std::vector<double>& ys, std::vector<int>& ok) override {
    // One flag per point, all 0 before OGR writes them; ys must hold at least xs.size() values.
    ok.assign(xs.size(), 0);
    const detail::GdalMessages quiet;
    transform_->Transform(xs.size(), xs.data(), ys.data(), nullptr, ok.data());
  }

 private:
  std::unique_ptr<OGRCoordinateTransformation, TransformDeleter> transform_;
};

}  // namespace

namespace detail {
Crs crs_of_spatial_ref(const OGRSpatialReference& crs) {
  return {wkt_of(crs), name_of(crs)};
}
}  // namespace detail

Crs parse_crs(const std::string& wkt) {
  return detail::crs_of_spatial_ref(crs_of(wkt));
}

std::unique_ptr<PointTransform> transform_between(const std::string& from_wkt,
                                                  const std::string& to_wkt) {
  const OGRSpatialReference from = crs_of(from_wkt);
  const OGRSpatialReference to = crs_of(to_wkt);
  // Null tells callers to leave the points as they are.
  if (from.IsSame(&to)) return nullptr;
  const detail::GdalMessages messages;
  OGRCoordinateTransformation* const transform = OGRCreateCoordinateTransformation(&from, &to);
  if (transform == nullptr) throw Failure(Problem::NoTransform, messages.last());
  return std::make_unique<OgrTransform>(transform);
}

std::optional<RasterGeoreference> read_georeference(const std::filesystem::path& path) {
  const detail::GdalMessages quiet;
  // O_NONBLOCK keeps the open from waiting on a FIFO.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  // Declared before the dataset, so it is destroyed after it: the descriptor stays open as long as
  // GDAL reads it.
  struct Close {
    int fd;
    ~Close() { ::close(fd); }
  } const close{fd};
  const detail::DescriptorDataset dataset(fd, path);
  if (!dataset) return std::nullopt;
  RasterGeoreference geo;
  if (dataset->GetGeoTransform(geo.transform.data()) != CE_None) return std::nullopt;
  if (const OGRSpatialReference* crs = dataset->GetSpatialRef())
    geo.crs = detail::crs_of_spatial_ref(*crs);
  return geo;
}

std::optional<std::array<double, 6>> invert_geotransform(const std::array<double, 6>& forward) {
  // GDALInvGeoTransform takes a non-const pointer, so the input is copied.
  std::array<double, 6> in = forward;
  std::array<double, 6> inverse{};
  // Fails when the determinant t1 * t5 - t2 * t4 is zero, as in {0, 1, 0, 0, 0, 0}.
  if (!GDALInvGeoTransform(in.data(), inverse.data())) return std::nullopt;
  return inverse;
}

}  // namespace chromvale::geo
