#include "copc/copc_info.h"

#include "base/le_bytes.h"

namespace tessvane::copc {

using tessvane::load;
using tessvane::store;

CopcInfo read_info(const std::uint8_t *p) {
    CopcInfo info;
    info.centerX = load<double>(p + info_field::centerX);
    info.centerY = load<double>(p + info_field::centerY);
    info.centerZ = load<double>(p + info_field::centerZ);
    info.halfsize = load<double>(p + info_field::halfsize);
    info.spacing = load<double>(p + info_field::spacing);
    info.rootHierOffset = load<std::uint64_t>(p + info_field::rootHierOffset);
    info.rootHierSize = load<std::uint64_t>(p + info_field::rootHierSize);
    info.gpstimeMinimum = load<double>(p + info_field::gpstimeMinimum);
    info.gpstimeMaximum = load<double>(p + info_field::gpstimeMaximum);
    for (std::size_t i = 0; i < info.reserved.size(); ++i)
        info.reserved[i] = load<std::uint64_t>(p + info_field::reserved + 8 * i);
    return info;
}

void write_info(std::uint8_t *p, const CopcInfo &info) {
    store(p + info_field::centerX, info.centerX);
    store(p + info_field::centerY, info.centerY);
    store(p + info_field::centerZ, info.centerZ);
    store(p + info_field::halfsize, info.halfsize);
    store(p + info_field::spacing, info.spacing);
    store(p + info_field::rootHierOffset, info.rootHierOffset);
    store(p + info_field::rootHierSize, info.rootHierSize);
    store(p + info_field::gpstimeMinimum, info.gpstimeMinimum);
    store(p + info_field::gpstimeMaximum, info.gpstimeMaximum);
    for (std::size_t i = 0; i < info.reserved.size(); ++i)
        store(p + info_field::reserved + 8 * i, info.reserved[i]);
}

}  // namespace tessvane::copc
