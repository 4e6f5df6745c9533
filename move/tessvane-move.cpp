// tessvane-move: moves LAS point clouds of any version and point format, one
// file or a whole tile set, with a conventional command line.
#include "move/batch.h"
#include "move/list_operations.h"
#include "move/merge_reports.h"
#include "move/options.h"
#include "base/platform.h"

#include <csignal>
#include <cstdio>
#include <string>

#ifndef TESSVANE_VERSION
#define TESSVANE_VERSION "unknown"
#endif

namespace {

int usage_error(const std::string &error) {
    std::fprintf(stderr, "tessvane-move: %s\nTry 'tessvane-move --help' for more information.\n", error.c_str());
    return 2;
}

// Data the command line names refused before anything is read or written.
int refused(const std::string &reason) {
    std::fprintf(stderr, "tessvane-move: %s\n", reason.c_str());
    return 1;
}

}  // namespace

int main(int argc, char **argv) {
    // A write past a file size limit should fail like any other write, not kill the run.
    std::signal(SIGXFSZ, SIG_IGN);
    // An interrupted run leaves no temporary file behind.
    tessvane::platform::remove_pending_names_on_ending_signals();
    // Peak memory stays that of the largest pass, not the sum of what each
    // thread once held.
    tessvane::platform::return_large_blocks_to_kernel();
    using namespace tessvane::move;
    const ParsedOptions parsed = parse_options(argc, argv);
    if (!parsed.options) return parsed.refused ? refused(parsed.error) : usage_error(parsed.error);
    const Options &options = *parsed.options;
    if (options.help) {
        std::fputs(help_text, stdout);
        return 0;
    }
    if (options.version) {
        std::puts("tessvane-move " TESSVANE_VERSION);
        return 0;
    }
    if (options.mergeReports) return merge_reports(options.inputs, options.output);
    if (!options.fitReport.empty() && !options.quiet) std::fputs(options.fitReport.c_str(), stdout);
    if (options.fitOnly) {
        if (options.quiet) std::fputs(options.fitReport.c_str(), stdout);
        return 0;
    }
    if (options.listOperations) return list_operations(options);
    const Plan plan = plan_jobs(options);
    if (!plan.error.empty()) return plan.refusedData ? refused(plan.error) : usage_error(plan.error);
    return run_batch(options, plan.jobs, plan.listed);
}
