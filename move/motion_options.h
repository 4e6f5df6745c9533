// The options of tessvane-move that make up its motion: the turn and shift
// (-r, -c, -t), --matrix, --helmert, --rotate-3d, --scale, --fit, with their
// companions (--pivot, --helmert-convention, --fit-model, --max-residual,
// --invert). Steps are kept in the order written and built once the whole
// command line is known, since a companion may follow its step.
#pragma once

#include "motion/motion.h"

#include <optional>
#include <string>
#include <vector>

namespace tessvane::move {

class MotionOptions {
public:
    enum class Kind { turn_and_shift, matrix, helmert, rotate_3d, scale, fit };

    // A step option as written. -r, -c and -t make one step, placed where
    // the first of them stands.
    void add(Kind kind, const std::string &value);
    VerticalTurn &turn() { return turn_; }

    // Companions; each returns a usage error, or nothing.
    std::optional<std::string> set_pivot(const std::string &value);
    std::optional<std::string> set_helmert_convention(const std::string &value);
    std::optional<std::string> set_fit_model(const std::string &value);
    std::optional<std::string> set_max_residual(const std::string &value);
    void set_inverted() { inverted_ = true; }

    bool has_fit() const;
    // Steps written so far (-r, -c and -t count once): where a --to-crs stands among them.
    std::size_t step_count() const { return steps_.size(); }

    // The motion, or the usage error that stops the run: bad numbers, a
    // step without its companion, a singular matrix, a control file with a
    // bad row (named by its line), points a model cannot be fitted to.
    // `fitReport` receives the fit's parameters, matrix and residuals, for
    // standard output. A fit whose largest residual exceeds --max-residual
    // is no usage error but a refusal of the control points: the motion is
    // still built, and `fitRefusal` receives the reason (the point and its
    // residual) for the first such fit.
    std::optional<std::string> build(Motion &motion, std::string &fitReport, std::string &fitRefusal) const;

private:
    struct Written {
        Kind kind;
        std::string value;
    };
    std::vector<Written> steps_;
    VerticalTurn turn_;
    bool turnPlaced_ = false;
    std::optional<std::string> pivot_;
    std::optional<std::string> convention_;
    std::string fitModel_ = "similarity";
    std::optional<double> maxResidual_;
    bool inverted_ = false;
};

}  // namespace tessvane::move
