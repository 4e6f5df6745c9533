// Motions and changes of CRS in the order a command line writes them, as
// one point map: each affine step applied in extended precision in the
// coordinates of the CRS it stands in, each change of CRS through PROJ
// with its heights rescaled where the change's height plan says so. The
// stored values are rounded once, after the last step.
#pragma once

#include "motion/affine.h"
#include "motion/crs_point_map.h"
#include "motion/point_map.h"

#include <memory>
#include <optional>
#include <vector>

namespace tessvane {

class ChainPointMap final : public PointMap {
public:
    struct Stage {
        std::optional<motion::Affine> affine;       // an affine step, or
        std::shared_ptr<const CrsPointMap> crs;     // a change of CRS,
        double zFactor = 1;                         // with Z multiplied by this after it
    };
    explicit ChainPointMap(std::vector<Stage> stages);

    std::size_t map(double *x, double *y, double *z, std::size_t n) const override;
    bool changes_heights() const override { return heights_; }
    bool smooth_planar() const override { return planar_; }
    void map_heights(double *z, std::size_t n) const override;
    double map_measuring(double *x, double *y, double *z, std::size_t n) const override;
    const std::vector<Stage> &stages() const { return stages_; }

private:
    std::vector<Stage> stages_;
    bool heights_ = false;
    bool planar_ = true;
};

}  // namespace tessvane
