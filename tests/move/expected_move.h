// What tessvane-move should write for an input, worked out here from the
// formulas, independently of the engine: every record's coordinates moved
// and rounded, wave packet vectors turned, the box from the stored values,
// every other byte the input's own.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace movetest {

struct VerticalTurn {
    double angle = 0, cx = 0, cy = 0, tx = 0, ty = 0, tz = 0;
};

// The expected output, or nothing when a moved coordinate does not fit the
// input's offsets (the command then chooses new ones).
std::optional<std::vector<std::uint8_t>> expected_move(const std::vector<std::uint8_t> &input, const VerticalTurn &m);

// Header facts the tests look at.
std::uint64_t record_count(const std::vector<std::uint8_t> &file);
double header_double(const std::vector<std::uint8_t> &file, std::size_t offset);
std::int32_t stored(const std::vector<std::uint8_t> &file, std::uint64_t record, int axis);

}  // namespace movetest
