// The COPC info record: the payload of the VLR (user id "copc", record id 1)
// that must be the first VLR of a COPC file. 160 bytes, little-endian:
// the octree's cube (centre, half size), the point spacing at the root
// (halved at each level), where the root hierarchy page lies (an offset
// from the start of the file, and its size), the GPS time range of the
// points, and 11 reserved u64 that are written as 0.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tessvane::copc {

inline constexpr char copc_user_id[] = "copc";
inline constexpr std::uint16_t info_record_id = 1;
inline constexpr std::uint16_t hierarchy_record_id = 1000;
inline constexpr std::size_t info_size = 160;

struct CopcInfo {
    double centerX = 0, centerY = 0, centerZ = 0;
    double halfsize = 0;
    double spacing = 0;
    std::uint64_t rootHierOffset = 0;
    std::uint64_t rootHierSize = 0;
    double gpstimeMinimum = 0;
    double gpstimeMaximum = 0;
    std::array<std::uint64_t, 11> reserved{};
};

// Byte offsets of the fields inside the payload.
namespace info_field {
inline constexpr std::size_t centerX = 0;
inline constexpr std::size_t centerY = 8;
inline constexpr std::size_t centerZ = 16;
inline constexpr std::size_t halfsize = 24;
inline constexpr std::size_t spacing = 32;
inline constexpr std::size_t rootHierOffset = 40;
inline constexpr std::size_t rootHierSize = 48;
inline constexpr std::size_t gpstimeMinimum = 56;
inline constexpr std::size_t gpstimeMaximum = 64;
inline constexpr std::size_t reserved = 72;
}  // namespace info_field
static_assert(info_field::reserved + 11 * 8 == info_size);

// Reads the 160 bytes at `payload`.
CopcInfo read_info(const std::uint8_t *payload);
// Writes the 160 bytes at `payload`.
void write_info(std::uint8_t *payload, const CopcInfo &info);

}  // namespace tessvane::copc
