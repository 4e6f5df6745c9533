#include "move/options.h"

#include "move/list_operations.h"
#include "move/motion_options.h"
#include "base/number_text.h"

#include <getopt.h>

namespace tessvane::move {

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
    "Reads LAS 1.0 to 1.4, point formats 0 to 10, plain or compressed (LAZ). With no\n"
    "motion each output is an exact copy of its input, or its exact conversion.\n"
    "\n"
    "Exit status: 0 every input moved (or skipped by --resume), 1 some input refused\n"
    "or failed (the others are moved) or the fit refused by --max-residual (nothing\n"
    "read or written), 2 usage error (nothing read or written).\n";

namespace {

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
};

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

constexpr unsigned most_jobs = 128;

// A whole number from `least` to `most`.
std::optional<std::uint64_t> parse_whole(const std::string &text, std::uint64_t least, std::uint64_t most) {
    const auto value = whole_number(text);
    if (!value || *value < least || *value > most) return std::nullopt;
    return value;
}

// The option getopt_long just stopped at.
std::string offending_option(char **argv) {
    const std::string last = argv[optind - 1];
    if (last.rfind("--", 0) == 0) return last.substr(0, last.find('='));
    if (optopt > 0 && optopt < 256) return std::string("-") + static_cast<char>(optopt);
    return last;
}

ParsedOptions usage_error(const std::string &error) { return {std::nullopt, error}; }

ParsedOptions refusal(const std::string &reason) { return {std::nullopt, reason, true}; }

}  // namespace

std::optional<Slice> parse_slice(const std::string &text) {
    const std::size_t slash = text.find('/');
    if (slash == std::string::npos) return std::nullopt;
    const auto k = whole_number(std::string_view(text).substr(0, slash));
    const auto n = whole_number(std::string_view(text).substr(slash + 1));
    if (!k || !n || *n == 0 || *k >= *n) return std::nullopt;
    return Slice{*k, *n};
}

