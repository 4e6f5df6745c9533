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

void MotionOptions::place_turn() {
    if (turnPlaced_) return;
    turnPlaced_ = true;
    steps_.push_back({Turn{}, {}});
}

void MotionOptions::add_matrix(std::vector<double> numbers, std::string written) {
    steps_.push_back({Matrix{std::move(numbers), {}}, std::move(written)});
}

void MotionOptions::add_matrix_file(std::string path) {
    std::string written = "@" + path;
    steps_.push_back({Matrix{{}, std::move(path)}, std::move(written)});
}

void MotionOptions::add_helmert(const std::array<double, 7> &list, std::string written) {
    steps_.push_back({Helmert{list}, std::move(written)});
}

void MotionOptions::add_rotate_3d(std::vector<motion::AxisTurn> turns, std::string written) {
    steps_.push_back({Rotate3d{std::move(turns)}, std::move(written)});
}

void MotionOptions::add_scale(double factor, std::string written) { steps_.push_back({Scale{factor}, std::move(written)}); }

void MotionOptions::add_fit(std::string path) {
    std::string written = path;
    steps_.push_back({Fit{std::move(path)}, std::move(written)});
}

void MotionOptions::add_unreadable_step(std::string option, std::string reason, Needs needs) {
    steps_.push_back({Unreadable{std::move(option), std::move(reason), needs}, {}});
}

void MotionOptions::set_pivot(const motion::Point3 &pivot, std::string written) {
    pivot_ = pivot;
    pivotWritten_ = std::move(written);
    pivotError_.reset();
}

void MotionOptions::set_unreadable_pivot(std::string error) {
    pivot_.reset();
    pivotError_ = std::move(error);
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

std::optional<std::string> MotionOptions::set_max_residual(double distance, const std::string &written) {
    if (!(distance >= 0) || !std::isfinite(distance))
        return "--max-residual needs a distance of 0 or more, not '" + written + "'";
    maxResidual_ = distance;
    return std::nullopt;
}

bool MotionOptions::has_fit() const {
    for (const Step &step : steps_)
        if (std::holds_alternative<Fit>(step.value)) return true;
    return false;
}

std::optional<std::string> MotionOptions::build(Motion &result, std::string &fitReport, std::string &fitRefusal) const {
    Motion motion;
    motion.inverted = inverted_;
    std::string option;
    try {
        std::vector<std::pair<std::string, std::string>> pivotParameter;
        if (pivotError_) return *pivotError_;
        if (pivot_) pivotParameter = {{"pivot", pivotWritten_}};
        for (const Step &s : steps_) {
            AffineStep step;
            if (std::holds_alternative<Turn>(s.value)) {
                motion.steps.emplace_back(turn_);
                continue;
            }
            if (const auto *unreadable = std::get_if<Unreadable>(&s.value)) {
                if (unreadable->needs == Needs::convention && !convention_)
                    return std::string("--helmert needs --helmert-convention=position-vector or coordinate-frame");
                if (unreadable->needs == Needs::pivot && !pivot_)
                    return unreadable->option + " needs its pivot: give --pivot=X,Y,Z";
                return unreadable->option + ": " + unreadable->reason;
            }
            if (const auto *matrix = std::get_if<Matrix>(&s.value)) {
                option = "--matrix";
                const std::vector<double> numbers =
                    matrix->path.empty() ? matrix->numbers
                                         : motion::values_of(motion::parse_matrix_file(text_of(option, s.written)));
                step = {"matrix", {{"matrix", s.written}}, motion::from_matrix(numbers), {}, {}};
            } else if (const auto *helmert = std::get_if<Helmert>(&s.value)) {
                option = "--helmert";
                if (!convention_)
                    return std::string("--helmert needs --helmert-convention=position-vector or coordinate-frame");
                const auto &l = helmert->list;
                motion::Helmert h;
                h.tx = l[0], h.ty = l[1], h.tz = l[2], h.rx = l[3], h.ry = l[4], h.rz = l[5], h.ppm = l[6];
                h.convention = *convention_ == "position-vector" ? motion::HelmertConvention::position_vector
                                                                 : motion::HelmertConvention::coordinate_frame;
                h.pivot = pivot_;
                step = {"helmert", {{"helmert", s.written}, {"convention", *convention_}}, motion::from_helmert(h), {}, {}};
                if (pivot_) step.parameters.insert(step.parameters.end(), pivotParameter.begin(), pivotParameter.end());
            } else if (const auto *rotate = std::get_if<Rotate3d>(&s.value)) {
                option = "--rotate-3d";
                if (!pivot_) return std::string("--rotate-3d needs its pivot: give --pivot=X,Y,Z");
                step = {"rotate_3d", {{"rotate_3d", s.written}}, motion::from_axis_turns(rotate->turns, *pivot_), {}, {}};
                step.parameters.insert(step.parameters.end(), pivotParameter.begin(), pivotParameter.end());
            } else if (const auto *scale = std::get_if<Scale>(&s.value)) {
                option = "--scale";
                if (!pivot_) return std::string("--scale needs its pivot: give --pivot=X,Y,Z");
                if (!(scale->factor > 0)) return "--scale needs a factor above 0, not '" + s.written + "'";
                step = {"scale", {{"scale", s.written}}, motion::from_uniform_scale(scale->factor, *pivot_), {}, {}};
                step.parameters.insert(step.parameters.end(), pivotParameter.begin(), pivotParameter.end());
            } else {
                const Fit &given = std::get<Fit>(s.value);
                option = "--fit";
                const std::string text = text_of(option, "@" + given.path);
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
                step = {"fit", {{"control_points", s.written}, {"model", fitModel_}}, fit.motion, fit, {}};
                for (const motion::ControlPoint &p : points) step.controlNames.push_back(p.name);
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
