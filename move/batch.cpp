#include "move/batch.h"

#include "format/format_text.h"
#include "base/platform.h"
#include "move/progress.h"
#include "move/report.h"
#include "storage/object_url.h"
#include "storage/places.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <unordered_map>

namespace tessvane::move {

namespace {

// A local file's size; 0 for an object in storage (progress counts its
// bytes as they are read).
std::uint64_t size_of(const std::string &path) {
    if (storage::is_remote(path)) return 0;
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
}

std::string offsets_part(const FileResult &r) {
    std::string changes;
    const char names[3] = {'X', 'Y', 'Z'};
    for (int axis = 0; axis < 3; ++axis) {
        if (!r.offsetsChanged[axis]) continue;
        changes += format_text("%s%c %.17g -> %.17g", changes.empty() ? "" : ", ", names[axis], r.inputOffsets[axis],
                               r.outputOffsets[axis]);
    }
    return "offsets changed so that the moved coordinates fit: " + changes;
}

std::string crs_name(const crs::CrsDefinition &to) {
    return to.epsg != 0 ? "EPSG:" + std::to_string(to.epsg) : "\"" + to.name + "\"";
}

// What became of the heights, when PROJ did not transform them all.
std::string heights_part(const FileResult &r) {
    std::string notes;
    for (const ReprojectionStep &step : r.crsOutcome.steps)
        if (!step.heightNote.empty()) notes += (notes.empty() ? "" : "; then ") + step.heightNote;
    return notes.empty() ? "" : "heights: " + notes;
}

// A reprojected file: the CRS it went to, by which operation, and the
// scale factors and offsets its coordinates are now stored with.
std::string reprojection_part(const FileResult &r) {
    std::string text = "reprojected to " + crs_name(*r.crsOutcome.written) + " by \"" + r.crsOutcome.operation + "\"" +
                       (r.crsOutcome.ballpark ? " (a ballpark transformation)" : "") +
                       format_text("; scale factors %.15g %.15g %.15g, offsets %.15g %.15g %.15g", r.outputScales[0],
                                   r.outputScales[1], r.outputScales[2], r.outputOffsets[0], r.outputOffsets[1],
                                   r.outputOffsets[2]);
    if (const std::string heights = heights_part(r); !heights.empty()) text += "; " + heights;
    if (!r.crsOutcome.gridNote.empty()) text += "; " + r.crsOutcome.gridNote;
    if (r.dropped > 0)
        text += format_text("; %llu point%s it could not transform left out",
                            static_cast<unsigned long long>(r.dropped), r.dropped == 1 ? "" : "s");
    return text;
}

// A COPC input written as plain LAS or LAZ.
bool copc_left_out(const FileResult &r) {
    return r.status == Status::moved && r.inputForm == Form::copc && r.outputForm && *r.outputForm != Form::copc;
}

bool offsets_changed(const FileResult &r) {
    return r.offsetsChanged[0] || r.offsetsChanged[1] || r.offsetsChanged[2];
}

// What a moved file's notice says, in one line; empty when there is nothing to say.
std::string file_notice(const FileResult &r) {
    if (r.status != Status::moved) return "";
    std::vector<std::string> parts;
    if (!r.crsOutcome.operation.empty()) parts.push_back(reprojection_part(r));
    else if (offsets_changed(r)) parts.push_back(offsets_part(r));
    if (copc_left_out(r))
        parts.push_back(std::string("the COPC records were left out: the output is plain ") +
                        (*r.outputForm == Form::laz ? "LAZ" : "LAS"));
    if (parts.empty()) return "";
    std::string line = "tessvane-move: " + r.job.input + ": " + parts[0];
    for (std::size_t i = 1; i < parts.size(); ++i) line += "; " + parts[i];
    return line;
}

// The notices of a run, folded into one line: the one file's own when one
// file has something to say, counts when several have.
class RunNotices {
public:
    void add(const FileResult &r) {
        std::string line = file_notice(r);
        if (line.empty()) return;
        if (++files_ == 1) first_ = std::move(line);
        if (!r.crsOutcome.operation.empty()) {
            ++reprojected_;
            targets_.insert(crs_name(*r.crsOutcome.written));
            if (const std::string h = heights_part(r); !h.empty()) heights_.insert(h);
            if (!r.crsOutcome.gridNote.empty()) grids_.insert(r.crsOutcome.gridNote);
            dropped_ += r.dropped;
        } else if (offsets_changed(r)) {
            ++offsets_;
        }
        if (copc_left_out(r)) ++copc_;
    }

