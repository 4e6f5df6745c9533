// What a change of CRS does with Z. Heights are never carried across
// silently: either PROJ transforms them (both CRSs have heights), or they
// are taken in a unit the records or the LAS convention give and converted
// to the target's, or, when asked, kept as they are under the new label.
// A target with heights and a source without is refused unless the
// source's heights are named or only the label is to change.
#pragma once

#include "crs/crs_definition.h"

#include <optional>
#include <string>

namespace tessvane::crs {

enum class Heights { transformed, unit_converted, kept };
const char *heights_name(Heights heights);  // "transformed", "unit-converted", "kept"

struct HeightOptions {
    // Z keeps its numbers: only its label changes (--heights=keep).
    bool keep = false;
    // The vertical CRS of the source's heights, when the source CRS has
    // none (--from-vertical-crs); or heights above the source's ellipsoid.
    std::optional<CrsDefinition> sourceVertical;
    bool sourceEllipsoidal = false;
    // The unit the source file's records give its heights (GeoTIFF
    // VerticalUnitsGeoKey without a vertical CRS); none when they give none.
    AxisUnit statedUnit = AxisUnit::none;
    double statedUnitToSi = 0;
};

struct HeightPlan {
    // The pair PROJ transforms between: both with heights (Z goes through
    // PROJ) or both without (Z does not).
    CrsDefinition source, target;
    Heights heights = Heights::transformed;
    double zFactor = 1;  // Z is multiplied by this after PROJ: a change of unit
    // What became of Z, for the notice, when PROJ did not transform it or
    // put in it what the target does not describe; empty otherwise.
    std::string note;
};

// Throws CrsError when Z cannot be given a meaning in the target, naming
// what to give.
HeightPlan plan_heights(ProjContext &ctx, const CrsDefinition &source, const CrsDefinition &target,
                        const HeightOptions &options);

}  // namespace tessvane::crs
