// Progress on standard error, redrawn in place a few times a second: files
// done of all, points moved, points per second, time left.
#pragma once

#include "mover.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

namespace tessvane::move {

// "1:02:03", "4:05" or "0:07" for a number of seconds.
std::string clock_text(double seconds);

class Progress {
public:
    // `totalBytes`: the size of every input, for the time left.
    Progress(bool shown, std::size_t totalFiles, std::uint64_t totalBytes);
    ~Progress();

    MoveProgress &work() { return work_; }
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
    MoveProgress work_;
    std::atomic<std::size_t> filesDone_{0};
    std::atomic<std::uint64_t> bytesSkipped_{0};  // of files refused, failed or skipped
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    bool drawn_ = false;
    std::thread thread_;
};

}  // namespace tessvane::move
