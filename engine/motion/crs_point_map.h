// A change of coordinate reference system as a point map: PROJ's chosen
// operation, run by as many threads as ask at once, each on a PROJ context
// of its own taken from a pool and given back (contexts are slow to make
// and must not be shared).
#pragma once

#include "crs/crs_transform.h"
#include "motion/point_map.h"

#include <memory>
#include <mutex>
#include <vector>

namespace tessvane {

class CrsPointMap final : public PointMap {
public:
    explicit CrsPointMap(crs::CrsTransform transform) : transform_(std::move(transform)) {}

    std::size_t map(double *x, double *y, double *z, std::size_t n) const override;
    bool changes_heights() const override { return transform_.transforms_heights(); }
    // PROJ gets no Z when the heights stay (it computes with Z = 0), so X
    // and Y depend on X and Y alone; an operation reading grids is left
    // exact (a grid's cells are interpolated bilinearly: not smooth).
    bool smooth_planar() const override {
        return !transform_.transforms_heights() && transform_.grids().empty();
    }
    const crs::CrsTransform &transform() const { return transform_; }

private:
    std::unique_ptr<crs::CrsTransform::Worker> take() const;
    void give_back(std::unique_ptr<crs::CrsTransform::Worker> worker) const;

    crs::CrsTransform transform_;
    mutable std::mutex mutex_;
    mutable std::vector<std::unique_ptr<crs::CrsTransform::Worker>> idle_;
};

}  // namespace tessvane
