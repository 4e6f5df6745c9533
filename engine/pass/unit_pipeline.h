// Work cut into units (chunks of points) on several threads at once: each
// unit produced (read, moved, compressed) in parallel, then committed
// (written) strictly in unit order, as a compressed output that lays its
// chunks back to back needs. At most one unit a thread is in flight, so
// memory is bounded by a few units whatever the size of the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace tessvane {

// A thread's buffers, kept from unit to unit (and from file to file).
struct UnitBuffers {
    std::vector<std::uint8_t> records;
    std::vector<std::uint8_t> encoded;
};

// Runs produce(unit, worker, buffers) for units 0 .. units-1 on up to
// `threads` threads and commit(unit, buffers) for each in unit order, one at
// a time. An exception thrown by either stops the work: units after the
// first failed one are not committed, every unit before it is, and the
// exception of the first failed unit is rethrown.
void run_units(std::size_t units, unsigned threads,
               const std::function<void(std::size_t unit, std::size_t worker, UnitBuffers &)> &produce,
               const std::function<void(std::size_t unit, UnitBuffers &)> &commit);

// How many threads run_units uses for `units` units at most `threads`.
std::size_t unit_workers(std::size_t units, unsigned threads);

}  // namespace tessvane
