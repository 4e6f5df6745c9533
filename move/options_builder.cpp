/*
 * Checks each option's value and stores it, either in the Options being built (o_) or in the
 * motion builder (motion_). Each check returns a message that quotes the text as written, or
 * rebuilds that text from the numbers when none was given. finish then copies the Options, checks
 * how the options combine, and builds the motion, possibly running a fit. A fit refused by
 * --max-residual is held back until every usage check has passed, so a usage error (status 2) wins
 * over a refused fit (status 1).
 */
#include "move/options_builder.h"

#include "move/list_operations.h"

#include <charconv>
#include <cmath>

namespace tessvane::move {

namespace {

// The highest --jobs value accepted.
constexpr std::int64_t most_jobs = 128;

bool all_finite(const std::vector<double> &values) {
    for (double v : values)
        if (!std::isfinite(v)) return false;
    return true;
}

// `written`, or the numbers' shortest text when none was given.
std::string or_shortest(std::optional<std::string> written, const std::vector<double> &values) {
    // Example: with no written text, {1.5, 2} shows as "1.5,2".
    return written ? std::move(*written) : shortest_text(values);
}

// `written`, or the whole numbers' decimal text.
std::string or_decimal(std::optional<std::string> written, std::int64_t value) {
    return written ? std::move(*written) : std::to_string(value);
}

ParsedOptions usage_error(const std::string &error) { return {std::nullopt, error}; }

}  // namespace

std::string shortest_text(double value) {
    char text[32];
    // std::to_chars with no format writes the shortest text that reads back as the same double,
    // such as "0.1" or "1e+300". Any double fits in the 32 characters.
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

std::string shortest_text(const std::vector<double> &values) {
    std::string text;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) text.push_back(',');
        text.append(shortest_text(values[i]));
    }
    return text;
}

OptionsBuilder::Error OptionsBuilder::output(const std::string &path) {
    if (path.empty()) return "--output needs a file or folder name";
    o_.output = path;
    return std::nullopt;
}

OptionsBuilder::Error OptionsBuilder::rotate(double degrees, std::optional<std::string> written) {
    if (!std::isfinite(degrees))
        return "--rotate needs a number of degrees, not '" + or_shortest(std::move(written), {degrees}) + "'";
    // --rotate, --centre and --translate all edit the same turn, and each calls place_turn after
    // its change.
    motion_.turn().angle = degrees;
    motion_.place_turn();
    return std::nullopt;
}

OptionsBuilder::Error OptionsBuilder::centre(const std::vector<double> &xy, std::optional<std::string> written) {
    if (xy.size() != 2 || !all_finite(xy))
        return "--centre needs two numbers X,Y, not '" + or_shortest(std::move(written), xy) + "'";
    motion_.turn().rotCenterX = xy[0];
    motion_.turn().rotCenterY = xy[1];
    // finish checks this flag when the angle is not 0, so a centre given as 0,0 still counts as
    // given.
    centreGiven_ = true;
    motion_.place_turn();
    return std::nullopt;
}

OptionsBuilder::Error OptionsBuilder::translate(const std::vector<double> &shift, std::optional<std::string> written) {
    if (shift.size() != 3 || !all_finite(shift))
        return "--translate needs three numbers DX,DY,DZ, not '" + or_shortest(std::move(written), shift) + "'";
    motion_.turn().transX = shift[0];
    motion_.turn().transY = shift[1];
    motion_.turn().transZ = shift[2];
    motion_.place_turn();
    return std::nullopt;
}

OptionsBuilder::Error OptionsBuilder::matrix(const std::vector<double> &numbers, std::optional<std::string> written) {
    // No count check is made here; the numbers and their text go to motion_ as they are.
    motion_.add_matrix(numbers, or_shortest(std::move(written), numbers));
    return std::nullopt;
}

OptionsBuilder::Error OptionsBuilder::matrix_file(const std::string &path) {
    motion_.add_matrix_file(path);
    return std::nullopt;
}

OptionsBuilder::Error OptionsBuilder::helmert(const std::vector<double> &list, std::optional<std::string> written) {
    // The text is built before the count check so that the message can quote it.
    std::string text = or_shortest(std::move(written), list);
    if (list.size() != 7) return "--helmert needs 7 numbers TX,TY,TZ,RX,RY,RZ,S, not '" + text + "'";
    motion_.add_helmert({list[0], list[1], list[2], list[3], list[4], list[5], list[6]}, std::move(text));
    return std::nullopt;
}

