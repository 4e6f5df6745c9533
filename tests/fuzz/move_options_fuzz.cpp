// The command line of tessvane-move on any arguments.
//
// Input: the arguments, separated by NUL or newline bytes (the program's
// name comes first, added here). parse_options runs on them twice, each time
// on the same array: it must never throw, give either options or an error
// (never both, never neither), and give the same result the second time.
// Options it accepts for a move must hold together: each --to-crs stands
// after as many motion steps as were written before it and no more than
// the motion has, --to-crs's CRS is the last one's, --operation comes with
// one --to-crs only, --heights=keep never with --from-vertical-crs.
// Separately, every argument and the value after its first '=' go to
// crs::operation_choice, which either refuses with CrsError or reads the
// text as the kind its form says, and each argument is given alone as the
// value of the number options --rotate, --max-residual, --jobs and
// --chunk-size: accepted exactly when the shared reader of numbers
// (number_text.h) reads it, in range, and as the number it reads.
//
// Inputs whose arguments could name a file outside the working folder (a
// '/' anywhere but between two digits, as in --slice=1/4) are skipped, so
// that nothing reads a device or a large file; CRSs are read by PROJ, so the
// seeds use EPSG codes and long inputs are skipped.
#include "crs/crs_operations.h"
#include "crs/crs_proj.h"
#include "fuzz_support.h"
#include "base/number_text.h"
#include "move/options.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

namespace {

using namespace tessvane;
using namespace tessvane::move;

constexpr std::size_t most_bytes = 2048;
constexpr std::size_t most_arguments = 64;

std::vector<std::string> split(const std::uint8_t *data, std::size_t size) {
    std::vector<std::string> pieces(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == '\0' || data[i] == '\n')
            pieces.emplace_back();
        else
            pieces.back().push_back(static_cast<char>(data[i]));
    }
    return pieces;
}

bool digit(char c) { return c >= '0' && c <= '9'; }

// Only a '/' between two digits: no path that leaves the working folder.
bool stays_here(const std::string &argument) {
    for (std::size_t i = 0; i < argument.size(); ++i)
        if (argument[i] == '/' && (i == 0 || i + 1 == argument.size() || !digit(argument[i - 1]) || !digit(argument[i + 1])))
            return false;
    return true;
}

std::string number_text(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%a", value);
    return text;
}

std::string crs_text(const std::optional<crs::CrsDefinition> &crs) {
    if (!crs) return "-";
    return crs->name + "|" + crs->projjson + "|" + (crs->epoch ? number_text(*crs->epoch) : "-");
}

std::string step_text(const MotionStep &step) {
    if (const auto *turn = std::get_if<VerticalTurn>(&step))
        return "turn " + number_text(turn->angle) + " " + number_text(turn->rotCenterX) + " " +
               number_text(turn->rotCenterY) + " " + number_text(turn->transX) + " " + number_text(turn->transY) + " " +
               number_text(turn->transZ);
    const auto &affine = std::get<AffineStep>(step);
    std::string text = affine.kind;
    for (const auto &[name, value] : affine.parameters) text += " " + name + "=" + value;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) text += " " + number_text(affine.affine.L[i][j]);
        text += " " + number_text(affine.affine.t[i]);
    }
    return text;
}