    // The line, empty when no file had anything to say.
    std::string line() const {
        if (files_ <= 1) return first_;
        std::vector<std::string> parts;
        if (reprojected_ > 0) {
            std::string to;
            for (const std::string &t : targets_) to += (to.empty() ? "" : ", ") + t;
            parts.push_back(format_text("%zu files reprojected to ", reprojected_) + to);
            if (heights_.size() == 1) parts.push_back(*heights_.begin());
            else if (heights_.size() > 1) parts.push_back("heights handled in several ways");
            if (grids_.size() == 1) parts.push_back(*grids_.begin());
            else if (grids_.size() > 1) parts.push_back("scale factors given round points coarser than the inputs'");
            if (dropped_ > 0)
                parts.push_back(format_text("%llu points they could not transform left out",
                                            static_cast<unsigned long long>(dropped_)));
        }
        if (offsets_ > 0) parts.push_back(format_text("offsets changed in %zu files so that the moved coordinates fit", offsets_));
        if (copc_ > 0) parts.push_back(format_text("the COPC records of %zu inputs left out", copc_));
        std::string line = "tessvane-move: " + parts[0];
        for (std::size_t i = 1; i < parts.size(); ++i) line += "; " + parts[i];
        return line + " (-v or --report gives each file's)";
    }

private:
    std::size_t files_ = 0, reprojected_ = 0, offsets_ = 0, copc_ = 0;
    std::uint64_t dropped_ = 0;
    std::string first_;
    std::set<std::string> targets_, heights_, grids_;
};

}  // namespace

namespace {

// Appends the paths of a list file (or of standard input for "-"): one a
// line, empty lines ignored, every other byte kept. False with errno set
// when the list cannot be read.
bool read_input_list(const std::string &list, std::vector<std::string> &inputs) {
    std::FILE *in = list == "-" ? stdin : std::fopen(list.c_str(), "rb");
    if (in == nullptr) return false;
    std::string line;
    int c;
    while ((c = std::getc(in)) != EOF) {
        if (c != '\n') {
            line += static_cast<char>(c);
            continue;
        }
        if (!line.empty()) inputs.push_back(std::move(line));
        line.clear();
    }
    if (!line.empty()) inputs.push_back(std::move(line));
    const bool ok = !std::ferror(in);
    const int error = errno;
    if (in != stdin) std::fclose(in);
    errno = error;
    return ok;
}

bool ends_with(const std::string &name, const char *extension) {
    const std::size_t n = std::strlen(extension);
    if (name.size() < n) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(name[name.size() - n + i])) != extension[i]) return false;
    return true;
}

// The form an output named `name` is to take: --to's, else its extension's.
OutputForm form_of_output(const std::string &name, OutputForm to) {
    if (to != OutputForm::as_input) return to;
    if (ends_with(name, ".copc.laz")) return OutputForm::copc;
    if (ends_with(name, ".laz")) return OutputForm::laz;
    if (ends_with(name, ".las")) return OutputForm::las;
    return OutputForm::as_input;
}

// A folder output's name: the input's, with the extension of --to's form.
std::string output_name(const std::string &input, OutputForm to) {
    std::string name =
        storage::is_remote(input) ? storage::object_base_name(input) : tessvane::platform::base_name(input);
    if (to == OutputForm::as_input) return name;
    if (ends_with(name, ".copc.laz")) name.resize(name.size() - 9);
    else if (ends_with(name, ".las") || ends_with(name, ".laz")) name.resize(name.size() - 4);
    return name + (to == OutputForm::copc ? ".copc.laz" : to == OutputForm::laz ? ".laz" : ".las");
}

const char *to_name(OutputForm to) {
    return to == OutputForm::copc ? "copc" : to == OutputForm::laz ? "laz" : "las";
}

// True when --to and the output's name say different forms (a COPC output
// may be named plain .laz: it is LAZ too).
bool disagree(const std::string &output, OutputForm to) {
    const OutputForm named = form_of_output(output, OutputForm::as_input);
    if (to == OutputForm::as_input || named == OutputForm::as_input || named == to) return false;
    return !(to == OutputForm::copc && named == OutputForm::laz);
}


