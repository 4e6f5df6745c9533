// The COPC extents record: VLR or EVLR (user id "copc", record id 10000),
// optional. Its payload is one {double minimum, double maximum} pair for
// each dimension of the point format, in a fixed order (X, Y, Z, intensity,
// return number, number of returns, scanner channel, scan direction flag,
// edge of flight line, classification, user data, scan angle, point source
// id, GPS time: 14 for format 6; red, green, blue: 17 for format 7; NIR: 18
// for format 8), then one pair for each extra bytes descriptor. X, Y and Z
// are coordinates (stored value x scale + offset), as the header's box has
// them. A move changes only coordinates: every pair but the first three
// stays true.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tessvane::copc {

inline constexpr std::uint16_t extents_record_id = 10000;
inline constexpr std::size_t extent_size = 16;
inline constexpr std::size_t xyz_extents_size = 3 * extent_size;

// Pairs listed before the extra bytes: 14, 17 or 18 for formats 6, 7, 8; 0
// for the others.
std::size_t extents_before_extra_bytes(unsigned format);

// True when `payloadSize` bytes are one pair for each dimension of
// `format` and each of `extraBytesItems` extra bytes descriptors.
bool extents_fit(std::uint64_t payloadSize, unsigned format, std::size_t extraBytesItems);

// Sets the X, Y, Z pairs (the first 48 bytes).
void set_xyz_extents(std::uint8_t *payload, const double min[3], const double max[3]);

// Moves the X, Y, Z pairs by `shift` stored units: a bound that is a stored
// value's coordinate (scale x s + offset for one s) becomes that of s +
// shift, computed as the header's box is; any other bound moves by shift x
// scale.
void shift_xyz_extents(std::uint8_t *payload, const std::array<std::int64_t, 3> &shift, const double scale[3],
                       const double offset[3]);

}  // namespace tessvane::copc
