// A run of tessvane-move: the inputs paired with their outputs, then moved
// by a pool of workers, each file whole or not at all.
#pragma once

#include "move_one.h"
#include "options.h"

#include <string>
#include <vector>

namespace tessvane::move {

// The (input, output) pairs of the options, or the usage error that stops
// the run before anything is read or written.
struct Plan {
    std::vector<Job> jobs;  // this run's share of the list
    std::size_t listed = 0;  // inputs in the whole list
    std::string error;
};

Plan plan_jobs(const Options &options);

// Moves every job, --jobs files at a time; returns the exit status.
int run_batch(const Options &options, const std::vector<Job> &jobs, std::size_t listed);

}  // namespace tessvane::move