// The inputs with every S3 prefix among them replaced by the objects under
// it; false with `plan.error` set when a name is unusable or a listing fails.
bool expand_prefixes(const Options &options, std::vector<std::string> &inputs, Plan &plan) {
    std::vector<std::string> expanded;
    std::shared_ptr<storage::ObjectStore> store;
    for (std::string &input : inputs) {
        if (!storage::is_remote(input)) {
            expanded.push_back(std::move(input));
            continue;
        }
        std::string problem;
        const std::optional<storage::ObjectUrl> url = storage::parse_object_url(input, problem);
        if (!url) {
            plan.error = "the input " + input + ": " + problem;
            return false;
        }
        if (!storage::names_prefix(input)) {
            expanded.push_back(std::move(input));
            continue;
        }
        if (!store) store = std::make_shared<storage::ObjectStore>(options.storage);
        try {
            for (std::string &name : store->list_point_clouds(*url)) expanded.push_back(std::move(name));
        } catch (const Error &error) {
            plan.error = input + ": " + error.reason();
            plan.refusedData = true;
            return false;
        }
    }
    inputs = std::move(expanded);
    return true;
}

// An output folder: a local folder, or an S3 prefix.
bool output_is_folder(const std::string &output) {
    return storage::is_remote(output) ? storage::names_prefix(output) : tessvane::platform::is_directory(output);
}

// A name in the output folder.
std::string in_folder(const std::string &folder, const std::string &name) {
    return storage::is_remote(folder) && !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

bool uses_storage(const Options &options, const std::vector<Job> &jobs) {
    if (storage::is_remote(options.output)) return true;
    for (const Job &job : jobs)
        if (storage::is_remote(job.input)) return true;
    return false;
}

}  // namespace

Plan plan_jobs(const Options &options) {
    Plan plan;
    std::vector<std::string> inputs = options.inputs;
    if (!options.filesFrom.empty() && !read_input_list(options.filesFrom, inputs)) {
        plan.error = "cannot read the input list " + options.filesFrom + ": " + std::strerror(errno);
        return plan;
    }
    if (!expand_prefixes(options, inputs, plan)) return plan;
    if (inputs.empty()) {
        plan.error = options.filesFrom.empty() ? "no input file given: the prefixes named hold no .las or .laz object"
                                               : "no input file given: " + options.filesFrom + " lists none";
        return plan;
    }
    if (storage::is_remote(options.output)) {
        std::string problem;
        const std::optional<storage::ObjectUrl> url = storage::parse_object_url(options.output, problem);
        if (!url) {
            plan.error = "--output " + options.output + ": " + problem;
            return plan;
        }
        if (url->scheme != storage::Scheme::s3) {
            plan.error = "--output " + options.output + ": outputs in storage go to s3:// names";
            return plan;
        }
    }
    const bool folder = output_is_folder(options.output);
    if (!folder && inputs.size() > 1) {
        plan.error = "with several inputs, --output must name an existing folder (or an S3 prefix ending in /), and " +
                     options.output + " is not one";
        return plan;
    }
    if (!folder && disagree(options.output, options.to)) {
        plan.error = "--to=" + std::string(to_name(options.to)) + " and the output name " +
                     options.output + " disagree";
        return plan;
    }
    plan.listed = inputs.size();
    // Names are checked over the whole list, whatever the slice: every share
    // of a job sees the same list and must not write where another writes.
    std::unordered_map<std::string, std::size_t> byName;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const std::string &input = inputs[i];
        std::string output = options.output;
        if (folder) {
            const std::string name = output_name(input, options.to);
            if (name.empty() || name == "." || name == ".." ||
                (storage::is_remote(input) ? storage::object_base_name(input) : tessvane::platform::base_name(input))
                    .empty()) {
                plan.error = "the input " + input + " names no file";
                return plan;
            }
            const auto [seen, isNew] = byName.emplace(name, i);
            if (!isNew) {
                plan.error = "the inputs " + inputs[seen->second] + " and " + input + " would both be written to " +
                             options.output + "/" + name;
                return plan;
            }
            output = in_folder(options.output, name);
        }
        if (options.slice && i % options.slice->n != options.slice->k) continue;
        const OutputForm form = folder ? options.to : form_of_output(output, options.to);
        plan.jobs.push_back({i, input, std::move(output), form});
    }
    return plan;
}

