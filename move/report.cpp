#include "move/report.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>

namespace tessvane::move {

namespace {

using nlohmann::json;

constexpr int report_format_version = 1;

// Text that is valid UTF-8 as it is; other names are written with each
// invalid byte replaced by U+FFFD, and their bytes given in hexadecimal too.
void put_name(json &entry, const char *key, const std::string &name) {
    try {
        (void)json(name).dump();
        entry[key] = name;
    } catch (const json::type_error &) {
        entry[key] = json::parse(json(name).dump(-1, ' ', false, json::error_handler_t::replace));
        static const char digits[] = "0123456789abcdef";
        std::string hex;
        for (const unsigned char c : name) {
            hex += digits[c >> 4];
            hex += digits[c & 15];
        }
        entry[std::string(key) + "_hex"] = hex;
    }
}

json triple(const double v[3]) { return json::array({v[0], v[1], v[2]}); }

json box_json(const Box &box) { return {{"min", triple(box.min)}, {"max", triple(box.max)}}; }

json code(int epsg) { return epsg != 0 ? json(epsg) : json(nullptr); }

// A CRS: its name and EPSG code, and those of its horizontal and vertical parts.
json crs_json(const crs::CrsDefinition &c) {
    return {{"name", c.name},
            {"epsg", code(c.epsg)},
            {"horizontal", {{"name", c.horizontalName}, {"epsg", code(c.horizontalEpsg)}}},
            {"vertical", c.verticalName.empty() ? json(nullptr)
                                                : json{{"name", c.verticalName}, {"epsg", code(c.verticalEpsg)}}}};
}

json text_or_null(const std::string &text) { return text.empty() ? json(nullptr) : json(text); }

// A CRS as the records state it, read without PROJ: names only where the
// records give them (a WKT does, GeoTIFF keys give codes), codes only where
// they state them.
json stated_json(const crs::StatedCrs &c) {
    const auto part = [](const std::optional<crs::StatedPart> &p) {
        return p ? json{{"name", text_or_null(p->name)}, {"epsg", code(p->epsg)}} : json(nullptr);
    };
    return {{"name", text_or_null(c.name)}, {"epsg", code(c.epsg)}, {"horizontal", part(c.horizontal)},
            {"vertical", part(c.vertical)}};
}

// What the input's records declare, with anything wrong with them.
json file_crs_json(const crs::FileCrs &f) {
    json entry = f.crs ? crs_json(*f.crs) : f.stated ? stated_json(*f.stated) : json::object();
    if (!f.crs && !f.stated) entry["name"] = nullptr;
    entry["records"] = f.source.empty() ? json(nullptr) : json(f.source);
    entry["problem"] = f.problem.empty() ? json(nullptr) : json(f.problem);
    return entry;
}

}  // namespace

void Totals::add(const FileResult &result) {
    ++inputs;
    switch (result.status) {
    case Status::moved:
        ++moved;
        if (result.layout) points += result.layout->recordCount;
        break;
    case Status::skipped: ++skipped; break;
    case Status::refused: ++refused; break;
    case Status::failed: ++failed; break;
    }
}

std::string report_entry(const FileResult &r) {
    json entry = json::object();
    entry["index"] = r.job.index;
    put_name(entry, "input", r.job.input);
    put_name(entry, "output", r.job.output);
    entry["status"] = status_name(r.status);
    entry["reason"] = r.status == Status::moved ? json(nullptr) : json(r.reason);
    if (r.layout) {
        entry["version"] = std::to_string(r.layout->versionMajor) + "." + std::to_string(r.layout->versionMinor);
        entry["point_format"] = r.layout->format->id;
        entry["record_length"] = r.layout->recordLength;
        entry["point_count"] = r.layout->recordCount;
        entry["input_bounds"] = box_json(r.inputBox);
        entry["input_offsets"] = triple(r.inputOffsets);
    } else {
        for (const char *key : {"version", "point_format", "record_length", "point_count", "input_bounds", "input_offsets"})
            entry[key] = nullptr;
    }
    if (r.outputBox) {
        entry["output_bounds"] = box_json(*r.outputBox);
        entry["output_offsets"] = triple(r.outputOffsets);
    } else {
        entry["output_bounds"] = nullptr;
        entry["output_offsets"] = nullptr;
    }
    entry["input_form"] = r.inputForm ? json(form_name(*r.inputForm)) : json(nullptr);
    entry["output_form"] = r.outputBox && r.outputForm ? json(form_name(*r.outputForm)) : json(nullptr);
    entry["pass"] = r.outputBox && r.pass ? json(pass_name(*r.pass)) : json(nullptr);
    entry["input_bytes"] = r.inputForm ? json(r.inputBytes) : json(nullptr);
    entry["output_bytes"] = r.outputBox ? json(r.outputBytes) : json(nullptr);
    if (r.lazPath != nullptr) entry["laz_path"] = r.lazPath;
    if (r.verified) entry["verified"] = *r.verified;
    if (r.inputForm) entry["crs"] = file_crs_json(r.crs);
    if (r.outputBox) {
        entry["output_scales"] = triple(r.outputScales);
        const CrsOutcome &c = r.crsOutcome;
        if (c.written) entry["output_crs"] = crs_json(*c.written);
        if (!c.operation.empty()) {
            // Heights as the least faithful step left them.
            crs::Heights heights = crs::Heights::transformed;
            json steps = json::array();
            for (const ReprojectionStep &step : c.steps) {
                if (step.heights == crs::Heights::kept ||
                    (step.heights == crs::Heights::unit_converted && heights == crs::Heights::transformed))
                    heights = step.heights;
                steps.push_back({{"from", step.from},
                                 {"to", step.to},
                                 {"after_motion_steps", step.position},
                                 {"operation", step.operation},
                                 {"accuracy_m", step.accuracy >= 0 ? json(step.accuracy) : json(nullptr)},
                                 {"ballpark", step.ballpark},
                                 {"heights", crs::heights_name(step.heights)},
                                 {"heights_note", step.heightNote.empty() ? json(nullptr) : json(step.heightNote)}});
            }
            entry["reprojection"] = {{"operation", c.operation},
                                     {"accuracy_m", c.accuracy >= 0 ? json(c.accuracy) : json(nullptr)},
                                     {"ballpark", c.ballpark},
                                     {"heights", crs::heights_name(heights)},
                                     {"grid_note", c.gridNote.empty() ? json(nullptr) : json(c.gridNote)},
                                     {"steps", steps},
                                     {"dropped", r.dropped},
                                     {"path", c.certified ? "fast" : "exact"},
                                     {"exact_points", c.exactPoints}};
        }
    }
    if (r.outputBox && r.copc)
        entry["copc"] = {{"nodes", r.copc->nodes}, {"depth", r.copc->depth}, {"octree", r.copc->kept ? "kept" : "rebuilt"}};
    entry["seconds"] = r.seconds;
    return entry.dump();
}

std::string utc_now() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[40];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(text + n, sizeof text - n, ".%03dZ", static_cast<int>(millis));
    return text;
}

