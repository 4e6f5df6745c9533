// The options of tessvane-move that make up its motion: the turn and shift
// (-r, -c, -t), --matrix, --helmert, --rotate-3d, --scale, --fit, with their
// companions (--pivot, --helmert-convention, --fit-model, --max-residual,
// --invert), each given as typed values with its text as written (for the
// report). Steps are kept in the order given and built once every option is
// known, since a companion may follow its step.
#pragma once

#include "motion/motion.h"

#include <array>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tessvane::move {

class MotionOptions {
public:
    // The turn and shift, one step placed where the first of -r, -c and -t stands.
    VerticalTurn &turn() { return turn_; }
    void place_turn();

    // Steps, each with its value as written. A step whose text could not be
    // read is given as its option and the reason: the usage error stops the
    // run where the step stands among the others, once every option is known.
    void add_matrix(std::vector<double> numbers, std::string written);
    void add_matrix_file(std::string path);  // written @PATH
    void add_helmert(const std::array<double, 7> &list, std::string written);
    void add_rotate_3d(std::vector<motion::AxisTurn> turns, std::string written);
    void add_scale(double factor, std::string written);
    void add_fit(std::string path);
    // What a step needs besides its value, checked before its value is read.
    enum class Needs { nothing, convention, pivot };
    void add_unreadable_step(std::string option, std::string reason, Needs needs);

    // Companions; each returns a usage error, or nothing.
    void set_pivot(const motion::Point3 &pivot, std::string written);
    void set_unreadable_pivot(std::string error);
    std::optional<std::string> set_helmert_convention(const std::string &value);
    std::optional<std::string> set_fit_model(const std::string &value);
    std::optional<std::string> set_max_residual(double distance, const std::string &written);
    void set_inverted() { inverted_ = true; }

    bool has_fit() const;
    // Steps given so far (-r, -c and -t count once): where a --to-crs stands among them.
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
    struct Turn {};
    struct Matrix {
        std::vector<double> numbers;  // empty: read from the file
        std::string path;
    };
    struct Helmert {
        std::array<double, 7> list;
    };
    struct Rotate3d {
        std::vector<motion::AxisTurn> turns;
    };
    struct Scale {
        double factor;
    };
    struct Fit {
        std::string path;
    };
    struct Unreadable {
        std::string option;  // --matrix, --helmert, ...
        std::string reason;
        Needs needs;
    };
    struct Step {
        std::variant<Turn, Matrix, Helmert, Rotate3d, Scale, Fit, Unreadable> value;
        std::string written;
    };
    std::vector<Step> steps_;
    VerticalTurn turn_;
    bool turnPlaced_ = false;
    std::optional<motion::Point3> pivot_;
    std::string pivotWritten_;
    std::optional<std::string> pivotError_;
    std::optional<std::string> convention_;
    std::string fitModel_ = "similarity";
    std::optional<double> maxResidual_;
    bool inverted_ = false;
};

}  // namespace tessvane::move
