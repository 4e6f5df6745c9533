// Progress on standard error, redrawn in place a few times a second: files
// done of all, points moved, points per second, time left.
#pragma once

#include "pass/mover.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tessvane::move {

// "1:02:03", "4:05" or "0:07" for a number of seconds.
std::string clock_text(double seconds);

class Progress {
public:
    // `totalBytes`: the size of every input, for the time left, which is
    // reckoned in bytes of input: the records read of a LAS input, the
    // chunks read of a LAZ input (not the records they decode to), and at
    // the end of each file the rest of it. `workers`: how many files are
    // moved at once, each worker with its own counters.
    Progress(bool shown, std::size_t totalFiles, std::uint64_t totalBytes, std::size_t workers = 1);
    ~Progress();

    // The counters of worker `worker`, which moves one file at a time.
    MoveProgress &work(std::size_t worker = 0) { return work_[worker]; }
    // A file is done: `bytesNotMoved` of its input were not counted as they
    // were read (headers, VLRs, chunk table, EVLRs; all of a file refused).
    void file_done(std::uint64_t bytesNotMoved);
    // Prints a message line on standard error, above the progress line.
    void print(const std::string &line);
    // Draws the final state and ends the line.
    void finish();

private:
    void loop();
    void draw();  // with mutex_ held

    const bool shown_;
    const std::size_t totalFiles_;
    const std::uint64_t totalBytes_;
    const double start_;
    const std::size_t workers_;
    std::unique_ptr<MoveProgress[]> work_;
    std::atomic<std::size_t> filesDone_{0};
    std::atomic<std::uint64_t> bytesSkipped_{0};  // of files refused, failed or skipped
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    bool drawn_ = false;
    std::thread thread_;
};

}  // namespace tessvane::move
