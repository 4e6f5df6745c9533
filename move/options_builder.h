// tessvane-move's options given one at a time as typed values: the
// command's parser reads each option's text into its values and gives them
// here, and the Python module gives its keywords' values here. Each option
// is checked on its own as it is given; finish() checks them against each
// other, for both.
#pragma once

#include "move/motion_options.h"
#include "move/options.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessvane::move {

// The shortest text that reads back as `value` (std::to_chars), and such
// texts joined by commas: how a value given as a number is written in the
// report and in messages.
std::string shortest_text(double value);
std::string shortest_text(const std::vector<double> &values);

class OptionsBuilder {
public:
    using Error = std::optional<std::string>;  // a usage error, or nothing

    // Numbers given without their text (no `written`) are written as
    // shortest_text writes them.
    Error output(const std::string &path);
    void input(const std::string &path) { o_.inputs.push_back(path); }

    // The motion's steps, in the order given: rotate, centre and translate
    // make one step, placed where the first of them is given.
    Error rotate(double degrees, std::optional<std::string> written = {});
    Error centre(const std::vector<double> &xy, std::optional<std::string> written = {});
    Error translate(const std::vector<double> &shift, std::optional<std::string> written = {});
    Error matrix(const std::vector<double> &numbers, std::optional<std::string> written = {});  // 16 or 12, row by row
    Error matrix_file(const std::string &path);
    Error helmert(const std::vector<double> &list, std::optional<std::string> written = {});  // TX,TY,TZ,RX,RY,RZ,S
    Error rotate_3d(const std::vector<motion::AxisTurn> &turns, std::optional<std::string> written = {});
    Error scale(double factor, std::optional<std::string> written = {});
    Error fit(const std::string &path);
    Error to_crs(const std::string &crs);
    // A step whose text the parser could not read: its usage error stops
    // the run where the step stands, as a step's own error would.
    void unreadable_step(std::string option, std::string reason, MotionOptions::Needs needs) {
        motion_.add_unreadable_step(std::move(option), std::move(reason), needs);
    }

    // What the steps need.
    Error pivot(const std::vector<double> &xyz, std::optional<std::string> written = {});
    void unreadable_pivot(std::string error) { motion_.set_unreadable_pivot(std::move(error)); }
    Error helmert_convention(const std::string &name) { return motion_.set_helmert_convention(name); }
    Error fit_model(const std::string &name) { return motion_.set_fit_model(name); }
    Error max_residual(double distance, std::optional<std::string> written = {});
    void invert() { motion_.set_inverted(); }
    void fit_only() { o_.fitOnly = true; }
    Error from_crs(const std::string &crs);
    Error set_crs(const std::string &crs);
    Error epoch(double year, std::optional<std::string> written = {});
    Error scale_factors(const std::vector<double> &factors, std::optional<std::string> written = {});
    void keep_scale_factors() { o_.crs.keep_scale_factors(); }
    Error heights(const std::string &choice) { return o_.crs.set_heights(choice); }
    Error from_vertical_crs(const std::string &crs);
    Error operation(const std::string &choice) { return o_.crs.set_operation(choice); }
    void allow_ballpark() { o_.crs.allowBallpark = true; }
    void drop_untransformable() { o_.crs.dropUntransformable = true; }
    void list_operations() { o_.listOperations = true; }

    // The batch.
    Error to(const std::string &form);
    Error jobs(std::int64_t count, std::optional<std::string> written = {});
    Error chunk_size(std::int64_t points, std::optional<std::string> written = {});
    Error report(const std::string &path);
    Error files_from(const std::string &path);
    Error slice(std::int64_t k, std::int64_t n, std::optional<std::string> written = {});
    void keep_offsets() { o_.keepOffsets = true; }
    // Storage.
    Error s3_endpoint(const std::string &url);
    void profile(const std::string &name) { o_.storage.profile = name; }
    void no_sign_request() { o_.storage.noSignRequest = true; }
    void verify() { o_.verify = true; }
    void drop_waveform() { o_.dropWaveform = true; }
    void resume() { o_.resume = true; }
    void quiet() { o_.quiet = true; }
    void verbose() { o_.verbose = true; }
    void progress(ProgressMode mode) { o_.progress = mode; }
    void merge_reports() { o_.mergeReports = true; }
    void help() { o_.help = true; }
    void version() { o_.version = true; }

    // The options checked against each other and the motion built (its
    // files read), or why they are not usable.
    ParsedOptions finish();

private:
    Options o_;
    MotionOptions motion_;
    bool centreGiven_ = false;
};

}  // namespace tessvane::move
