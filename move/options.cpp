/*
 * Turns the command line of tessvane-move into a ParsedOptions. getopt_long scans argv against the
 * long option table. For each option, apply turns its text into numbers, lists or choices and
 * calls the matching OptionsBuilder method; the first error it returns ends the scan as a usage
 * error. The arguments left after the scan become inputs in order, and the builder's finish checks
 * the whole and gives the result. apply_option, option_names and option_takes_value search the
 * same table, so a long name given outside argv is read exactly as the command line reads it.
 */
#include "move/options.h"

#include "move/list_operations.h"
#include "move/motion_options.h"
#include "base/number_text.h"
#include "format/error.h"
#include "motion/motion_parse.h"
#include "move/options_builder.h"

#include <cmath>
#include <cstdint>

#include <getopt.h>

namespace tessvane::move {

// The option list here is written by hand and nothing ties it to long_options below, so an option
// added to the table needs its own line here.
const char *const help_text =
    "Usage: tessvane-move [OPTION]... INPUT...\n"
    "Move LAS, LAZ and COPC point clouds: turn and shift them, apply any affine\n"
    "motion, reproject them into another coordinate reference system, or all of\n"
    "these as steps in the order written, and write each moved file whole or not\n"
    "at all.\n"
    "\n"
    "  -o, --output=PATH          an existing folder receives each output under its\n"
    "                             input's file name; otherwise, with a single INPUT,\n"
    "                             PATH is the output file\n"
    "  -r, --rotate=DEGREES       turn about a vertical axis, clockwise seen from above\n"
    "  -c, --centre=X,Y           the axis of the rotation, in file coordinates\n"
    "                             (required when the angle is not 0)\n"
    "  -t, --translate=DX,DY,DZ   shift after the rotation\n"
    "      --matrix=M             apply a 4x4 affine matrix to file coordinates: 16\n"
    "                             numbers row by row (last row 0,0,0,1) or the first\n"
    "                             12, separated by commas, or @FILE holding them\n"
    "      --helmert=TX,TY,TZ,RX,RY,RZ,S\n"
    "                             a 7-parameter Helmert transformation (metres,\n"
    "                             arc-seconds, ppm); with --pivot, Molodensky-Badekas\n"
    "      --helmert-convention=position-vector|coordinate-frame\n"
    "                             the Helmert rotations' sign convention (required)\n"
    "      --rotate-3d=AXIS:DEGREES[,AXIS:DEGREES...]\n"
    "                             turn about the x, y or z axis through --pivot,\n"
    "                             counter-clockwise seen from the positive axis, in\n"
    "                             the order written\n"
    "      --scale=S              scale by S about --pivot\n"
    "      --pivot=X,Y,Z          the point --rotate-3d, --scale and --helmert work about\n"
    "      --fit=CONTROL.csv      solve the move from control points (rows from_x,\n"
    "                             from_y,from_z,to_x,to_y,to_z[,name]), print it, apply it\n"
    "      --fit-model=rigid|similarity|affine\n"
    "                             the move --fit solves for (default similarity)\n"
    "      --fit-only             print the fit and move nothing (no INPUT needed)\n"
    "      --max-residual=D       refuse the fit if a control point's residual exceeds D\n"
    "      --invert               apply the inverse of the whole motion\n"
    "      --to-crs=CRS           reproject every point into CRS with PROJ: EPSG:n, a\n"
    "                             WKT or PROJJSON text, or @FILE holding one; a step\n"
    "                             among the others, in the order written\n"
    "      --from-crs=CRS         the CRS the points are in, whatever the file says\n"
    "      --set-crs=CRS          write CRS as the files' CRS without moving a point\n"
    "      --epoch=YEAR           the coordinate epoch of the points (decimal year),\n"
    "                             for time-dependent frames; written with the CRS\n"
    "      --scale-factors=SX,SY,SZ|keep\n"
    "                             the output's scale factors with --to-crs (default:\n"
    "                             the input's resolution in the new units)\n"
    "      --heights=keep         leave Z as stored under the new CRS's label (default:\n"
    "                             PROJ transforms heights when both CRSs have them,\n"
    "                             else Z is converted to the target's unit)\n"
    "      --from-vertical-crs=CRS|ellipsoidal\n"
    "                             the vertical CRS of the input's heights, for a\n"
    "                             target with heights\n"
    "      --allow-ballpark       let --to-crs use a ballpark transformation when\n"
    "                             PROJ has no better one\n"
    "      --list-operations      print the operations PROJ has for --to-crs, from\n"
    "                             the CRS of --from-crs or of the first INPUT (over\n"
    "                             its area), one a line with its index; move nothing\n"
    "      --operation=N|AUTH:CODE|PIPELINE\n"
    "                             use this operation for --to-crs instead of PROJ's\n"
    "                             best: the index --list-operations shows, a\n"
    "                             transformation's code (EPSG:1241), or a PROJ\n"
    "                             string (+proj=pipeline ...) used as written on X\n"
    "                             (easting or longitude), Y, Z in the CRSs' units\n"
    "      --drop-untransformable leave out the points --to-crs cannot transform\n"
    "                             (outside a projection's domain or a grid's\n"
    "                             extent) instead of refusing the file\n"
    "      --keep-offsets         refuse a file whose moved coordinates do not fit its\n"
    "                             offsets, instead of choosing new ones\n"
    "      --resume               skip an INPUT whose output already exists\n"
    "      --s3-endpoint=URL      the S3 endpoint of s3:// names (default: AWS, or\n"
    "                             AWS_ENDPOINT_URL), addressed path-style\n"
    "      --profile=NAME         the profile of the shared AWS credentials and config\n"
    "                             files (default: AWS_PROFILE, else default)\n"
    "      --no-sign-request      read s3:// names anonymously (public buckets)\n"
    "      --files-from=FILE      also move the files FILE lists, one a line ('-' for\n"
    "                             standard input; empty lines are ignored)\n"
    "      --slice=K/N            move only the K-th of N shares of the inputs: input i\n"
    "                             (from 0, in list order) belongs to share i mod N\n"
    "      --to=las|laz|copc      write every output in this form (its name takes the\n"
    "                             matching extension); otherwise an output named\n"
    "                             .copc.laz is COPC, one named .laz is LAZ, one named\n"
    "                             .las is LAS, and one in a folder keeps its input's\n"
    "                             form\n"
    "      --drop-waveform        a COPC output leaves out the waveform packets of\n"
    "                             point formats 4, 5, 9 and 10 (refused otherwise)\n"
    "      --chunk-size=N         points per chunk of a LAZ output (default 50000)\n"
    "      --verify               LAZ to LAZ: decode every chunk kept coded (no motion,\n"
    "                             a whole-unit translation, the layers a move by\n"
    "                             layers keeps) and refuse a file with a damaged one\n"
    "  -j, --jobs=N               files moved at the same time (default: the number\n"
    "                             of processors)\n"
    "      --report=FILE          write a JSON summary of the run to FILE\n"
    "      --progress             show progress on standard error\n"
    "      --no-progress          never show progress (default: only on a terminal)\n"
    "  -q, --quiet                no notices, only errors\n"
    "  -v, --verbose              a notice for each file (default: one for the run)\n"
    "      --merge-reports        merge the reports given as INPUTs into one, written\n"
    "                             to --output: every input once, with its last status\n"
    "  -h, --help                 show this help and exit\n"
    "  -V, --version              show the version and exit\n"
    "\n"
    "INPUT and --output may name objects in storage: s3://BUCKET/KEY, https:// and\n"
    "http:// URLs (inputs only), and s3://BUCKET/PREFIX/ for every .las and .laz\n"
    "object under PREFIX (an input) or a folder of outputs (--output).\n"
    "\n"
    "Reads LAS 1.0 to 1.4, point formats 0 to 10, plain or compressed (LAZ). With no\n"
    "motion each output is an exact copy of its input, or its exact conversion.\n"
    "\n"
    "Exit status: 0 every input moved (or skipped by --resume), 1 some input refused\n"
    "or failed (the others are moved) or the fit refused by --max-residual (nothing\n"
    "read or written), 2 usage error (nothing read or written).\n";

namespace {

// The codes start at 256 so that none of them equals a short option's character, which getopt_long
// returns as a value below 256. offending_option relies on the same boundary to tell a short
// option from a long one.
enum LongOnly {
    keep_offsets = 256,
    resume,
    report,
    progress,
    no_progress,
    files_from,
    slice,
    merge_reports,
    to,
    drop_waveform,
    verify,
    chunk_size,
    matrix,
    helmert,
    helmert_convention,
    rotate_3d,
    scale,
    pivot,
    fit,
    fit_model,
    fit_only,
    max_residual,
    invert,
    to_crs,
    from_crs,
    set_crs,
    epoch,
    scale_factors,
    allow_ballpark,
    drop_untransformable,
    heights,
    from_vertical_crs,
    list_operations_option,
    operation,
    s3_endpoint,
    profile,
    no_sign_request,
};

// Each entry's val is what getopt_long returns and apply switches on, because the flag pointer is
// null. Short options repeat their letter, so -o and --output reach the same case. The all-null
// entry ends the table, and every loop below stops at its null name.
const option long_options[] = {
    {"output", required_argument, nullptr, 'o'},
    {"rotate", required_argument, nullptr, 'r'},
    {"centre", required_argument, nullptr, 'c'},
    {"translate", required_argument, nullptr, 't'},
    {"matrix", required_argument, nullptr, matrix},
    {"to-crs", required_argument, nullptr, to_crs},
    {"from-crs", required_argument, nullptr, from_crs},
    {"set-crs", required_argument, nullptr, set_crs},
    {"epoch", required_argument, nullptr, epoch},
    {"scale-factors", required_argument, nullptr, scale_factors},
    {"allow-ballpark", no_argument, nullptr, allow_ballpark},
    {"drop-untransformable", no_argument, nullptr, drop_untransformable},
    {"heights", required_argument, nullptr, heights},
    {"from-vertical-crs", required_argument, nullptr, from_vertical_crs},
    {"verbose", no_argument, nullptr, 'v'},
    {"list-operations", no_argument, nullptr, list_operations_option},
    {"operation", required_argument, nullptr, operation},
    {"helmert", required_argument, nullptr, helmert},
    {"helmert-convention", required_argument, nullptr, helmert_convention},
    {"rotate-3d", required_argument, nullptr, rotate_3d},
    {"scale", required_argument, nullptr, scale},
    {"pivot", required_argument, nullptr, pivot},
    {"fit", required_argument, nullptr, fit},
    {"fit-model", required_argument, nullptr, fit_model},
    {"fit-only", no_argument, nullptr, fit_only},
    {"max-residual", required_argument, nullptr, max_residual},
    {"invert", no_argument, nullptr, invert},
    {"keep-offsets", no_argument, nullptr, keep_offsets},
    {"resume", no_argument, nullptr, resume},
    {"s3-endpoint", required_argument, nullptr, s3_endpoint},
    {"profile", required_argument, nullptr, profile},
    {"no-sign-request", no_argument, nullptr, no_sign_request},
    {"files-from", required_argument, nullptr, files_from},
    {"slice", required_argument, nullptr, slice},
    {"merge-reports", no_argument, nullptr, merge_reports},
    {"to", required_argument, nullptr, to},
    {"drop-waveform", no_argument, nullptr, drop_waveform},
    {"chunk-size", required_argument, nullptr, chunk_size},
    {"verify", no_argument, nullptr, verify},
    {"jobs", required_argument, nullptr, 'j'},
    {"report", required_argument, nullptr, report},
    {"progress", no_argument, nullptr, progress},
    {"no-progress", no_argument, nullptr, no_progress},
    {"quiet", no_argument, nullptr, 'q'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// The option getopt_long just stopped at.
std::string offending_option(char **argv) {
    // argv[optind - 1] is taken as the argument getopt_long stopped in. A long option is named
    // without its =value, so an unknown '--foo=1' is reported as '--foo'. Otherwise optopt, which
    // getopt sets to the offending character, names a short option, and the argument as written is
    // the fallback.
    const std::string last = argv[optind - 1];
    if (last.rfind("--", 0) == 0) return last.substr(0, last.find('='));
    if (optopt > 0 && optopt < 256) return std::string("-") + static_cast<char>(optopt);
    return last;
}

// No options and refused left false: the usage-error case, as opposed to data refused with refused
// set.
ParsedOptions usage_error(const std::string &error) { return {std::nullopt, error}; }

// The numbers of `text` separated by commas, however many; one NaN (refused
// by every option that takes numbers) when a field is no number.
std::vector<double> numbers_of(const std::string &text) {
    // Fields are cut at each comma, and the last field runs to the end of the text. For example,
    // "1,2,3" gives three numbers, while "1,x" gives the single NaN. That lone NaN fails both the
    // count checks and the finiteness checks of the builder, which then quotes the text as
    // written.
    std::vector<double> numbers;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        const auto number =
            decimal_number(std::string_view(text).substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (!number) return {std::nan("")};
        numbers.push_back(*number);
        if (comma == std::string::npos) return numbers;
        start = comma + 1;
    }
}

// Text that is no decimal number becomes NaN, which the builder's isfinite checks reject with the
// text as written.
double number_of(const std::string &text) { return decimal_number(text).value_or(std::nan("")); }

// A whole number, or -1 (refused by every option that takes one) when `text` is none or beyond 64 bits signed.
std::int64_t whole_of(std::string_view text) {
    // whole_number gives an unsigned value, so anything above INT64_MAX is mapped to -1 instead of
    // wrapping to a negative number. --jobs and --chunk-size refuse values below 1, and --slice
    // refuses K below 0 and N below 1, so -1 is always refused.
    const auto value = whole_number(text);
    return value && *value <= static_cast<std::uint64_t>(INT64_MAX) ? static_cast<std::int64_t>(*value) : -1;
}

// Reads one motion step's text with `read` (which throws motion::MotionParseError) and gives it to the builder.
template <typename Read>
void read_step(OptionsBuilder &b, const char *option, MotionOptions::Needs needs, Read read) {
    // A step whose text throws is not returned as an error from here. The option name, the reason
    // and the step's Needs go to unreadable_step, and the scan goes on to the next option.
    try {
        read();
    } catch (const Error &e) {
        b.unreadable_step(option, e.reason(), needs);
    }
}

// The option `c` of getopt_long with its value given to the builder.
OptionsBuilder::Error apply(OptionsBuilder &b, int c, const std::string &value) {
    using Needs = MotionOptions::Needs;
    // Cases that return pass up the builder's error, or nullopt. Cases that break are options
    // whose builder call returns nothing, and they fall through to the nullopt at the end.
    switch (c) {
    case 'o': return b.output(value);
    case 'r': return b.rotate(number_of(value), value);
    case 'c': return b.centre(numbers_of(value), value);
    case 't': return b.translate(numbers_of(value), value);
    case 'j': return b.jobs(whole_of(value), value);
    case keep_offsets: b.keep_offsets(); break;
    case drop_waveform: b.drop_waveform(); break;
    case verify: b.verify(); break;
    case resume: b.resume(); break;
    case s3_endpoint: return b.s3_endpoint(value);
    case profile: b.profile(value); break;
    case no_sign_request: b.no_sign_request(); break;
    case report: return b.report(value);
    case files_from: return b.files_from(value);
    case slice: {
        // Example: "2/4" gives K=2 and N=4, which are then checked by slice. A value without a
        // slash is given as -1/-1, which slice refuses while quoting the text as written.
        const std::size_t slash = value.find('/');
        if (slash == std::string::npos) return b.slice(-1, -1, value);
        return b.slice(whole_of(std::string_view(value).substr(0, slash)),
                       whole_of(std::string_view(value).substr(slash + 1)), value);
    }
    case merge_reports: b.merge_reports(); break;
    case to: return b.to(value);
    case chunk_size: return b.chunk_size(whole_of(value), value);
    case matrix:
        // "@FILE" hands the path after the @ to matrix_file unread. Any other text is parsed as a
        // list of numbers here.
        if (value.starts_with("@")) return b.matrix_file(value.substr(1));
        read_step(b, "--matrix", Needs::nothing,
                  [&] { b.matrix(motion::values_of(motion::parse_matrix_text(value)), value); });
        break;
    case helmert:
        read_step(b, "--helmert", Needs::convention, [&] {
            const auto list = motion::parse_helmert_list(value);
            std::vector<double> values;
            // Only each parsed Number's value is passed on to the builder.
            for (const motion::Number &n : list) values.push_back(n.value);
            b.helmert(values, value);
        });
        break;
    case rotate_3d:
        read_step(b, "--rotate-3d", Needs::pivot,
                  [&] { b.rotate_3d(motion::turns_of(motion::parse_axis_turns(value)), value); });
        break;
    case scale:
        read_step(b, "--scale", Needs::pivot, [&] { b.scale(motion::parse_number(value, "--scale").value, value); });
        break;
    case fit: return b.fit(value);
    case pivot:
        // The pivot is read outside read_step. A parse failure goes to unreadable_pivot with its
        // reason prefixed by "--pivot: ", and it is not returned as an error here.
        try {
            const motion::Point3 p = motion::point_of(motion::parse_pivot(value));
            return b.pivot({p[0], p[1], p[2]}, value);
        } catch (const Error &e) {
            b.unreadable_pivot("--pivot: " + e.reason());
        }
        break;
    case helmert_convention: return b.helmert_convention(value);
    case fit_model: return b.fit_model(value);
    case max_residual: return b.max_residual(number_of(value), value);
    case fit_only: b.fit_only(); break;
    case invert: b.invert(); break;
    case to_crs: return b.to_crs(value);
    case from_crs: return b.from_crs(value);
    case set_crs: return b.set_crs(value);
    case epoch: return b.epoch(number_of(value), value);
    case scale_factors:
        // "keep" is tested before the text is read as numbers, where it would otherwise become the
        // single NaN.
        if (value == "keep") {
            b.keep_scale_factors();
            break;
        }
        return b.scale_factors(numbers_of(value), value);
    case heights: return b.heights(value);
    case from_vertical_crs: return b.from_vertical_crs(value);
    case allow_ballpark: b.allow_ballpark(); break;
    case drop_untransformable: b.drop_untransformable(); break;
    case list_operations_option: b.list_operations(); break;
    case operation: return b.operation(value);
    case progress: b.progress(ProgressMode::on); break;
    case no_progress: b.progress(ProgressMode::off); break;
    case 'q': b.quiet(); break;
    case 'v': b.verbose(); break;
    case 'h': b.help(); break;
    case 'V': b.version(); break;
    }
    return std::nullopt;
}

}  // namespace

// This is a linear search by long name without the dashes, so a short letter such as "o" is
// unknown here. The value is passed through even for an option that takes none, and the switch in
// apply does not use it.
OptionsBuilder::Error apply_option(OptionsBuilder &builder, const std::string &name, const std::string &value) {
    for (const option *o = long_options; o->name != nullptr; ++o)
        if (name == o->name) return apply(builder, o->val, value);
    // The same message form as a bad long option on the command line, though getopt's own wording
    // is not involved.
    return "unknown option '--" + name + "'";
}

// Names come in table order; the terminating entry is left out.
std::vector<std::string> option_names() {
    std::vector<std::string> names;
    for (const option *o = long_options; o->name != nullptr; ++o) names.emplace_back(o->name);
    return names;
}

// False both for a flag option and for a name not in the table.
bool option_takes_value(const std::string &name) {
    for (const option *o = long_options; o->name != nullptr; ++o)
        if (name == o->name) return o->has_arg == required_argument;
    return false;
}

ParsedOptions parse_options(int argc, char **argv) {
    OptionsBuilder builder;
    optind = 0;  // a fresh scan, also when parsed more than once in a process
    // Setting opterr to 0 stops getopt printing its own messages. Errors reach the caller only
    // through usage_error.
    opterr = 0;
    int c;
    // The leading ':' in the short option string makes a missing value return ':' rather than '?',
    // which is how the two messages below are told apart.
    while ((c = getopt_long(argc, argv, ":o:r:c:t:j:qvhV", long_options, nullptr)) != -1) {
        if (c == ':') return usage_error("option '" + offending_option(argv) + "' needs a value");
        if (c == '?') return usage_error("unknown option '" + offending_option(argv) + "'");
        // Flag options leave optarg null, and they get an empty value.
        if (auto error = apply(builder, c, optarg != nullptr ? optarg : "")) return usage_error(*error);
    }
    // After the scan ends, the arguments from optind on are operands. With GNU getopt_long's
    // default ordering, these include inputs written between options.
    for (int i = optind; i < argc; ++i) builder.input(argv[i]);
    return builder.finish();
}

}  // namespace tessvane::move
