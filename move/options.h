// The command line of tessvane-move, parsed strictly.
#pragma once

#include "transform.h"

#include <optional>
#include <string>
#include <vector>

namespace tessvane::move {

enum class ProgressMode { automatic, on, off };

struct Options {
    std::string output;  // a file, or an existing folder
    Motion motion;
    bool keepOffsets = false;
    bool resume = false;
    bool quiet = false;
    unsigned jobs = 0;  // 0: one per processor
    std::string report;  // empty: no report
    ProgressMode progress = ProgressMode::automatic;
    std::vector<std::string> inputs;
    bool help = false;
    bool version = false;
};

// The options, or the reason the command line is not usable.
struct ParsedOptions {
    std::optional<Options> options;
    std::string error;
};

ParsedOptions parse_options(int argc, char **argv);

// A decimal number and nothing else: no leading or trailing text or space,
// finite. Nothing otherwise.
std::optional<double> parse_number(const std::string &text);

// Exactly `count` numbers separated by commas.
std::optional<std::vector<double>> parse_numbers(const std::string &text, std::size_t count);

// The help text, as --help prints it.
extern const char *const help_text;

}  // namespace tessvane::move