// Everything parse_options decides, as one text to compare.
std::string fingerprint(const ParsedOptions &parsed) {
    std::string text = "error " + parsed.error + "\nrefused " + std::to_string(parsed.refused) + "\n";
    if (!parsed.options) return text;
    const Options &o = *parsed.options;
    text += "output " + o.output + "\nfit " + o.fitReport + "\n";
    for (const MotionStep &step : o.motion.steps) text += step_text(step) + "\n";
    text += "inverted " + std::to_string(o.motion.inverted) + "\n";
    for (const CrsStepOption &step : o.crs.toSteps)
        text += "to-crs " + std::to_string(step.position) + " " + step.text + " " + crs_text(step.crs) + "\n";
    const CrsOptions &c = o.crs;
    text += "crs " + c.toText + "|" + c.fromText + "|" + c.setText + "|" + c.fromVerticalText + "\n" + crs_text(c.to) +
            "\n" + crs_text(c.from) + "\n" + crs_text(c.set) + "\n" + crs_text(c.fromVertical) + "\n";
    text += "flags";
    for (const bool flag : {c.keepHeights, c.fromEllipsoidal, c.keepScales, c.allowBallpark, c.dropUntransformable,
                            o.fitOnly, o.listOperations, o.keepOffsets, o.dropWaveform, o.resume, o.quiet, o.verbose,
                            o.mergeReports, o.help, o.version})
        text += flag ? " 1" : " 0";
    text += "\nepoch " + (c.epoch ? number_text(*c.epoch) : std::string("-"));
    if (c.scales)
        for (const double s : *c.scales) text += " " + number_text(s);
    text += "\noperation " + (c.operation ? c.operation->text : std::string("-"));
    text += "\njobs " + std::to_string(o.jobs) + " report " + o.report + " progress " +
            std::to_string(static_cast<int>(o.progress)) + " files-from " + o.filesFrom + " to " +
            std::to_string(static_cast<int>(o.to)) + " chunk " + std::to_string(o.chunkSize);
    if (o.slice) text += " slice " + std::to_string(o.slice->k) + "/" + std::to_string(o.slice->n);
    for (const std::string &input : o.inputs) text += "\ninput " + input;
    return text;
}

