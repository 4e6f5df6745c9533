#include "job/stored_values_plan.h"

#include "job/crs_plan.h"
#include "format/error.h"
#include "format/las_format.h"

namespace tessvane::job {

namespace {

StoredValuesMotion refusal(std::string reason) { return {std::nullopt, std::move(reason)}; }

}  // namespace

StoredValuesMotion plan_stored_values_motion(const Motion &motion, CrsChoice crs, const Quantisation &input,
                                             const Box &box, std::uint64_t count,
                                             const std::optional<std::array<double, 3>> &outputScale,
                                             const std::optional<std::array<double, 3>> &outputOffset) {
    const bool reprojects = crs.reprojects();
    const bool moves = reprojects || motion.inverted || !is_identity(motion);
    if (const auto problem = check_quantisation(input); problem && moves)
        return refusal(std::string("scale factor and offset of the ") + axis_names[problem->axis] +
                       (problem->kind == QuantisationProblem::no_coordinates
                            ? " axis give its stored values no coordinates"
                            : " axis leave its coordinates without the precision of its stored values"));
    try {
        if (reprojects) {
            if (outputScale) {
                crs.scales = outputScale;
                crs.keepScales = false;
            }
            CrsCache cache;
            CrsOutcome outcome;
            Reprojection reprojection =
                plan_reprojection(crs, cache, crs::FileCrs{}, motion, count, 0, input, box, outcome);
            if (outputOffset)
                for (int axis = 0; axis < 3; ++axis) reprojection.motion.set_output_offset(axis, (*outputOffset)[axis]);
            return {std::move(reprojection.motion), {}};
        }
        Quantisation output = input;
        for (int axis = 0; axis < 3; ++axis) {
            if (outputScale) output.scale[axis] = (*outputScale)[axis];
            if (outputOffset) output.offset[axis] = (*outputOffset)[axis];
        }
        return {CompiledMotion::compile(motion, input, output, 0, &box), {}};
    } catch (const Error &error) {
        return refusal(error.reason());
    }
}

}  // namespace tessvane::job