namespace {

json step_json(const VerticalTurn &turn) {
    return {{"step", "turn_and_shift"},
            {"rotate_degrees", turn.angle},
            {"centre", json::array({turn.rotCenterX, turn.rotCenterY})},
            {"translate", json::array({turn.transX, turn.transY, turn.transZ})}};
}

json matrix_json(const motion::Affine &a) {
    json rows = json::array();
    for (int i = 0; i < 3; ++i) rows.push_back(json::array({a.L[i][0], a.L[i][1], a.L[i][2], a.t[i]}));
    rows.push_back(json::array({0, 0, 0, 1}));
    return rows;
}

json step_json(const AffineStep &step) {
    json parameters = json::object();
    for (const auto &[name, value] : step.parameters) parameters[name] = value;
    json entry = {{"step", step.kind}, {"parameters", parameters}, {"matrix", matrix_json(step.affine)}};
    if (step.fit) {
        const motion::FitResult &fit = *step.fit;
        json residuals = json::array();
        for (std::size_t i = 0; i < fit.residuals.size(); ++i) {
            const motion::Residual &r = fit.residuals[i];
            residuals.push_back({{"name", i < step.controlNames.size() ? step.controlNames[i] : std::to_string(i + 1)},
                                 {"residual", json::array({r.vector[0], r.vector[1], r.vector[2]})},
                                 {"length", r.length}});
        }
        entry["fit"] = {{"rotation_degrees", json::array({fit.anglesDegrees[0], fit.anglesDegrees[1], fit.anglesDegrees[2]})},
                        {"translation", json::array({fit.translation[0], fit.translation[1], fit.translation[2]})},
                        {"residuals", residuals},
                        {"rms", fit.rms},
                        {"largest", fit.largest}};
        // An affine fit has no one scale: its linear part is a symmetric
        // stretch followed by the rotation; the stretch comes with its principal scales.
        if (fit.model == motion::FitModel::affine) {
            json stretch = json::array();
            for (const auto &row : fit.stretch) stretch.push_back(json::array({row[0], row[1], row[2]}));
            entry["fit"]["stretch"] = stretch;
            entry["fit"]["principal_scales"] =
                json::array({fit.principalScales[0], fit.principalScales[1], fit.principalScales[2]});
        } else {
            entry["fit"]["scale"] = fit.scale;
        }
    }
    return entry;
}

// The motion as the report has always given it (the turn and shift of the
// command line), with every step in the order given and the whole motion
// as one 4x4 matrix (its numbers to the last digit: JSON numbers here are
// written so that they read back as the same doubles).
json motion_json(const Motion &motion, const std::vector<CrsStepOption> &crsSteps) {
    VerticalTurn turn;
    json steps = json::array();
    std::size_t nextCrs = 0;
    const auto crs_steps_before = [&](std::size_t position) {
        for (; nextCrs < crsSteps.size() && crsSteps[nextCrs].position <= position; ++nextCrs) {
            const CrsStepOption &c = crsSteps[nextCrs];
            json entry = {{"step", "to_crs"}, {"parameters", {{"to_crs", c.text}}}};
            if (c.crs) entry["crs"] = crs_json(*c.crs);
            steps.push_back(entry);
        }
    };
    for (std::size_t i = 0; i < motion.steps.size(); ++i) {
        crs_steps_before(i);
        const MotionStep &step = motion.steps[i];
        std::visit([&](const auto &s) { steps.push_back(step_json(s)); }, step);
        if (const auto *t = std::get_if<VerticalTurn>(&step)) turn = *t;
    }
    crs_steps_before(motion.steps.size());
    // A change of CRS is no matrix: the whole motion is one only without one.
    json whole = nullptr;
    if (crsSteps.empty()) try {
            whole = matrix_json(affine_of(motion));
        } catch (const Error &) {
        }
    return {{"rotate_degrees", turn.angle},
            {"centre", json::array({turn.rotCenterX, turn.rotCenterY})},
            {"translate", json::array({turn.transX, turn.transY, turn.transZ})},
            {"steps", steps},
            {"inverted", motion.inverted},
            {"matrix", whole}};
}

}  // namespace

