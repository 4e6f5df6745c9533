#include "crs/crs_heights.h"

namespace tessvane::crs {

const char *heights_name(Heights heights) {
    switch (heights) {
    case Heights::transformed: return "transformed";
    case Heights::unit_converted: return "unit-converted";
    case Heights::kept: return "kept";
    }
    return "kept";
}

namespace {

struct HeightUnit {
    double toMetres;
    std::string name;
};

std::string unit_words(AxisUnit unit, double toSi) {
    if (unit == AxisUnit::other || unit == AxisUnit::none) return std::to_string(toSi) + " m units";
    return std::string(unit_name(unit)) + (unit == AxisUnit::metre ? "s" : "");
}

// The unit heights are taken in when the CRS does not say: the horizontal
// linear unit, as LAS files keep X, Y and Z in one unit; metres beside angles.
HeightUnit conventional_unit(const CrsDefinition &crs) {
    if (crs.geographic || crs.horizontalUnit == AxisUnit::none || crs.horizontalUnitToSi <= 0)
        return {1.0, "metres"};
    return {crs.horizontalUnitToSi, unit_words(crs.horizontalUnit, crs.horizontalUnitToSi)};
}

HeightUnit vertical_unit(const CrsDefinition &crs) {
    return {crs.verticalUnitToSi > 0 ? crs.verticalUnitToSi : 1.0, unit_words(crs.verticalUnit, crs.verticalUnitToSi)};
}

double factor_between(const HeightUnit &from, const HeightUnit &to) {
    return from.toMetres == to.toMetres ? 1.0 : from.toMetres / to.toMetres;
}

HeightPlan converted(CrsDefinition source, CrsDefinition target, const HeightUnit &from, const HeightUnit &to,
                     const std::string &why) {
    HeightPlan plan;
    plan.source = std::move(source);
    plan.target = std::move(target);
    plan.zFactor = factor_between(from, to);
    plan.heights = plan.zFactor == 1.0 ? Heights::kept : Heights::unit_converted;
    plan.note = plan.zFactor == 1.0 ? "Z kept in " + from.name + " (" + why + ")"
                                    : "Z converted from " + from.name + " to " + to.name + " (" + why + ")";
    return plan;
}

}  // namespace

HeightPlan plan_heights(ProjContext &ctx, const CrsDefinition &sourceGiven, const CrsDefinition &target,
                        const HeightOptions &options) {
    CrsDefinition source = sourceGiven;
    if (options.sourceVertical || options.sourceEllipsoidal) {
        if (source.has_vertical())
            throw CrsError("the source CRS " + crs_label(source) +
                           " has heights of its own: --from-vertical-crs names the heights of a source without them");
        source = options.sourceEllipsoidal ? crs_promoted_to_3d(ctx, source)
                                           : crs_compound(ctx, source, *options.sourceVertical);
    }

    if (options.keep) {
        if (source.geocentric || target.geocentric)
            throw CrsError(std::string("X, Y and Z of a geocentric CRS (") +
                           crs_label(source.geocentric ? source : target) +
                           ") move together: --heights=keep cannot leave Z as it is");
        HeightPlan plan;
        plan.source = source.has_vertical() ? crs_horizontal(ctx, source) : source;
        plan.target = target.has_vertical() ? crs_horizontal(ctx, target) : target;
        plan.heights = Heights::kept;
        plan.note = "Z kept as stored, only relabelled (--heights=keep)";
        return plan;
    }

    if (source.has_vertical() && target.has_vertical()) {
        HeightPlan plan;
        plan.source = source;
        plan.target = target;
        return plan;
    }
    if (source.geocentric) {
        // X, Y and Z go through PROJ together; the height that comes out is
        // the ellipsoidal one, which a 2D target does not describe.
        HeightPlan plan;
        plan.source = source;
        plan.target = crs_promoted_to_3d(ctx, target);
        plan.note = "Z holds ellipsoidal heights in metres, which " + crs_label(target) +
                    " does not describe (give a 3D target to have them named)";
        return plan;
    }
    if (target.has_vertical()) {
        throw CrsError("the target " + crs_label(target) + " has heights and the source " + crs_label(source) +
                       " has none: give the source's vertical CRS with --from-vertical-crs=CRS (or "
                       "--from-vertical-crs=ellipsoidal, or a compound --from-crs), or --heights=keep to relabel "
                       "the heights without moving them");
    }
    if (source.has_vertical()) {
        const CrsDefinition flat = crs_horizontal(ctx, source);
        const std::string named = source.verticalName.empty() ? "ellipsoidal heights" : source.verticalName + " heights";
        return converted(flat, target, vertical_unit(source), conventional_unit(target),
                         "they stay " + named + ", which " + crs_label(target) + " does not name");
    }
    if (options.statedUnit != AxisUnit::none && options.statedUnitToSi > 0)
        return converted(source, target, {options.statedUnitToSi, unit_words(options.statedUnit, options.statedUnitToSi)},
                         conventional_unit(target), "the unit the file's GeoTIFF keys give its heights");
    return converted(source, target, conventional_unit(source), conventional_unit(target),
                     "neither CRS has heights: Z is taken in the horizontal unit");
}

}  // namespace tessvane::crs
