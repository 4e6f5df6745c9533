// The PROJ CRS of GeoTIFF keys that spell the CRS out in parameters (see
// crs_geokey_params.h): the conversion made with PROJ's constructors over
// the geographic CRS the keys give (the EPSG one from the database where
// they name one, so that PROJ knows its datum), then, where PROJ finds the
// result equivalent to exactly one EPSG CRS, that CRS from the database.
#pragma once

#include "crs/crs_definition.h"
#include "crs/crs_geokey_params.h"

namespace tessvane::crs {

// Throws CrsError naming what PROJ's database lacks (an unknown datum,
// ellipsoid or unit code) or what PROJ refused to make.
CrsDefinition crs_from_geokey_projection(ProjContext &ctx, const GeoKeyProjection &projection);
CrsDefinition crs_from_geokey_geographic(ProjContext &ctx, const GeoKeyGeographic &geographic);

}  // namespace tessvane::crs
