#include "motion/header_patch.h"

#include "format/las_fields.h"

#include <algorithm>

namespace tessvane {

namespace {

struct AxisBounds {
    double min;
    double max;
};

AxisBounds stored_range_in_file_units(std::int32_t lowest, std::int32_t highest, double scale,
                                      double offset) {
    // scale * v + offset is monotonic in v; a negative scale turns it round.
    const double a = scale * lowest + offset;
    const double b = scale * highest + offset;
    return {std::min(a, b), std::max(a, b)};
}

}  // namespace

void patch_bounds(std::uint8_t *header, const CompiledMotion &compiled, const StoredExtremes &written) {
    const VerticalTurn &motion = compiled.vertical_turn().motion;
    if (motion.angle == 0.0) {
        if (motion.transX != 0.0) {
            write_field(header, header_field::min_x, read_field(header, header_field::min_x) + motion.transX);
            write_field(header, header_field::max_x, read_field(header, header_field::max_x) + motion.transX);
        }
        if (motion.transY != 0.0) {
            write_field(header, header_field::min_y, read_field(header, header_field::min_y) + motion.transY);
            write_field(header, header_field::max_y, read_field(header, header_field::max_y) + motion.transY);
        }
    }
    if (motion.transZ != 0.0) {
        write_field(header, header_field::min_z, read_field(header, header_field::min_z) + motion.transZ);
        write_field(header, header_field::max_z, read_field(header, header_field::max_z) + motion.transZ);
    }
    if (motion.angle != 0.0 && written.any) {
        const Quantisation quant = quantisation_of(header);
        const AxisBounds x = stored_range_in_file_units(written.min[0], written.max[0], quant.scale[0], quant.offset[0]);
        const AxisBounds y = stored_range_in_file_units(written.min[1], written.max[1], quant.scale[1], quant.offset[1]);
        write_field(header, header_field::min_x, x.min);
        write_field(header, header_field::max_x, x.max);
        write_field(header, header_field::min_y, y.min);
        write_field(header, header_field::max_y, y.max);
    }
}

}  // namespace tessvane