OptionsBuilder::Error OptionsBuilder::rotate_3d(const std::vector<motion::AxisTurn> &turns, std::optional<std::string> written) {
    if (turns.empty()) return std::string("--rotate-3d needs at least one AXIS:DEGREES");
    // When no text was given, it is rebuilt with axis used as an index into "xyz". For example,
    // turns {0, 90} and {2, -45} give "x:90,z:-45".
    if (!written) {
        std::string text;
        for (const motion::AxisTurn &t : turns) {
            if (!text.empty()) text.push_back(',');
            text.push_back("xyz"[t.axis]);
            text.push_back(':');
            text.append(shortest_text(t.degrees));
        }
        written = std::move(text);
    }
    motion_.add_rotate_3d(turns, std::move(*written));
    return std::nullopt;
}

OptionsBuilder::Error OptionsBuilder::scale(double factor, std::optional<std::string> written) {
    motion_.add_scale(factor, or_shortest(std::move(written), {factor}));
    return std::nullopt;
}

OptionsBuilder::Error OptionsBuilder::fit(const std::string &path) {
    if (path.empty()) return "--fit needs a control point file";
    motion_.add_fit(path);
    return std::nullopt;
}

OptionsBuilder::Error OptionsBuilder::to_crs(const std::string &crs) {
    if (crs.empty()) return "--to-crs needs a CRS: EPSG:n, a WKT or PROJJSON text, or @FILE";
    // The CRS is recorded with motion_'s current step count, which places the reprojection among
    // the motion steps where it was written.
    o_.crs.add_to(crs, motion_.step_count());
    return std::nullopt;
}

OptionsBuilder::Error OptionsBuilder::pivot(const std::vector<double> &xyz, std::optional<std::string> written) {
    std::string text = or_shortest(std::move(written), xyz);
    if (xyz.size() != 3 || !all_finite(xyz)) return "--pivot: pivot needs 3 finite numbers X,Y,Z, not '" + text + "'";
    motion_.set_pivot({xyz[0], xyz[1], xyz[2]}, std::move(text));
    return std::nullopt;
}

OptionsBuilder::Error OptionsBuilder::max_residual(double distance, std::optional<std::string> written) {
    // The distance is checked by set_max_residual, whose error is returned as is.
    return motion_.set_max_residual(distance, or_shortest(std::move(written), {distance}));
}

OptionsBuilder::Error OptionsBuilder::from_crs(const std::string &crs) {
    if (crs.empty()) return "--from-crs needs a CRS: EPSG:n, a WKT or PROJJSON text, or @FILE";
    o_.crs.fromText = crs;
    return std::nullopt;
}

OptionsBuilder::Error OptionsBuilder::set_crs(const std::string &crs) {
    if (crs.empty()) return "--set-crs needs a CRS: EPSG:n, a WKT or PROJJSON text, or @FILE";
    o_.crs.setText = crs;
    return std::nullopt;
}

OptionsBuilder::Error OptionsBuilder::epoch(double year, std::optional<std::string> written) {
    // The year is checked by set_epoch, whose error is returned as is.
    return o_.crs.set_epoch(year, or_shortest(std::move(written), {year}));
}

OptionsBuilder::Error OptionsBuilder::scale_factors(const std::vector<double> &factors, std::optional<std::string> written) {
    const std::string text = or_shortest(std::move(written), factors);
    // Only the count is checked here, and the single NaN from an unreadable list has count 1. The
    // values themselves are checked by set_scale_factors.
    if (factors.size() != 3) return "--scale-factors needs three positive numbers SX,SY,SZ or keep, not '" + text + "'";
    return o_.crs.set_scale_factors({factors[0], factors[1], factors[2]}, text);
}

OptionsBuilder::Error OptionsBuilder::from_vertical_crs(const std::string &crs) {
    if (crs.empty()) return "--from-vertical-crs needs a vertical CRS (EPSG:n, WKT, PROJJSON, @FILE) or ellipsoidal";
    o_.crs.fromVerticalText = crs;
    return std::nullopt;
}

OptionsBuilder::Error OptionsBuilder::to(const std::string &form) {
    if (form == "las") o_.to = OutputForm::las;
    else if (form == "laz") o_.to = OutputForm::laz;
    else if (form == "copc") o_.to = OutputForm::copc;
    else return "--to needs las, laz or copc, not '" + form + "'";
    return std::nullopt;
}

