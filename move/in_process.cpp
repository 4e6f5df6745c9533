#include "move/in_process.h"

#include "move/batch.h"
#include "move/options.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace tessvane::move {

namespace {

// A folder of its own under $TMPDIR (or /tmp) for the report, removed with it.
class TemporaryFolder {
public:
    TemporaryFolder() {
        const char *base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/tessvane-report.XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~TemporaryFolder() {
        if (path_.empty()) return;
        ::unlink((path_ + "/report.json").c_str());
        ::rmdir(path_.c_str());
    }
    TemporaryFolder(const TemporaryFolder &) = delete;
    TemporaryFolder &operator=(const TemporaryFolder &) = delete;
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

bool read_whole(const std::string &path, std::string &text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream all;
    all << in.rdbuf();
    text = all.str();
    return static_cast<bool>(in) || in.eof();
}

InProcessOutcome usage(std::string error) {
    InProcessOutcome outcome;
    outcome.status = 2;
    outcome.usageError = std::move(error);
    return outcome;
}

}  // namespace

MoveProgress &InProcessWatch::worker(std::size_t worker) {
    const std::lock_guard lock(mutex_);
    while (workers_.size() <= worker) workers_.emplace_back();
    return workers_[worker];
}

std::uint64_t InProcessWatch::records() const {
    const std::lock_guard lock(mutex_);
    std::uint64_t sum = 0;
    for (const MoveProgress &w : workers_) sum += w.records.load(std::memory_order_relaxed);
    return sum;
}

InProcessOutcome run_move_in_process(const ParsedOptions &parsed, InProcessWatch &watch) {
    if (!parsed.options && parsed.refused) {
        // The options are usable but what they name is refused (a fit
        // beyond --max-residual): status 1, no report, nothing read or written.
        InProcessOutcome refusedOutcome = usage(parsed.error);
        refusedOutcome.status = 1;
        return refusedOutcome;
    }
    if (!parsed.options) return usage(parsed.error);
    return run_move_in_process(*parsed.options, watch);
}

InProcessOutcome run_move_in_process(Options options, InProcessWatch &watch) {
    if (options.help || options.version || options.mergeReports)
        return usage("--help, --version and --merge-reports belong to the command line");
    options.progress = ProgressMode::off;
    const Plan plan = plan_jobs(options);
    if (!plan.error.empty()) return usage(plan.error);
    watch.files = plan.jobs.size();

    TemporaryFolder folder;
    if (options.report.empty()) {
        if (folder.path().empty())
            return usage(std::string("cannot make a temporary folder for the report: ") + std::strerror(errno));
        options.report = folder.path() + "/report.json";
    }

    InProcessOutcome outcome;
    BatchHooks hooks;
    hooks.message = [&](const std::string &line) { outcome.messages.push_back(line); };
    hooks.counters = [&](std::size_t worker) -> MoveProgress & { return watch.worker(worker); };
    hooks.fileDone = [&](const FileResult &result) {
        ++watch.filesDone;
        if (result.status != Status::refused && result.status != Status::failed) return;
        if (!outcome.firstProblem || result.job.index < outcome.firstProblem->job.index) outcome.firstProblem = result;
    };
    outcome.status = run_batch(options, plan.jobs, plan.listed, hooks);
    if (outcome.status == 2) {
        outcome.usageError = outcome.messages.empty() ? "the report cannot be written" : outcome.messages.back();
        return outcome;
    }
    if (!read_whole(options.report, outcome.report)) {
        outcome.messages.push_back("tessvane-move: cannot read back the report " + options.report + ": " +
                                   std::strerror(errno));
        outcome.status = 1;
    }
    return outcome;
}

}  // namespace tessvane::move
