// Little-endian fields of byte images, loaded and stored through memcpy so
// that no pointer is ever cast to a misaligned field.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace tessvane {

static_assert(std::endian::native == std::endian::little,
              "LAS images are little-endian and are read in place on little-endian hosts only");

template <typename T>
inline T load(const std::uint8_t *at) {
    static_assert(std::is_trivially_copyable_v<T>);
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

template <typename T>
inline void store(std::uint8_t *at, T value) {
    static_assert(std::is_trivially_copyable_v<T>);
    std::memcpy(at, &value, sizeof value);
}

}  // namespace tessvane
