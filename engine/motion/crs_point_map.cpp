#include "motion/crs_point_map.h"

namespace tessvane {

std::unique_ptr<crs::CrsTransform::Worker> CrsPointMap::take() const {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!idle_.empty()) {
            std::unique_ptr<crs::CrsTransform::Worker> worker = std::move(idle_.back());
            idle_.pop_back();
            return worker;
        }
    }
    return std::make_unique<crs::CrsTransform::Worker>(transform_);
}

void CrsPointMap::give_back(std::unique_ptr<crs::CrsTransform::Worker> worker) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    idle_.push_back(std::move(worker));
}

std::size_t CrsPointMap::map(double *x, double *y, double *z, std::size_t n) const {
    std::unique_ptr<crs::CrsTransform::Worker> worker = take();
    const std::size_t first = worker->transform(x, y, transform_.transforms_heights() ? z : nullptr, n);
    give_back(std::move(worker));
    return first;
}

}  // namespace tessvane