ParsedOptions parse(std::vector<char *> &argv) {
    try {
        return parse_options(static_cast<int>(argv.size()) - 1, argv.data());
    } catch (const std::exception &e) {
        std::fprintf(stderr, "\nparse_options threw: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "\nparse_options threw something that is no std::exception\n");
    }
    fuzzsupport::fail("parse_options throws", __FILE__, __LINE__);
}

// What each accepted command line holds to.
void check_options(const ParsedOptions &parsed) {
    FUZZ_CHECK(parsed.options.has_value() != !parsed.error.empty());
    FUZZ_CHECK(!(parsed.refused && parsed.options));
    if (!parsed.options) return;
    const Options &o = *parsed.options;
    // These return before the motion is built and the CRSs are read.
    if (o.help || o.version || o.mergeReports) return;
    const CrsOptions &c = o.crs;
    std::size_t position = 0;
    for (const CrsStepOption &step : c.toSteps) {
        FUZZ_CHECK(step.position >= position);
        FUZZ_CHECK(step.position <= o.motion.steps.size());
        position = step.position;
    }
    // --fit-only stops after the fit, before the CRSs are read.
    if (o.fitOnly) return;
    FUZZ_CHECK(c.to.has_value() == !c.toSteps.empty());
    FUZZ_CHECK(c.toText == (c.toSteps.empty() ? std::string() : c.toSteps.back().text));
    if (c.to) {
        FUZZ_CHECK(c.toSteps.back().crs.has_value());
        FUZZ_CHECK(crs_text(c.to) == crs_text(c.toSteps.back().crs));
    }
    for (const CrsStepOption &step : c.toSteps) FUZZ_CHECK(step.crs.has_value());
    FUZZ_CHECK(!(c.operation && c.toSteps.size() > 1));
    FUZZ_CHECK(!(c.keepHeights && !c.fromVerticalText.empty()));
    FUZZ_CHECK(!(c.keepHeights && (c.fromVertical || c.fromEllipsoidal)));
    FUZZ_CHECK(!(c.fromVertical && c.fromEllipsoidal));
    FUZZ_CHECK(c.fromVerticalText.empty() || c.fromVertical.has_value() || c.fromEllipsoidal);
}

bool all_digits(const std::string &text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// operation_choice against the forms it reads: digits an index (of up to 9
// digits), "+proj=..." or "proj=..." a pipeline, NAME:DIGITS a code whose
// authority is letters, digits and '_' (upper-cased); anything else refused.
void check_operation_choice(const std::string &text) {
    using Kind = crs::OperationChoice::Kind;
    std::optional<Kind> expected;
    std::string authority, code;
    if (all_digits(text)) {
        if (text.size() <= 9) expected = Kind::index;
    } else if (text.starts_with("+proj=") || text.starts_with("proj=")) {
        expected = Kind::pipeline;
    } else if (const std::size_t colon = text.find(':'); colon != std::string::npos && colon > 0) {
        authority = text.substr(0, colon);
        code = text.substr(colon + 1);
        bool name = true;
        for (char &ch : authority) {
            name = name && (std::isalnum(static_cast<unsigned char>(ch)) != 0 || ch == '_');
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        }
        if (name && all_digits(code)) expected = Kind::code;
    }
    crs::OperationChoice choice;
    try {
        choice = crs::operation_choice(text);
    } catch (const crs::CrsError &e) {
        FUZZ_CHECK(!expected);
        FUZZ_CHECK(!e.reason().empty());
        return;
    } catch (...) {
        fuzzsupport::fail("operation_choice throws something other than CrsError", __FILE__, __LINE__);
    }
    FUZZ_CHECK(expected.has_value());
    FUZZ_CHECK(choice.kind == *expected);
    FUZZ_CHECK(choice.text == text);
    switch (choice.kind) {
    case Kind::index: FUZZ_CHECK(choice.index == *whole_number(text)); break;
    case Kind::pipeline: FUZZ_CHECK(choice.pipeline == text); break;
    case Kind::code:
        FUZZ_CHECK(choice.authority == authority);
        FUZZ_CHECK(choice.code == code);
        FUZZ_CHECK(text.find("+proj") == std::string::npos);
        break;
    }
}

// `text` as the value of each number option, on a command line that is
// otherwise usable and names no file that is read.
void check_number_options(const std::string &text) {
    const auto parsed = [](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "tessvane-move");
        arguments.insert(arguments.end(), {"-o", "out.las", "in.las"});
        std::vector<char *> argv;
        for (std::string &argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        return parse(argv);
    };
    const std::optional<double> number = decimal_number(text);
    const std::optional<std::uint64_t> whole = whole_number(text);

    const ParsedOptions turn = parsed({"--rotate=" + text, "--centre=0,0"});
    FUZZ_CHECK(turn.options.has_value() == number.has_value());
    if (turn.options) {
        const auto &step = std::get<VerticalTurn>(turn.options->motion.steps.at(0));
        FUZZ_CHECK(step.angle == *number);
    }
    const ParsedOptions residual = parsed({"--max-residual=" + text});
    FUZZ_CHECK(residual.options.has_value() == (number && *number >= 0));
    const ParsedOptions jobs = parsed({"--jobs=" + text});
    FUZZ_CHECK(jobs.options.has_value() == (whole && *whole >= 1 && *whole <= 128));
    if (jobs.options) FUZZ_CHECK(jobs.options->jobs == *whole);
    const ParsedOptions chunk = parsed({"--chunk-size=" + text});
    FUZZ_CHECK(chunk.options.has_value() == (whole && *whole >= 1 && *whole <= 10'000'000));
    if (chunk.options) FUZZ_CHECK(chunk.options->chunkSize == *whole);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size > most_bytes) return 0;
    std::vector<std::string> arguments = split(data, size);

    for (const std::string &argument : arguments) {
        check_operation_choice(argument);
        check_number_options(argument);
        if (const std::size_t equals = argument.find('='); equals != std::string::npos)
            check_operation_choice(argument.substr(equals + 1));
    }

    if (arguments.size() > most_arguments) return 0;
    for (const std::string &argument : arguments)
        if (!stays_here(argument)) return 0;
    arguments.insert(arguments.begin(), "tessvane-move");
    std::vector<char *> argv;
    for (std::string &argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    // getopt_long reorders argv as it goes; the second parse reads it so.
    const ParsedOptions first = parse(argv);
    check_options(first);
    const ParsedOptions second = parse(argv);
    FUZZ_CHECK(fingerprint(first) == fingerprint(second));
    return 0;
}
