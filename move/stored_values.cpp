#include "move/stored_values.h"

#include "move/crs_plan.h"
#include "format/error.h"
#include "move/in_process.h"

namespace tessvane::move {

namespace {

const char axis_names[3] = {'X', 'Y', 'Z'};

StoredValuesPlan usage(std::string error) { return {std::nullopt, std::move(error), {}}; }
StoredValuesPlan refusal(std::string reason) { return {std::nullopt, {}, std::move(reason)}; }

}  // namespace

StoredValuesPlan plan_stored_values(const std::vector<std::string> &arguments, const Quantisation &input,
                                    const Box &box, std::uint64_t count,
                                    const std::optional<std::array<double, 3>> &outputScale,
                                    const std::optional<std::array<double, 3>> &outputOffset) {
    // The parser asks for an output and an input; neither is read or written.
    std::vector<std::string> words{"--output=-"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    words.insert(words.end(), {"--", "-"});
    const ParsedOptions parsed = parse_arguments(words);
    if (!parsed.options) return parsed.refused ? refusal(parsed.error) : usage(parsed.error);
    Options options = *parsed.options;
    if (options.fitOnly || options.listOperations || options.crs.set || options.crs.dropUntransformable ||
        options.keepOffsets)
        return usage("--fit-only, --list-operations, --set-crs, --drop-untransformable and --keep-offsets are about "
                     "files, not stored values");
    CrsOptions &crs = options.crs;
    const bool reprojects = crs.reprojects();
    if (reprojects && !crs.from)
        return usage("--to-crs needs --from-crs for stored values: they declare no CRS to reproject from");

    const bool moves = reprojects || options.motion.inverted || !is_identity(options.motion);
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
                plan_reprojection(crs, cache, crs::FileCrs{}, options.motion, count, 0, input, box, outcome);
            if (outputOffset)
                for (int axis = 0; axis < 3; ++axis) reprojection.motion.set_output_offset(axis, (*outputOffset)[axis]);
            return {std::move(reprojection.motion), {}, {}};
        }
        Quantisation output = input;
        for (int axis = 0; axis < 3; ++axis) {
            if (outputScale) output.scale[axis] = (*outputScale)[axis];
            if (outputOffset) output.offset[axis] = (*outputOffset)[axis];
        }
        return {CompiledMotion::compile(options.motion, input, output, 0, &box), {}, {}};
    } catch (const Error &error) {
        return refusal(error.reason());
    }
}

}  // namespace tessvane::move