bool Report::open(const std::string &path, const Motion &motion, const std::vector<CrsStepOption> &crsSteps,
                  const std::string &slice, std::size_t listed) {
    if (!output_.create(path)) return false;
    open_ = true;
    const json head = {
        {"tool", "tessvane-move"},
        {"report_version", report_format_version},
        {"started", utc_now()},
        {"slice", slice.empty() ? json(nullptr) : json(slice)},
        {"inputs_listed", listed},
        {"motion", motion_json(motion, crsSteps)},
    };
    std::string text = head.dump();
    text.pop_back();  // the closing brace: the files and totals follow
    return write(text + ",\n\"files\": [");
}

void Report::add(const FileResult &result) {
    if (!open_) return;
    write((entries_++ == 0 ? "\n" : ",\n") + report_entry(result));
}

bool Report::close(const Totals &totals) {
    if (!open_) return true;
    const json t = {{"inputs", totals.inputs},   {"moved", totals.moved},   {"skipped", totals.skipped},
                    {"refused", totals.refused}, {"failed", totals.failed}, {"points", totals.points},
                    {"seconds", totals.seconds},  {"finished", utc_now()}};
    write("\n],\n\"totals\": " + t.dump() + "}\n");
    open_ = false;
    if (!ok_) {
        output_.discard();
        errno = error_;
        return false;
    }
    return output_.commit();
}

bool Report::write(const std::string &text) {
    if (!ok_) return false;
    if (!output_.file().write_all_at(text.data(), text.size(), at_)) {
        ok_ = false;
        error_ = errno;
        return false;
    }
    at_ += text.size();
    return true;
}

}  // namespace tessvane::move
