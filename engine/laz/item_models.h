// The models of each item of point formats 0-5, declared once for both
// directions.
//
// An item's encoder and decoder must start every chunk with the same
// models, of the same sizes and the same integer coder parameters: if they
// drift apart, the encoder writes streams its decoder reads as other
// values, and nothing says so. So each item's models are written here only,
// as a struct templated on its integer coder, IntegerEncoder on the writing
// side and IntegerDecoder on the reading side (the two take the same
// parameters); an item whose models are all symbol models has a plain
// struct. The item coders hold one such struct per chunk and keep only
// their last values themselves. Everything is resolved at compile time: a
// model is a member as it was before, with no call added per symbol.
#pragma once

#include "laz/arithmetic_decoder.h"
#include "laz/model_sets.h"

#include <cstdint>
#include <vector>

namespace tessvane::laz::items {

// POINT10 version 1: X and Y differences from the median of the last three,
// Z from the last Z, each other field when a mask says it changed.
template <class IntCoder>
struct Point10V1Models {
    IntCoder dx{32, 1};
    IntCoder dy{32, 20};  // by the k of dx (up to 19)
    IntCoder z{32, 20};   // by the mean k of dx and dy (up to 19)
    IntCoder intensity{16, 1};
    IntCoder scanAngle{8, 2};  // by k < 3
    IntCoder pointSource{16, 1};
    SymbolModel changed{64};            // which of the six other fields changed
    OnDemandModels<256, 256> flags;     // by the last flags byte
    OnDemandModels<256, 256> classes;   // by the last classification
    OnDemandModels<256, 256> userData;  // by the last user data
};

// POINT10 version 2: contexts chosen by the return number and number of
// returns.
template <class IntCoder>
struct Point10V2Models {
    SymbolModel changed{64};    // which of the six other fields changed
    IntCoder intensity{16, 4};  // by return context, 3 and up sharing one
    SymbolModel scanAngle[2] = {SymbolModel(256), SymbolModel(256)};  // by scan direction
    IntCoder pointSource{16, 1};
    OnDemandModels<256, 256> flags;
    OnDemandModels<256, 256> classes;
    OnDemandModels<256, 256> userData;
    IntCoder dx{32, 2};   // by single return
    IntCoder dy{32, 22};  // by single return and the k of dx
    IntCoder z{32, 20};   // by single return and the mean k of dx and dy
};

// GPSTIME11 version 1: the multiplier of the last difference, or a code
// for a time in full (multiplier_symbols - 2) or unchanged (- 1).
template <class IntCoder>
struct GpsTime11V1Models {
    static constexpr std::uint32_t multiplier_symbols = 512;
    SymbolModel multiplier{multiplier_symbols};
    SymbolModel afterZero{3};  // after a difference of 0: unchanged, a difference, a full time
    IntCoder difference{32, 6};
};

// GPSTIME11 version 2: up to four interleaved sequences of times.
// Multiplier codes: 0 (a difference of its own), 1..499 times the last
// difference, 500 for larger, 501..510 for -1..-10 times it, then
// unchanged, a full time, and three switches of sequence.
namespace gps_time_v2 {
inline constexpr std::int32_t multi_max = 500;
inline constexpr std::int32_t multi_min = -10;
inline constexpr std::uint32_t unchanged = multi_max - multi_min + 1;  // 511
inline constexpr std::uint32_t code_full = unchanged + 1;              // 512; 513..515: switch sequence
inline constexpr std::uint32_t multi_symbols = code_full + 4;          // 516
}  // namespace gps_time_v2

template <class IntCoder>
struct GpsTime11V2Models {
    SymbolModel multiplier{gps_time_v2::multi_symbols};
    SymbolModel afterZero{6};  // after a difference of 0: unchanged, a difference, a full time, 3 switches
    IntCoder difference{32, 9};
};

// RGB12 version 1: a mask of the changed bytes, each byte from the last.
template <class IntCoder>
struct Rgb12V1Models {
    SymbolModel used{64};
    IntCoder bytes{8, 6};  // one context per byte
};

// RGB12 version 2: a mask (bit 6: not a grey), each byte's difference.
struct Rgb12V2Models {
    SymbolModel used{128};
    SymbolModel bytes[6] = {SymbolModel(256), SymbolModel(256), SymbolModel(256),
                            SymbolModel(256), SymbolModel(256), SymbolModel(256)};
};

// WAVEPACKET13 (version 1, its only coding).
template <class IntCoder>
struct WavePacket13Models {
    SymbolModel index{256};  // the wave packet descriptor index
    // How the offset moved (same, right after, a step, in full), by how it
    // moved the last time.
    SymbolModel offsetCases[4] = {SymbolModel(4), SymbolModel(4), SymbolModel(4), SymbolModel(4)};
    IntCoder offsetDiff{32, 1};
    IntCoder packetSize{32, 1};
    IntCoder returnPoint{32, 1};
    IntCoder xyz{32, 3};  // by axis
};

// BYTE version 1: each extra byte from the last, in a context of its own.
template <class IntCoder>
struct ByteV1Models {
    explicit ByteV1Models(std::uint16_t size) : bytes(8, size) {}
    IntCoder bytes;
};

// BYTE version 2: each extra byte's difference, in a model of its own.
struct ByteV2Models {
    explicit ByteV2Models(std::uint16_t size) : bytes(symbol_models(size, 256)) {}
    std::vector<SymbolModel> bytes;
};

}  // namespace tessvane::laz::items
