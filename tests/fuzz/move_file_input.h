// How a fuzz input of the move-file target becomes a move: a flags byte, six
// signed 32-bit counts of thousandths (angle, centre X and Y, shift X, Y and
// Z), then the input file. Shared by the target and the seed generator.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace movefile {

inline constexpr std::size_t prefix_bytes = 1 + 6 * 4;
inline constexpr std::uint8_t keep_offsets_flag = 1;

struct Parameters {
    bool keepOffsets = false;
    double values[6] = {0, 0, 0, 0, 0, 0};  // angle, centre X, centre Y, shift X, Y, Z
};

inline Parameters decode(const std::uint8_t *data, std::size_t size) {
    std::uint8_t prefix[prefix_bytes] = {};
    std::memcpy(prefix, data, size < prefix_bytes ? size : prefix_bytes);
    Parameters p;
    p.keepOffsets = prefix[0] & keep_offsets_flag;
    for (int i = 0; i < 6; ++i) {
        std::int32_t v;
        std::memcpy(&v, prefix + 1 + 4 * i, sizeof v);
        p.values[i] = v / 1000.0;
    }
    return p;
}

// Where the file starts in a fuzz input of `size` bytes.
inline std::size_t file_offset(std::size_t size) { return size < prefix_bytes ? size : prefix_bytes; }

inline std::string encode(bool keepOffsets, const double (&values)[6]) {
    std::string prefix(prefix_bytes, '\0');
    prefix[0] = static_cast<char>(keepOffsets ? keep_offsets_flag : 0);
    for (int i = 0; i < 6; ++i) {
        const auto v = static_cast<std::int32_t>(values[i] * 1000.0);
        std::memcpy(&prefix[1 + 4 * i], &v, sizeof v);
    }
    return prefix;
}

}  // namespace movefile
