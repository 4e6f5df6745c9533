// Scale factors for points moved to a CRS with other units, and the size
// on the ground of a stored step. The output keeps the input's resolution:
// each axis keeps its number where that number, read in the new unit,
// gives a step on the ground from a quarter to twice the input's (0.01 m
// becomes 0.01 ft; a unit that does not change keeps every number);
// otherwise it gets the largest power of ten whose step is at most twice
// the input's (0.01 ft becomes 0.001 m; 0.01 m becomes 1e-7 degree, about
// 1.1 cm; 1e-7 degree becomes 0.01 m). Steps of longitude are measured at
// the data's latitude.
#pragma once

#include "crs/crs_definition.h"
#include "crs/crs_heights.h"

#include <array>

namespace tessvane::crs {

// The units a CRS stores X, Y and Z in, as far as the size of a step goes.
struct GridUnits {
    bool angular = false;         // X and Y in angles (longitude, latitude)
    double horizontalToSi = 1.0;  // metres, or radians, of one unit of X and Y
    double heightToSi = 1.0;      // metres of one unit of Z
};

// `heightToSi` as height_unit_to_si gives it.
GridUnits grid_units(const CrsDefinition &crs, double heightToSi);

// The size on the ground, in metres, of one stored step of X, Y and Z,
// at `latitude` degrees for a step of longitude.
std::array<double, 3> ground_steps(const std::array<double, 3> &scale, const GridUnits &units, double latitude);

std::array<double, 3> propose_scale(const std::array<double, 3> &scale, const GridUnits &from, const GridUnits &to,
                                    double latitude);

// The metres of one unit of Z in `crs`: its vertical unit when it has
// heights, else the unit the file's records state, else its horizontal
// linear unit (metres beside angles), as LAS files keep Z.
double height_unit_to_si(const CrsDefinition &crs, const HeightOptions &stated);

}  // namespace tessvane::crs
