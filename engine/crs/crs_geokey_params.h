// A projected CRS that GeoTIFF keys spell out in parameters instead of
// naming it by EPSG code (ProjectedCSTypeGeoKey 32767): the projection
// method (ProjCoordTransGeoKey), its parameters from the table of doubles,
// the linear unit, and the geographic CRS under it (an EPSG code, or a
// datum, ellipsoid and prime meridian by code or by value). Pure reading,
// no PROJ: crs_geokey_crs.h turns the result into a PROJ CRS.
#pragma once

#include "crs/crs_records.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tessvane::crs {

// ProjCoordTransGeoKey codes of the methods read.
enum class GeoKeyMethod {
    transverseMercator = 1,
    lambertConic2sp = 8,
    lambertConic1sp = 9,
    albersEqualArea = 11,
    polarStereographic = 15,
};
const char *method_name(GeoKeyMethod method);

// A unit as the keys state it: its EPSG code (0 when given by size only)
// and its size in metres or in degrees.
struct GeoKeyUnit {
    int code = 0;
    std::string name;
    double size = 0;
};

// The geographic CRS under the projection.
struct GeoKeyGeographic {
    std::optional<int> crsCode;        // GeographicTypeGeoKey, an EPSG geographic CRS
    std::optional<int> datumCode;      // GeogGeodeticDatumGeoKey, an EPSG datum
    std::optional<int> ellipsoidCode;  // GeogEllipsoidGeoKey, an EPSG ellipsoid
    double semiMajor = 0;              // metres; 0 when the ellipsoid is named by code
    double inverseFlattening = 0;      // 0 for a sphere
    std::optional<int> primeMeridianCode;  // GeogPrimeMeridianGeoKey (8901 Greenwich)
    double primeMeridianLongitude = 0;     // degrees, GeogPrimeMeridianLongGeoKey
    GeoKeyUnit angularUnit{9102, "degree", 1.0};
    std::string name;                  // GeogCitationGeoKey text, when there is one
};

// Parameters in degrees (converted from the angular unit of the keys) and
// in the linear unit of the keys.
struct GeoKeyProjection {
    GeoKeyMethod method = GeoKeyMethod::transverseMercator;
    std::optional<int> conversionCode;  // ProjectionGeoKey as an EPSG conversion: the parameters are not read
    double latitudeOfOrigin = 0;   // of the natural origin, the false origin, or the standard parallel (polar variant B)
    double longitudeOfOrigin = 0;  // of the natural or false origin; the pole's straight vertical longitude
    double standardParallel1 = 0, standardParallel2 = 0;
    double scale = 1;
    double falseEasting = 0, falseNorthing = 0;
    bool polarVariantB = false;  // Polar Stereographic by its standard parallel, not by its scale at the pole
    GeoKeyUnit linearUnit{9001, "metre", 1.0};
    GeoKeyGeographic geographic;
    std::string name;  // PCSCitationGeoKey or GTCitationGeoKey text, when there is one
};

// The keys read as a projected CRS; `problem` names what is missing or
// inconsistent, and then nothing else of the result is meaningful.
struct GeoKeyProjectionRead {
    GeoKeyProjection projection;
    std::string problem;
};
GeoKeyProjectionRead geokey_projection(const GeoKeyDirectory &directory);

// The geographic CRS of the keys alone (GeographicTypeGeoKey 32767 with
// its datum keys), for a geographic model.
struct GeoKeyGeographicRead {
    GeoKeyGeographic geographic;
    std::string problem;
};
GeoKeyGeographicRead geokey_geographic(const GeoKeyDirectory &directory);

// Whether the keys spell a projected CRS out in parameters: a projected
// model whose ProjectedCSTypeGeoKey is 32767, or absent with a
// ProjCoordTransGeoKey there.
bool geokeys_define_projection(const GeoKeyDirectory &directory);

}  // namespace tessvane::crs