OptionsBuilder::Error OptionsBuilder::jobs(std::int64_t count, std::optional<std::string> written) {
    // Example: "0", "129" and the -1 from unreadable text are all refused, while "4" sets 4 jobs.
    if (count < 1 || count > most_jobs)
        return "--jobs needs a whole number from 1 to " + std::to_string(most_jobs) + ", not '" +
               or_decimal(std::move(written), count) + "'";
    o_.jobs = static_cast<unsigned>(count);
    return std::nullopt;
}

OptionsBuilder::Error OptionsBuilder::chunk_size(std::int64_t points, std::optional<std::string> written) {
    // The 10'000'000 bound also keeps the value within the uint32 it is stored in.
    if (points < 1 || points > 10'000'000)
        return "--chunk-size needs a whole number of points from 1 to 10000000, not '" +
               or_decimal(std::move(written), points) + "'";
    o_.chunkSize = static_cast<std::uint32_t>(points);
    return std::nullopt;
}

OptionsBuilder::Error OptionsBuilder::report(const std::string &path) {
    if (path.empty()) return "--report needs a file name";
    o_.report = path;
    return std::nullopt;
}

OptionsBuilder::Error OptionsBuilder::files_from(const std::string &path) {
    if (path.empty()) return "--files-from needs a file name, or - for standard input";
    o_.filesFrom = path;
    return std::nullopt;
}

OptionsBuilder::Error OptionsBuilder::slice(std::int64_t k, std::int64_t n, std::optional<std::string> written) {
    // Example: "3/3" is refused because K must be below N, while "0/1" selects the single share,
    // which is every input.
    if (k < 0 || n < 1 || k >= n)
        return "--slice needs K/N with 0 <= K < N, not '" +
               (written ? *written : std::to_string(k) + "/" + std::to_string(n)) + "'";
    o_.slice = Slice{static_cast<std::uint64_t>(k), static_cast<std::uint64_t>(n)};
    return std::nullopt;
}

OptionsBuilder::Error OptionsBuilder::s3_endpoint(const std::string &url) {
    // rfind with a start of 0 tests only for a prefix.
    if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0)
        return "--s3-endpoint: '" + url + "' is not an http:// or https:// URL";
    const std::size_t hostStart = url.find("//") + 2;
    if (url.substr(hostStart, url.find('/', hostStart) - hostStart).find('@') != std::string::npos)
        return "--s3-endpoint: the URL carries credentials, which are not taken in a name";
    o_.storage.endpoint = url;
    return std::nullopt;
}

ParsedOptions OptionsBuilder::finish() {
    // finish works on a copy, so o_ itself is left unchanged.
    Options o = o_;
    // --help and --version skip every other check, including the missing-input check.
    if (o.help || o.version) return {o, {}};
    if (o.mergeReports) {
        if (o.inputs.empty()) return usage_error("no report to merge given");
        if (o.output.empty()) return usage_error("no output given: name the merged report with -o");
        return {o, {}};
    }
    // This is checked before build, so --fit-only without --fit fails without any fit being
    // attempted.
    if (o.fitOnly && !motion_.has_fit()) return usage_error("--fit-only needs --fit=CONTROL.csv");
    // A fit refused by --max-residual stops the run once the options are known to be usable.
    std::string fitRefusal;
    // build fills the motion and the fit report, and puts a --max-residual refusal in fitRefusal
    // rather than returning it as an error.
    if (auto error = motion_.build(o.motion, o.fitReport, fitRefusal)) return usage_error(*error);
    // With --fit-only no input or output is needed, so the refusal, if any, is returned at once
    // with refused set.
    if (o.fitOnly) return fitRefusal.empty() ? ParsedOptions{o, {}} : ParsedOptions{std::nullopt, fitRefusal, true};
    if (o.listOperations) {
        if (auto error = check_listing(o)) return usage_error(*error);
        return {o, {}};
    }
    // An input list read from --files-from counts here even though it has not been read yet.
    if (o.inputs.empty() && o.filesFrom.empty()) return usage_error("no input file given");
    if (auto error = o.crs.finish(o.motion, o.keepOffsets)) return usage_error(*error);
    if (o.output.empty()) return usage_error("no output given: name an output file or an existing folder with -o");
    // The angle is read from motion_'s turn, which is not o.motion.
    if (motion_.turn().angle != 0.0 && !centreGiven_) return usage_error("a rotation needs its centre: give --centre=X,Y");
    // This is reached only once every usage check above has passed.
    if (!fitRefusal.empty()) return {std::nullopt, fitRefusal, true};
    return {o, {}};
}

}  // namespace tessvane::move
