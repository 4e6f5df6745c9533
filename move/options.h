// The command line of tessvane-move, parsed strictly.
#pragma once

#include "move/crs_options.h"
#include "move/job_names.h"
#include "motion/motion.h"
#include "job/forms.h"

#include <cstdint>
#include <optional>
#include <string>

#include "storage/s3_settings.h"
#include <vector>

namespace tessvane::move {

enum class ProgressMode { automatic, on, off };

// The K-th of N interleaved shares of the input list: input i belongs to
// share i mod N.
struct Slice {
    std::uint64_t k = 0;
    std::uint64_t n = 1;
};

struct Options {
    std::string output;  // a file, or an existing folder
    Motion motion;
    CrsOptions crs;  // --to-crs, --set-crs and their companions
    bool fitOnly = false;   // --fit-only: print the fit, move nothing
    bool listOperations = false;  // --list-operations: print PROJ's operations for --to-crs, move nothing
    std::string fitReport;  // a --fit's parameters and residuals, for standard output
    bool keepOffsets = false;
    bool verify = false;  // --verify
    bool dropWaveform = false;
    bool resume = false;
    bool quiet = false;
    bool verbose = false;  // a notice for each file, not one for the run
    unsigned jobs = 0;  // 0: one per processor
    std::string report;  // empty: no report
    ProgressMode progress = ProgressMode::automatic;
    std::vector<std::string> inputs;  // from the command line
    std::string filesFrom;            // a list of further inputs, "-" for standard input
    std::optional<Slice> slice;
    bool mergeReports = false;
    OutputForm to = OutputForm::as_input;  // --to
    storage::StorageOptions storage;  // --s3-endpoint, --profile, --no-sign-request
    std::uint32_t chunkSize = 50000;        // --chunk-size  // the inputs are reports to merge into --output
    bool help = false;
    bool version = false;
};

// The options, or the reason the command line is not usable.
struct ParsedOptions {
    std::optional<Options> options;
    std::string error;
    // The command line is usable but the data it names is refused (a fit
    // beyond --max-residual): exit status 1 rather than a usage error's 2.
    bool refused = false;
};

// The command line read option by option into an OptionsBuilder (its
// numbers, lists and choices turned into typed values), then finished.
ParsedOptions parse_options(int argc, char **argv);

class OptionsBuilder;
// One option by its long name (without the dashes) and its text as written,
// read as the command line reads it and given to `builder`; the usage error,
// or nothing.
std::optional<std::string> apply_option(OptionsBuilder &builder, const std::string &name, const std::string &value);
// The long names of the options, and whether one takes a value.
std::vector<std::string> option_names();
bool option_takes_value(const std::string &name);

// Every number of the command line is read as number_text.h reads it:
// decimal_number for the decimal ones, whole_number for the whole ones.

// The help text, as --help prints it.
extern const char *const help_text;

}  // namespace tessvane::move
