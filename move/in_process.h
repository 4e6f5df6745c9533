// tessvane-move run inside another program (the Python module): the same
// options, given as typed values and planned as the command does, the files moved by
// the same batch, but nothing printed, the JSON report handed back as text
// and progress left for the caller to read while the batch runs.
#pragma once

#include "move/job_names.h"
#include "pass/mover.h"
#include "move/options.h"
#include "job/move_one.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tessvane::move {

// Counters a caller may read from another thread while the batch runs.
class InProcessWatch {
public:
    std::atomic<std::size_t> files{0};  // files to move, once planned
    std::atomic<std::size_t> filesDone{0};

    // The counters of worker `worker`, made when first asked for.
    MoveProgress &worker(std::size_t worker);
    // Records moved so far, by every worker.
    std::uint64_t records() const;

private:
    mutable std::mutex mutex_;
    std::deque<MoveProgress> workers_;  // a deque: its elements stay where they are as it grows
};

struct InProcessOutcome {
    int status = 0;          // the command's exit status: 0, 1 or 2
    std::string usageError;  // with status 2 (or 1: refused), before anything was read or written
    std::string report;      // the JSON report the command's --report writes
    // The first input in list order that was refused or failed.
    std::optional<FileResult> firstProblem;
    std::vector<std::string> messages;  // what the command prints on standard error
};

// Runs tessvane-move with the options given to `options` (an
// OptionsBuilder's, as the command's parser leaves them). A report goes to
// --report when one is named, and to a temporary file otherwise; either way
// its text comes back. --progress is ignored, and --help, --version and
// --merge-reports are usage errors here.
InProcessOutcome run_move_in_process(const ParsedOptions &options, InProcessWatch &watch);

// The same run with its options as typed values, as the command's parser
// leaves them: the batch every caller inside another program shares.
InProcessOutcome run_move_in_process(Options options, InProcessWatch &watch);

}  // namespace tessvane::move
