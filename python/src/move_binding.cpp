// tessvane-move in the Python process, its options given as typed values. The batch runs on a thread of its own
// with the interpreter lock released; the calling thread waits, waking a few
// times a second to hand the progress to the caller's function with the lock
// held, and once more when the batch is over.
#include "bindings.h"

#include "move/in_process.h"
#include "move/options_builder.h"

#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/tuple.h>
#include <nanobind/stl/vector.h>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace nb = nanobind;

namespace tessvane::python {

namespace {

using move::InProcessOutcome;
using move::InProcessWatch;

constexpr auto progress_every = std::chrono::milliseconds(100);

// The file a refusal or failure names: (status, input, reason).
using Problem = std::tuple<std::string, std::string, std::string>;
using Result = std::tuple<int, std::string, std::string, std::optional<Problem>, std::vector<std::string>>;

Result run_move(move::OptionsBuilder options, nb::object progress) {
    InProcessWatch watch;
    InProcessOutcome outcome;
    std::exception_ptr batchError;     // thrown by the batch itself (out of memory, say)
    std::exception_ptr callerError;    // raised by the progress function, or a signal
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    {
        nb::gil_scoped_release release;
        std::thread batch([&] {
            try {
                // Finished here, off the interpreter lock: a fit reads its control
                // points and PROJ reads the CRSs.
                outcome = move::run_move_in_process(options.finish(), watch);
            } catch (...) {
                batchError = std::current_exception();
            }
            {
                const std::lock_guard lock(mutex);
                done = true;
            }
            finished.notify_all();
        });
        for (bool over = false; !over;) {
            {
                std::unique_lock lock(mutex);
                over = finished.wait_for(lock, progress_every, [&] { return done; });
            }
            if (callerError) continue;
            nb::gil_scoped_acquire acquire;
            try {
                // An interrupt (Ctrl-C) is raised once the files under way are done.
                if (PyErr_CheckSignals() != 0) throw nb::python_error();
                if (!progress.is_none())
                    progress(watch.filesDone.load(), watch.files.load(), watch.records());
            } catch (...) {
                callerError = std::current_exception();
            }
        }
        batch.join();
    }
    if (callerError) std::rethrow_exception(callerError);
    if (batchError) std::rethrow_exception(batchError);
    std::optional<Problem> problem;
    if (outcome.firstProblem)
        problem = Problem{move::status_name(outcome.firstProblem->status), outcome.firstProblem->job.input,
                          outcome.firstProblem->reason};
    return {outcome.status, outcome.usageError, outcome.report, problem, outcome.messages};
}

}  // namespace

void bind_move(nb::module_ &module) {
    module.def("run_move", &run_move, nb::arg("options"), nb::arg("progress").none() = nb::none(),
               "Runs tessvane-move with its options (an Options); returns\n"
               "(status, usage_error, report_json, first_problem, messages).");
}

}  // namespace tessvane::python