std::optional<std::vector<double>> parse_numbers(const std::string &text, std::size_t count) {
    std::vector<double> numbers;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        const auto number =
            decimal_number(std::string_view(text).substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (!number) return std::nullopt;
        numbers.push_back(*number);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    if (numbers.size() != count) return std::nullopt;
    return numbers;
}

ParsedOptions parse_options(int argc, char **argv) {
    Options o;
    MotionOptions motion;
    VerticalTurn &turn = motion.turn();
    bool centreGiven = false;
    optind = 0;  // a fresh scan, also when parsed more than once in a process
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, ":o:r:c:t:j:qvhV", long_options, nullptr)) != -1) {
        const std::string value = optarg != nullptr ? optarg : "";
        switch (c) {
        case 'o':
            if (value.empty()) return usage_error("--output needs a file or folder name");
            o.output = value;
            break;
        case 'r': {
            const auto angle = decimal_number(value);
            if (!angle) return usage_error("--rotate needs a number of degrees, not '" + value + "'");
            turn.angle = *angle;
            motion.add(MotionOptions::Kind::turn_and_shift, value);
            break;
        }
        case 'c': {
            const auto centre = parse_numbers(value, 2);
            if (!centre) return usage_error("--centre needs two numbers X,Y, not '" + value + "'");
            turn.rotCenterX = (*centre)[0];
            turn.rotCenterY = (*centre)[1];
            centreGiven = true;
            motion.add(MotionOptions::Kind::turn_and_shift, value);
            break;
        }
        case 't': {
            const auto shift = parse_numbers(value, 3);
            if (!shift) return usage_error("--translate needs three numbers DX,DY,DZ, not '" + value + "'");
            turn.transX = (*shift)[0];
            turn.transY = (*shift)[1];
            turn.transZ = (*shift)[2];
            motion.add(MotionOptions::Kind::turn_and_shift, value);
            break;
        }
        case 'j': {
            const auto jobs = parse_whole(value, 1, most_jobs);
            if (!jobs)
                return usage_error("--jobs needs a whole number from 1 to " + std::to_string(most_jobs) + ", not '" +
                                   value + "'");
            o.jobs = static_cast<unsigned>(*jobs);
            break;
        }
        case keep_offsets: o.keepOffsets = true; break;
        case drop_waveform: o.dropWaveform = true; break;
        case verify: o.verify = true; break;
        case resume: o.resume = true; break;
        case report:
            if (value.empty()) return usage_error("--report needs a file name");
            o.report = value;
            break;
        case files_from:
            if (value.empty()) return usage_error("--files-from needs a file name, or - for standard input");
            o.filesFrom = value;
            break;
        case slice: {
            const auto share = parse_slice(value);
            if (!share) return usage_error("--slice needs K/N with 0 <= K < N, not '" + value + "'");
            o.slice = share;
            break;
        }
        case merge_reports: o.mergeReports = true; break;
        case to:
            if (value == "las") o.to = OutputForm::las;
            else if (value == "laz") o.to = OutputForm::laz;
            else if (value == "copc") o.to = OutputForm::copc;
            else return usage_error("--to needs las, laz or copc, not '" + value + "'");
            break;
        case chunk_size: {
            const auto points = parse_whole(value, 1, 10'000'000);
            if (!points)
                return usage_error("--chunk-size needs a whole number of points from 1 to 10000000, not '" + value + "'");
            o.chunkSize = static_cast<std::uint32_t>(*points);
            break;
        }
        case matrix: motion.add(MotionOptions::Kind::matrix, value); break;
        case helmert: motion.add(MotionOptions::Kind::helmert, value); break;
        case rotate_3d: motion.add(MotionOptions::Kind::rotate_3d, value); break;
        case scale: motion.add(MotionOptions::Kind::scale, value); break;
        case fit:
            if (value.empty()) return usage_error("--fit needs a control point file");
            motion.add(MotionOptions::Kind::fit, value);
            break;
        case pivot:
            if (auto error = motion.set_pivot(value)) return usage_error(*error);
            break;
        case helmert_convention:
            if (auto error = motion.set_helmert_convention(value)) return usage_error(*error);
            break;
        case fit_model:
            if (auto error = motion.set_fit_model(value)) return usage_error(*error);
            break;
        case max_residual:
            if (auto error = motion.set_max_residual(value)) return usage_error(*error);
            break;
        case fit_only: o.fitOnly = true; break;
        case invert: motion.set_inverted(); break;
        case to_crs:
            if (value.empty()) return usage_error("--to-crs needs a CRS: EPSG:n, a WKT or PROJJSON text, or @FILE");
            o.crs.add_to(value, motion.step_count());
            break;
        case from_crs:
            if (value.empty()) return usage_error("--from-crs needs a CRS: EPSG:n, a WKT or PROJJSON text, or @FILE");
            o.crs.fromText = value;
            break;
        case set_crs:
            if (value.empty()) return usage_error("--set-crs needs a CRS: EPSG:n, a WKT or PROJJSON text, or @FILE");
            o.crs.setText = value;
            break;
        case epoch:
            if (auto error = o.crs.set_epoch(value)) return usage_error(*error);
            break;
        case scale_factors:
            if (auto error = o.crs.set_scale_factors(value)) return usage_error(*error);
            break;
        case heights:
            if (auto error = o.crs.set_heights(value)) return usage_error(*error);
            break;
        case from_vertical_crs:
            if (value.empty())
                return usage_error("--from-vertical-crs needs a vertical CRS (EPSG:n, WKT, PROJJSON, @FILE) or ellipsoidal");
            o.crs.fromVerticalText = value;
            break;
        case allow_ballpark: o.crs.allowBallpark = true; break;
        case drop_untransformable: o.crs.dropUntransformable = true; break;
        case list_operations_option: o.listOperations = true; break;
        case operation:
            if (auto error = o.crs.set_operation(value)) return usage_error(*error);
            break;
        case progress: o.progress = ProgressMode::on; break;
        case no_progress: o.progress = ProgressMode::off; break;
        case 'q': o.quiet = true; break;
        case 'v': o.verbose = true; break;
        case 'h': o.help = true; break;
        case 'V': o.version = true; break;
        case ':': return usage_error("option '" + offending_option(argv) + "' needs a value");
        default: return usage_error("unknown option '" + offending_option(argv) + "'");
        }
    }
    if (o.help || o.version) return {o, {}};
    for (int i = optind; i < argc; ++i) o.inputs.emplace_back(argv[i]);
    if (o.mergeReports) {
        if (o.inputs.empty()) return usage_error("no report to merge given");
        if (o.output.empty()) return usage_error("no output given: name the merged report with -o");
        return {o, {}};
    }
    if (o.fitOnly && !motion.has_fit()) return usage_error("--fit-only needs --fit=CONTROL.csv");
    // A fit refused by --max-residual stops the run once the command line is known to be usable.
    std::string fitRefusal;
    if (auto error = motion.build(o.motion, o.fitReport, fitRefusal)) return usage_error(*error);
    if (o.fitOnly) return fitRefusal.empty() ? ParsedOptions{o, {}} : refusal(fitRefusal);
    if (o.listOperations) {
        if (auto error = check_listing(o)) return usage_error(*error);
        return {o, {}};
    }
    if (o.inputs.empty() && o.filesFrom.empty()) return usage_error("no input file given");
    if (auto error = o.crs.finish(o.motion, o.keepOffsets)) return usage_error(*error);
    if (o.output.empty()) return usage_error("no output given: name an output file or an existing folder with -o");
    if (turn.angle != 0.0 && !centreGiven)
        return usage_error("a rotation needs its centre: give --centre=X,Y");
    if (!fitRefusal.empty()) return refusal(fitRefusal);
    return {o, {}};
}

}  // namespace tessvane::move
