#include "pass/unit_pipeline.h"

#include "base/platform.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>

namespace tessvane {

namespace {

constexpr std::size_t no_unit = SIZE_MAX;

UnitBuffers &thread_buffers() {
    thread_local UnitBuffers buffers;
    return buffers;
}

}  // namespace

std::size_t unit_workers(std::size_t units, unsigned threads) {
    return std::clamp<std::size_t>(units, 1, std::max(1u, threads));
}

void run_units(std::size_t units, unsigned threads,
               const std::function<void(std::size_t, std::size_t, UnitBuffers &)> &produce,
               const std::function<void(std::size_t, UnitBuffers &)> &commit) {
    if (units == 0) return;
    std::mutex mutex;
    std::condition_variable turn;
    std::size_t nextCommit = 0;
    std::size_t firstFailed = no_unit;
    std::exception_ptr failure;
    std::atomic<std::size_t> nextUnit{0};

    auto fail = [&](std::size_t unit) {
        const std::lock_guard lock(mutex);
        if (unit < firstFailed) {
            firstFailed = unit;
            failure = std::current_exception();
        }
        turn.notify_all();
    };
    auto failed_before = [&](std::size_t unit) {
        const std::lock_guard lock(mutex);
        return firstFailed < unit;
    };

    const std::size_t workers = unit_workers(units, threads);
    tessvane::platform::run_shares(workers, [&](std::size_t worker) {
        UnitBuffers &buffers = thread_buffers();
        for (std::size_t unit; (unit = nextUnit.fetch_add(1)) < units;) {
            if (failed_before(unit)) return;
            try {
                produce(unit, worker, buffers);
            } catch (...) {
                fail(unit);
                return;
            }
            std::unique_lock lock(mutex);
            turn.wait(lock, [&] { return nextCommit == unit || firstFailed < unit; });
            if (firstFailed < unit) return;
            try {
                commit(unit, buffers);
            } catch (...) {
                lock.unlock();
                fail(unit);
                return;
            }
            ++nextCommit;
            turn.notify_all();
        }
    });
    if (failure) std::rethrow_exception(failure);
}

}  // namespace tessvane
