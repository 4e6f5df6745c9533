// A run of tessvane-move: the inputs paired with their outputs, then moved
// by a pool of workers, each file whole or not at all.
#pragma once

#include "move/job_names.h"
#include "move/options.h"
#include "job/move_one.h"

#include <functional>
#include <string>
#include <vector>

namespace tessvane::move {

// The (input, output) pairs of the options, or the usage error that stops
// the run before anything is read or written.
struct Plan {
    std::vector<Job> jobs;  // this run's share of the list
    std::size_t listed = 0;  // inputs in the whole list
    std::string error;
    bool refusedData = false;  // the error is about data named (a listing of storage refused), not usage
};

Plan plan_jobs(const Options &options);

// Moves every job, --jobs files at a time; returns the exit status.
int run_batch(const Options &options, const std::vector<Job> &jobs, std::size_t listed);

// What a program that runs the batch inside itself asks besides the options.
struct BatchHooks {
    // Each message line (refusals, failures, notices); standard error when empty.
    std::function<void(const std::string &)> message;
    // The counters worker `worker` moves its files with (records moved,
    // input bytes read), in place of the progress display's, when given.
    std::function<MoveProgress &(std::size_t worker)> counters;
    // Each file's result as it is done, one at a time.
    std::function<void(const FileResult &)> fileDone;
};

int run_batch(const Options &options, const std::vector<Job> &jobs, std::size_t listed, const BatchHooks &hooks);

}  // namespace tessvane::move
