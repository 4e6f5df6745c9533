// The extra bytes record of LAS 1.4 (LASF_Spec, 4): 192-byte descriptors,
// one for each attribute after a record's own fields. Data types 1-10 are
// single values; 11-20 and 21-30 are the old two- and three-element arrays
// of types 1-10, which the format now deprecates and which some readers
// (COPC readers among them) refuse. Such an array is the same bytes in a
// record as that many consecutive single values, each described by its own
// descriptor named "name [0]", "name [1]", ...
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tessvane::copc {

inline constexpr std::size_t extra_bytes_descriptor_size = 192;

// True when `payload` is whole descriptors and one of them has a deprecated
// array type (11-30).
bool has_deprecated_extra_bytes(const std::vector<std::uint8_t> &payload);

// The descriptors with each deprecated array written as consecutive
// descriptors of its element type: element i takes the i-th no-data, min,
// max, scale and offset of the array (its 8 bytes as they are), the
// options and description; its name is the array's with " [i]" after it
// (the array's name cut short when the 32 bytes cannot hold both). The
// deprecated fields are zero. Every other descriptor is kept byte for
// byte; the record's bytes they describe are the same. A payload that is
// not whole descriptors is returned as it is.
std::vector<std::uint8_t> current_extra_bytes(const std::vector<std::uint8_t> &payload);

}  // namespace tessvane::copc
