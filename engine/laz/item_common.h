// Small pieces the item coders of formats 0-5 share, on both sides.
#pragma once

#include <cstdint>

namespace tessvane::laz::items {

// Byte 14 of a POINT10 record: return number (bits 0-2), number of returns
// (bits 3-5), scan direction (bit 6), edge of flight line (bit 7).
inline unsigned return_number(std::uint8_t flags) { return flags & 7u; }
inline unsigned number_of_returns(std::uint8_t flags) { return (flags >> 3) & 7u; }
inline unsigned scan_direction(std::uint8_t flags) { return (flags >> 6) & 1u; }

// Which of 16 prediction contexts a (number of returns, return number) pair
// uses: the 15 pairs that make sense get one each, the others share them.
// The table is symmetric.
inline constexpr std::uint8_t return_context[8][8] = {
    {15, 14, 13, 12, 11, 10, 9, 8},   {14, 0, 1, 3, 6, 10, 10, 9},    {13, 1, 2, 4, 7, 11, 11, 10},
    {12, 3, 4, 5, 8, 12, 12, 11},     {11, 6, 7, 8, 9, 13, 13, 12},   {10, 10, 11, 12, 13, 14, 14, 13},
    {9, 10, 11, 12, 13, 14, 15, 14},  {8, 9, 10, 11, 12, 13, 14, 15},
};

// How far a return is from the last one of its pulse (0..7): the context of
// the height prediction.
inline unsigned return_level(unsigned returns, unsigned number) {
    return returns > number ? returns - number : number - returns;
}

// A byte sum taken modulo 256.
inline std::uint8_t fold_byte(int value) { return static_cast<std::uint8_t>(value & 0xFF); }
inline std::uint8_t clamp_byte(int value) {
    return static_cast<std::uint8_t>(value <= 0 ? 0 : (value >= 255 ? 255 : value));
}

// A running estimate of the middle of the last values: five kept in order;
// each new value pushes out the largest or the smallest, alternately
// according to which side of the middle the previous one fell.
class RunningMedian5 {
public:
    void reset() {
        for (auto &v : values_) v = 0;
        dropLargest_ = true;
    }
    std::int32_t get() const { return values_[2]; }
    void add(std::int32_t v) {
        const bool nextDropsLargest = dropLargest_ ? v < values_[2] : !(values_[2] < v);
        if (dropLargest_) {
            int i = 4;
            while (i > 0 && v < values_[i - 1]) {
                values_[i] = values_[i - 1];
                --i;
            }
            values_[i] = v;
        } else {
            int i = 0;
            while (i < 4 && values_[i + 1] < v) {
                values_[i] = values_[i + 1];
                ++i;
            }
            values_[i] = v;
        }
        dropLargest_ = nextDropsLargest;
    }

private:
    std::int32_t values_[5] = {0, 0, 0, 0, 0};
    bool dropLargest_ = true;
};

// Two's complement arithmetic without signed overflow.
inline std::int32_t wrap_add(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
inline std::int32_t wrap_mul(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}

}  // namespace tessvane::laz::items
