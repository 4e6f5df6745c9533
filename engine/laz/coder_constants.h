// The fixed numbers of the LAZ range coder, shared by its decoder and encoder.
#pragma once

#include <cstdint>

namespace tessvane::laz::coder {

// The interval is renormalized (shifted a byte at a time) below this length.
inline constexpr std::uint32_t min_length = 0x01000000u;
inline constexpr std::uint32_t max_length = 0xFFFFFFFFu;

// Bit models: probabilities in 13 bits, counts halved past 1 << 13.
inline constexpr std::uint32_t bit_precision = 13;
inline constexpr std::uint32_t bit_max_count = 1u << bit_precision;

// Symbol models: distributions in 15 bits, counts halved past 1 << 15.
inline constexpr std::uint32_t symbol_precision = 15;
inline constexpr std::uint32_t symbol_max_count = 1u << symbol_precision;
inline constexpr std::uint32_t max_symbols = 1u << 11;

}  // namespace tessvane::laz::coder
