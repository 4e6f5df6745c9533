// Where moved coordinates lie before they are rounded to stored values.
#pragma once

namespace tessvane {

// The extremes of the moved coordinates of every record, in file units,
// before they are rounded to stored values: what offsets must fit.
struct MovedExtent {
    double min[3] = {0, 0, 0};
    double max[3] = {0, 0, 0};
    bool any = false;
};

// Joins two extents.
void include_extent(MovedExtent &extent, const MovedExtent &other);

}  // namespace tessvane
