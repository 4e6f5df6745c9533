#include "move/crs_options.h"

#include "crs/crs_operations.h"
#include "crs/crs_proj.h"
#include "base/number_text.h"
#include "move/options.h"

#include <cmath>

namespace tessvane::move {

void CrsOptions::add_to(const std::string &value, std::size_t position) {
    toSteps.push_back({position, value, std::nullopt});
    toText = value;
}

std::optional<std::string> CrsOptions::set_heights(const std::string &value) {
    if (value != "keep" && value != "auto")
        return "--heights needs keep (relabel the heights without moving them) or auto, not '" + value + "'";
    keepHeights = value == "keep";
    return std::nullopt;
}

std::optional<std::string> CrsOptions::set_epoch(double year, const std::string &written) {
    if (!(year >= 1900 && year <= 2200)) return "--epoch needs a decimal year such as 2023.5, not '" + written + "'";
    epoch = year;
    return std::nullopt;
}

void CrsOptions::keep_scale_factors() {
    keepScales = true;
    scales.reset();
}

std::optional<std::string> CrsOptions::set_scale_factors(const std::array<double, 3> &factors,
                                                         const std::string &written) {
    for (double f : factors)
        if (!(f > 0) || !std::isfinite(f))
            return "--scale-factors needs three positive numbers SX,SY,SZ or keep, not '" + written + "'";
    scales = factors;
    keepScales = false;
    return std::nullopt;
}

std::optional<std::string> CrsOptions::set_operation(const std::string &value) {
    try {
        operation = crs::operation_choice(value);
    } catch (const crs::CrsError &e) {
        return "--operation: " + e.reason();
    }
    return std::nullopt;
}

std::optional<std::string> CrsOptions::finish(const Motion &motion, bool keepOffsets) {
    if (!toText.empty() && !setText.empty())
        return "--to-crs moves the points into a CRS and --set-crs names the CRS they are in: give one of them";
    if (!fromText.empty() && toText.empty()) return "--from-crs gives the source of --to-crs: give --to-crs too";
    if ((scales || keepScales) && toText.empty()) return "--scale-factors goes with --to-crs";
    if (allowBallpark && toText.empty()) return "--allow-ballpark goes with --to-crs";
    if (dropUntransformable && toText.empty()) return "--drop-untransformable goes with --to-crs";
    if (operation && toText.empty()) return "--operation goes with --to-crs";
    if (epoch && toText.empty() && setText.empty()) return "--epoch goes with --to-crs or --set-crs";
    if (keepHeights && toText.empty()) return "--heights goes with --to-crs";
    if (!fromVerticalText.empty() && toText.empty()) return "--from-vertical-crs goes with --to-crs";
    if (!fromVerticalText.empty() && keepHeights)
        return "--from-vertical-crs names the heights to transform and --heights=keep leaves them: give one of them";
    if (operation && toSteps.size() > 1)
        return "--operation chooses the operation of one --to-crs: with several, give each its own run";
    if (!toText.empty() && motion.inverted)
        return "--invert cannot undo a change of CRS: give the inverse steps in the order they are to run";
    if (!toText.empty() && keepOffsets)
        return "--keep-offsets cannot keep offsets in the units of another CRS: leave it out with --to-crs";
    const struct {
        const char *option;
        const std::string &text;
        std::optional<crs::CrsDefinition> &crs;
    } given[] = {{"--from-crs", fromText, from}, {"--set-crs", setText, set}};
    const auto read = [](const char *option, const std::string &text,
                         std::optional<crs::CrsDefinition> &crs) -> std::optional<std::string> {
        try {
            crs = crs::crs_from_user(text);
        } catch (const crs::CrsError &e) {
            return std::string(option) + ": " + e.reason();
        }
        return std::nullopt;
    };
    for (const auto &g : given)
        if (!g.text.empty())
            if (auto error = read(g.option, g.text, g.crs)) return error;
    for (CrsStepOption &step : toSteps)
        if (auto error = read("--to-crs", step.text, step.crs)) return error;
    if (!toSteps.empty()) to = toSteps.back().crs;
    if (fromVerticalText == "ellipsoidal") fromEllipsoidal = true;
    else if (!fromVerticalText.empty()) {
        if (auto error = read("--from-vertical-crs", fromVerticalText, fromVertical)) return error;
        if (!fromVertical->horizontalName.empty() || fromVertical->verticalName.empty())
            return "--from-vertical-crs needs a vertical CRS (such as EPSG:5703) or ellipsoidal, not " +
                   fromVertical->name;
    }
    return std::nullopt;
}

}  // namespace tessvane::move
