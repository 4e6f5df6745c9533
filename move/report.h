// The JSON report of a run: one entry a file, written as each file is done
// (memory does not grow with the number of files), and the totals, into a
// file that appears whole under its name when the run ends.
#pragma once

#include "move/crs_options.h"
#include "move/job_names.h"
#include "base/platform.h"
#include "job/move_one.h"

#include <cstdint>
#include <string>

namespace tessvane::move {

struct Totals {
    std::uint64_t inputs = 0;
    std::uint64_t moved = 0;
    std::uint64_t skipped = 0;
    std::uint64_t refused = 0;
    std::uint64_t failed = 0;
    std::uint64_t points = 0;  // records of the files moved
    double seconds = 0;

    void add(const FileResult &result);
};

class Report {
public:
    // Starts the report at `path` for a run of `motion` over the share
    // `slice` ("K/N", or empty for all) of a list of `listed` inputs; false
    // with errno set when it cannot be created.
    bool open(const std::string &path, const Motion &motion, const std::vector<CrsStepOption> &crsSteps,
              const std::string &slice, std::size_t listed);
    bool is_open() const { return open_; }
    void add(const FileResult &result);
    // Writes the totals and puts the report in place; false with errno set on failure.
    bool close(const Totals &totals);

private:
    bool write(const std::string &text);

    tessvane::platform::AtomicOutput output_;
    std::uint64_t at_ = 0;
    std::size_t entries_ = 0;
    bool open_ = false;
    bool ok_ = true;
    int error_ = 0;
};

// One file's entry, as JSON text on one line (exposed for the tests).
std::string report_entry(const FileResult &result);

// The time now, UTC, as "2026-12-12T17:01:02.345Z".
std::string utc_now();

}  // namespace tessvane::move
