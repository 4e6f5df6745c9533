// A CRS as this engine passes it around: a PROJJSON text that any thread
// turns back into a PROJ object with its own context, with what is known
// about it (name, EPSG codes, horizontal and vertical parts, units, whether
// its frame is dynamic, the coordinate epoch written with it).
#pragma once

#include "crs/crs_proj.h"

#include <optional>
#include <string>
#include <string_view>

namespace tessvane::crs {

// How a coordinate axis measures.
enum class AxisUnit { none, metre, usSurveyFoot, internationalFoot, degree, other };
const char *unit_name(AxisUnit unit);

struct CrsDefinition {
    // The CRS itself, as PROJ writes it. A WKT1 TOWGS84 clause on a CRS that
    // is an EPSG CRS is dropped (the EPSG database knows better ways to
    // WGS 84 than the null shift writers habitually put there).
    std::string projjson;
    std::string name;
    int epsg = 0;          // of the whole CRS, 0 when it has none
    std::string horizontalName;
    int horizontalEpsg = 0;
    std::string verticalName;  // empty: no vertical part
    int verticalEpsg = 0;
    bool geographic = false;   // horizontal part in angles (longitude, latitude)
    bool geocentric = false;   // X, Y, Z from the earth's centre: three axes that move only together
    bool dynamic = false;      // its frame moves with time (ITRF, WGS 84 realisations, ...)
    AxisUnit horizontalUnit = AxisUnit::none;
    double horizontalUnitToSi = 0;  // metres or radians per unit
    AxisUnit verticalUnit = AxisUnit::none;  // of the vertical part, or the third axis of a 3D CRS
    double verticalUnitToSi = 0;
    std::optional<double> epoch;  // coordinate epoch (decimal year) that came with the definition

    // Heights are part of the CRS: a vertical part, a 3D geographic or
    // projected CRS, or a geocentric one.
    bool has_vertical() const { return verticalUnit != AxisUnit::none; }
};

// A user's CRS: "EPSG:n", a WKT string (WKT1 or WKT2, also WKT2's
// COORDINATEMETADATA[crs, EPOCH[year]]), a PROJJSON string, or "@FILE"
// naming a file that holds one of these. Throws CrsError saying what was
// given and what PROJ made of it; a bare number is refused before PROJ
// sees it, with the hint to write EPSG:n.
CrsDefinition crs_from_user(std::string_view text);

// The same from text found in a file or given by a program, with its own
// context; `what` names the text in errors ("the file's WKT record").
CrsDefinition crs_from_text(ProjContext &ctx, const std::string &text, const std::string &what);

// The CRS of an EPSG code (any kind: projected, geographic, vertical,
// compound). Throws CrsError when the database has no such CRS.
CrsDefinition crs_from_epsg(ProjContext &ctx, int code);

// The horizontal CRS with the vertical one, as one compound CRS.
CrsDefinition crs_compound(ProjContext &ctx, const CrsDefinition &horizontal, const CrsDefinition &vertical);

// The PROJ object of a definition in the given context.
PjPtr crs_object(ProjContext &ctx, const CrsDefinition &crs);

// The horizontal part alone, in two dimensions: a compound CRS's first
// part, a 3D geographic or projected CRS made 2D; a 2D CRS as it is.
// Throws CrsError for a geocentric or vertical CRS, which has none.
CrsDefinition crs_horizontal(ProjContext &ctx, const CrsDefinition &crs);

// A 2D geographic or projected CRS with an ellipsoidal height added, in
// metres; a CRS with heights as it is.
CrsDefinition crs_promoted_to_3d(ProjContext &ctx, const CrsDefinition &crs);

// Whether two definitions describe the same CRS, their axis order aside
// and a WKT1 TOWGS84 clause aside (compared by their base CRS).
bool crs_equivalent(ProjContext &ctx, const CrsDefinition &a, const CrsDefinition &b);

// The CRS's name with its EPSG code, as messages give it.
std::string crs_label(const CrsDefinition &crs);

// WKT text of a definition: "WKT1_GDAL" or "WKT2_2019" forms as PROJ writes them.
enum class WktForm { wkt1, wkt2 };
std::string crs_wkt(ProjContext &ctx, const CrsDefinition &crs, WktForm form);

}  // namespace tessvane::crs
