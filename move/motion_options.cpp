#include "move/motion_options.h"

#include "format/error.h"
#include "motion/fit.h"
#include "format/format_text.h"
#include "motion/motion_parse.h"
#include "base/number_text.h"
#include "motion/steps.h"

#include <cmath>
#include <fstream>
#include <sstream>

namespace tessvane::move {

namespace {

using motion::Affine;

// The text of `value`, or of the file it names after '@'.
std::string text_of(const std::string &option, const std::string &value) {
    if (value.empty() || value[0] != '@') return value;
    const std::string path = value.substr(1);
    std::ifstream in(path, std::ios::binary);
    if (!in) throw refused(option + " cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) throw refused(option + " cannot read " + path);
    return text.str();
}

std::string matrix_text(const Affine &a) {
    std::string text;
    for (int i = 0; i < 3; ++i)
        text += format_text("  %.17g %.17g %.17g %.17g\n", a.L[i][0], a.L[i][1], a.L[i][2], a.t[i]);
    return text + "  0 0 0 1\n";
}

const char *model_name(motion::FitModel model) {
    switch (model) {
    case motion::FitModel::rigid: return "rigid";
    case motion::FitModel::similarity: return "similarity";
    default: return "affine";
    }
}

std::string fit_report(const motion::FitResult &fit, const std::vector<motion::ControlPoint> &points) {
    std::string text = format_text("Fit (%s) to %zu control points\n", model_name(fit.model), points.size());
    if (fit.model == motion::FitModel::affine) {
        // An affine motion has no one scale: it is given as a symmetric
        // stretch followed by a rotation (its polar decomposition).
        text += "  linear part = rotation * stretch\n";
    } else {
        text += format_text("  scale %.12g\n", fit.scale);
    }
    text += format_text("  rotation about x, then y, then z: %.9f %.9f %.9f degrees\n", fit.anglesDegrees[0],
                        fit.anglesDegrees[1], fit.anglesDegrees[2]);
    if (fit.model == motion::FitModel::affine) {
        text += format_text("  stretch principal scales %.12g %.12g %.12g\n", fit.principalScales[0],
                            fit.principalScales[1], fit.principalScales[2]);
        text += "  stretch\n";
        for (const auto &row : fit.stretch) text += format_text("    %.12g %.12g %.12g\n", row[0], row[1], row[2]);
    }
    text += format_text("  translation %.6f %.6f %.6f\n", fit.translation[0], fit.translation[1], fit.translation[2]);
    text += "Matrix\n" + matrix_text(fit.motion);
    text += "Residuals (to - moved from)\n";
    for (std::size_t i = 0; i < fit.residuals.size(); ++i) {
        const motion::Residual &r = fit.residuals[i];
        const std::string name = points[i].name.empty() ? "line " + std::to_string(points[i].line) : points[i].name;
        text += format_text("  %-16s %12.6f %12.6f %12.6f  %.6f\n", name.c_str(), r.vector[0], r.vector[1], r.vector[2],
                            r.length);
    }
    text += format_text("RMS %.6f, largest %.6f\n", fit.rms, fit.largest);
    return text;
}

}  // namespace

void MotionOptions::add(Kind kind, const std::string &value) {
    if (kind == Kind::turn_and_shift) {
        if (turnPlaced_) return;
        turnPlaced_ = true;
    }
    steps_.push_back({kind, value});
}

std::optional<std::string> MotionOptions::set_pivot(const std::string &value) {
    pivot_ = value;
    return std::nullopt;
}

std::optional<std::string> MotionOptions::set_helmert_convention(const std::string &value) {
    if (value != "position-vector" && value != "coordinate-frame")
        return "--helmert-convention needs position-vector or coordinate-frame, not '" + value + "'";
    convention_ = value;
    return std::nullopt;
}

std::optional<std::string> MotionOptions::set_fit_model(const std::string &value) {
    if (value != "rigid" && value != "similarity" && value != "affine")
        return "--fit-model needs rigid, similarity or affine, not '" + value + "'";
    fitModel_ = value;
    return std::nullopt;
}

std::optional<std::string> MotionOptions::set_max_residual(const std::string &value) {
    const auto d = decimal_number(value);
    if (!d || *d < 0) return "--max-residual needs a distance of 0 or more, not '" + value + "'";
    maxResidual_ = *d;
    return std::nullopt;
}

bool MotionOptions::has_fit() const {
    for (const Written &w : steps_)
        if (w.kind == Kind::fit) return true;
    return false;
}

std::optional<std::string> MotionOptions::build(Motion &result, std::string &fitReport, std::string &fitRefusal) const {
    Motion motion;
    motion.inverted = inverted_;
    std::string option;
    try {
        std::optional<motion::Point3> pivot;
        std::vector<std::pair<std::string, std::string>> pivotParameter;
        if (pivot_) {
            option = "--pivot";
            pivot = motion::point_of(motion::parse_pivot(*pivot_));
            pivotParameter = {{"pivot", *pivot_}};
        }
        for (const Written &w : steps_) {
            AffineStep step;
            switch (w.kind) {
            case Kind::turn_and_shift: motion.steps.emplace_back(turn_); continue;
            case Kind::matrix: {
                option = "--matrix";
                const std::string text = text_of(option, w.value);
                const auto numbers = w.value.starts_with("@") ? motion::parse_matrix_file(text)
                                                              : motion::parse_matrix_text(text);
                step = {"matrix", {{"matrix", w.value}}, motion::from_matrix(motion::values_of(numbers)), {}, {}};
                break;
            }
            case Kind::helmert: {
                option = "--helmert";
                if (!convention_)
                    return std::string("--helmert needs --helmert-convention=position-vector or coordinate-frame");
                motion::Helmert h = motion::helmert_of(motion::parse_helmert_list(w.value),
                                                       *convention_ == "position-vector"
                                                           ? motion::HelmertConvention::position_vector
                                                           : motion::HelmertConvention::coordinate_frame);
                h.pivot = pivot;
                step = {"helmert", {{"helmert", w.value}, {"convention", *convention_}}, motion::from_helmert(h), {}, {}};
                if (pivot) step.parameters.insert(step.parameters.end(), pivotParameter.begin(), pivotParameter.end());
                break;
            }
            case Kind::rotate_3d: {
                option = "--rotate-3d";
                if (!pivot) return std::string("--rotate-3d needs its pivot: give --pivot=X,Y,Z");
                const auto turns = motion::turns_of(motion::parse_axis_turns(w.value));
                step = {"rotate_3d", {{"rotate_3d", w.value}}, motion::from_axis_turns(turns, *pivot), {}, {}};
                step.parameters.insert(step.parameters.end(), pivotParameter.begin(), pivotParameter.end());
                break;
            }
            case Kind::scale: {
                option = "--scale";
                if (!pivot) return std::string("--scale needs its pivot: give --pivot=X,Y,Z");
                const double factor = motion::parse_number(w.value, "--scale").value;
                if (!(factor > 0)) return "--scale needs a factor above 0, not '" + w.value + "'";
                step = {"scale", {{"scale", w.value}}, motion::from_uniform_scale(factor, *pivot), {}, {}};
                step.parameters.insert(step.parameters.end(), pivotParameter.begin(), pivotParameter.end());
                break;
            }
            case Kind::fit: {
                option = "--fit";
                const std::string text = text_of(option, "@" + w.value);
                const std::vector<motion::ControlPoint> points = motion::parse_control_points(text);
                const motion::FitModel model = fitModel_ == "rigid"        ? motion::FitModel::rigid
                                               : fitModel_ == "similarity" ? motion::FitModel::similarity
                                                                           : motion::FitModel::affine;
                const motion::FitResult fit = motion::fit_motion(points, model);
                fitReport += fit_report(fit, points);
                if (maxResidual_ && fit.largest > *maxResidual_ && fitRefusal.empty()) {
                    const motion::ControlPoint &worst = points[fit.largestIndex];
                    fitRefusal = format_text("--fit: the residual of %s (%.6f) is larger than --max-residual=%g",
                                             worst.name.empty() ? ("line " + std::to_string(worst.line)).c_str()
                                                                : worst.name.c_str(),
                                             fit.largest, *maxResidual_);
                }
                step = {"fit", {{"control_points", w.value}, {"model", fitModel_}}, fit.motion, fit, {}};
                for (const motion::ControlPoint &p : points) step.controlNames.push_back(p.name);
                break;
            }
            }
            motion.steps.emplace_back(std::move(step));
        }
        if (motion.inverted) {
            option = "--invert";
            affine_of(motion);  // refused when the motion's linear part is singular
        }
    } catch (const Error &e) {
        return option + ": " + e.reason();
    }
    result = std::move(motion);
    return std::nullopt;
}

}  // namespace tessvane::move