int run_batch(const Options &options, const std::vector<Job> &jobs, std::size_t listed) {
    return run_batch(options, jobs, listed, BatchHooks{});
}

int run_batch(const Options &options, const std::vector<Job> &jobs, std::size_t listed, const BatchHooks &hooks) {
    auto say_now = [&](const std::string &line) {
        if (hooks.message) hooks.message(line);
        else std::fprintf(stderr, "%s\n", line.c_str());
    };
    Report report;
    std::string slice;
    if (options.slice) slice = std::to_string(options.slice->k) + "/" + std::to_string(options.slice->n);
    if (!options.report.empty() && !report.open(options.report, options.motion, options.crs.toSteps, slice, listed)) {
        say_now("tessvane-move: cannot write the report " + options.report + ": " + std::strerror(errno));
        return 2;
    }
    std::uint64_t totalBytes = 0;
    for (const Job &job : jobs) totalBytes += size_of(job.input);
    const bool showProgress = options.progress == ProgressMode::on ||
                              (options.progress == ProgressMode::automatic && tessvane::platform::is_terminal(2));
    const unsigned processors = tessvane::platform::processor_count();
    const unsigned wanted = options.jobs != 0 ? options.jobs : processors;
    const std::size_t workers = std::max<std::size_t>(1, std::min<std::size_t>(wanted, jobs.size()));
    Progress progress(showProgress, jobs.size(), totalBytes, workers);

    // Files moved side by side share the processors; a lone file gets them all.
    const unsigned recordThreads = std::max(1u, processors / static_cast<unsigned>(workers));
    MoveSettings settings;
    settings.motion = options.motion;
    settings.keepOffsets = options.keepOffsets;
    settings.resume = options.resume;
    settings.recordThreads = recordThreads;
    settings.chunkSize = options.chunkSize;
    settings.dropWaveform = options.dropWaveform;
    settings.verify = options.verify;
    settings.crs = options.crs;
    if (uses_storage(options, jobs)) settings.store = std::make_shared<storage::ObjectStore>(options.storage);
    const double start = tessvane::platform::wall_seconds();
    Totals totals;
    RunNotices notices;
    std::mutex done;
    std::atomic<std::size_t> next{0};
    auto work = [&](std::size_t worker) {
        MoveProgress &counters = hooks.counters ? hooks.counters(worker) : progress.work(worker);
        for (std::size_t i; (i = next.fetch_add(1)) < jobs.size();) {
            // The input bytes the move counted as it read them (records of
            // LAS, chunks of LAZ); the rest of the file is counted now.
            const std::uint64_t countedBefore = counters.bytes.load(std::memory_order_relaxed);
            const FileResult result = move_one(jobs[i], settings, &counters);
            const std::uint64_t counted = counters.bytes.load(std::memory_order_relaxed) - countedBefore;
            std::uint64_t notMoved = size_of(jobs[i].input);
            notMoved -= std::min(notMoved, counted);
            progress.file_done(notMoved);
            const std::lock_guard lock(done);
            totals.add(result);
            report.add(result);
            if (hooks.fileDone) hooks.fileDone(result);
            auto say = [&](const std::string &line) {
                if (hooks.message) hooks.message(line);
                else progress.print(line);
            };
            if (result.status == Status::refused || result.status == Status::failed)
                say("tessvane-move: " + result.job.input + ": " + result.reason);
            else if (!options.quiet && options.verbose) {
                if (const std::string line = file_notice(result); !line.empty()) say(line);
            } else if (!options.quiet) {
                notices.add(result);
            }
        }
    };
    // Worker 0 is this thread, which keeps the ending signals; the others
    // hold them back, so that a signal is handled here.
    tessvane::platform::run_shares(workers, [&](std::size_t worker) {
        if (worker != 0) tessvane::platform::hold_ending_signals_on_this_thread();
        work(worker);
    });
    progress.finish();
    if (const std::string line = notices.line(); !line.empty()) say_now(line);

    totals.seconds = tessvane::platform::wall_seconds() - start;
    if (!report.close(totals)) {
        say_now("tessvane-move: writing the report " + options.report + " failed: " + std::strerror(errno));
        return 1;
    }
    return totals.refused + totals.failed == 0 ? 0 : 1;
}

}  // namespace tessvane::move
