#include "move/progress.h"

#include "base/platform.h"

#include <chrono>
#include <cinttypes>

namespace tessvane::move {

namespace {

constexpr auto redraw_every = std::chrono::milliseconds(250);

std::string points_text(std::uint64_t points) {
    char text[32];
    if (points >= 10'000'000) std::snprintf(text, sizeof text, "%.0f M", points / 1e6);
    else if (points >= 1'000'000) std::snprintf(text, sizeof text, "%.1f M", points / 1e6);
    else std::snprintf(text, sizeof text, "%" PRIu64, points);
    return text;
}

}  // namespace

std::string clock_text(double seconds) {
    const long long s = seconds < 0 ? 0 : static_cast<long long>(seconds + 0.5);
    char text[32];
    if (s >= 3600) std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    else std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
    return text;
}

Progress::Progress(bool shown, std::size_t totalFiles, std::uint64_t totalBytes, std::size_t workers)
    : shown_(shown), totalFiles_(totalFiles), totalBytes_(totalBytes), start_(tessvane::platform::wall_seconds()),
      workers_(workers == 0 ? 1 : workers), work_(std::make_unique<MoveProgress[]>(workers_)) {
    if (shown_) thread_ = std::thread([this] { loop(); });
}

Progress::~Progress() { finish(); }

void Progress::file_done(std::uint64_t bytesNotMoved) {
    bytesSkipped_.fetch_add(bytesNotMoved, std::memory_order_relaxed);
    filesDone_.fetch_add(1, std::memory_order_relaxed);
}

void Progress::print(const std::string &line) {
    const std::lock_guard lock(mutex_);
    if (drawn_) std::fputs("\r\x1b[K", stderr);
    std::fputs(line.c_str(), stderr);
    std::fputc('\n', stderr);
    if (drawn_) draw();
    std::fflush(stderr);
}

void Progress::finish() {
    {
        const std::lock_guard lock(mutex_);
        if (stopping_) return;
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    if (!shown_) return;
    const std::lock_guard lock(mutex_);
    draw();
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

void Progress::loop() {
    tessvane::platform::hold_ending_signals_on_this_thread();
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, redraw_every, [this] { return stopping_; })) {
        draw();
        std::fflush(stderr);
    }
}

void Progress::draw() {
    const double elapsed = tessvane::platform::wall_seconds() - start_;
    std::uint64_t points = 0;
    std::uint64_t bytes = bytesSkipped_.load(std::memory_order_relaxed);
    for (std::size_t w = 0; w < workers_; ++w) {
        points += work_[w].records.load(std::memory_order_relaxed);
        bytes += work_[w].bytes.load(std::memory_order_relaxed);
    }
    const double rate = elapsed > 0 ? points / elapsed : 0;
    std::string left = "--:--";
    if (bytes > 0 && totalBytes_ >= bytes) left = clock_text(elapsed * static_cast<double>(totalBytes_ - bytes) / bytes);
    std::fprintf(stderr, "\r%zu/%zu files, %s points, %.1f M points/s, %s left\x1b[K", filesDone_.load(), totalFiles_,
                 points_text(points).c_str(), rate / 1e6, left.c_str());
    drawn_ = true;
}

}  // namespace tessvane::move
