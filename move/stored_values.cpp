#include "move/stored_values.h"

#include "move/in_process.h"
#include "job/stored_values_plan.h"
#include "job/crs_plan.h"
#include "format/error.h"

namespace tessvane::move {

namespace {

StoredValuesPlan usage(std::string error) { return {std::nullopt, std::move(error), {}}; }
StoredValuesPlan refusal(std::string reason) { return {std::nullopt, {}, std::move(reason)}; }

}  // namespace

StoredValuesPlan plan_stored_values(OptionsBuilder options, const Quantisation &input,
                                    const Box &box, std::uint64_t count,
                                    const std::optional<std::array<double, 3>> &outputScale,
                                    const std::optional<std::array<double, 3>> &outputOffset) {
    // The checks ask for an output and an input; neither is read or written.
    (void)options.output("-");
    options.input("-");
    const ParsedOptions parsed = options.finish();
    if (!parsed.options) return parsed.refused ? refusal(parsed.error) : usage(parsed.error);
    const Options &given = *parsed.options;
    if (given.fitOnly || given.listOperations || given.crs.set || given.crs.dropUntransformable ||
        given.keepOffsets)
        return usage("--fit-only, --list-operations, --set-crs, --drop-untransformable and --keep-offsets are about "
                     "files, not stored values");
    if (given.crs.reprojects() && !given.crs.from)
        return usage("--to-crs needs --from-crs for stored values: they declare no CRS to reproject from");
    job::StoredValuesMotion planned = job::plan_stored_values_motion(given.motion, given.crs, input, box, count,
                                                                     outputScale, outputOffset);
    if (!planned.motion) return refusal(std::move(planned.refusal));
    return {std::move(planned.motion), {}, {}};
}

}  // namespace tessvane::move
