// SPDX-License-Identifier: MIT
// An OGR CRS as the plain value every caller gets (WKT 2 and a name), for the CRSs of
// layers and rasters alike.
#pragma once

#include <ogr_spatialref.h>

#include "chromvale/geo/crs.h"

namespace chromvale::geo::detail {

Crs crs_of_spatial_ref(const OGRSpatialReference& crs);

}  // namespace chromvale::geo::detail
