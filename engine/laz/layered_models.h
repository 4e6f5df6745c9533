// The channel contexts of the items of layered chunks (point formats 6-10),
// declared once for both directions: the models each scanner channel keeps,
// with their sizes and integer coder parameters, and the last values they
// are predicted from.
//
// The same rule as item_models.h: an encoder and its decoder that start a
// channel with different models code different streams and say nothing, so
// each item's channel context is written here only, templated on the
// integer coder (IntegerEncoder when writing, IntegerDecoder when reading)
// where it has one, a plain struct where it has symbol models only.
// Resolved at compile time: no call is added per symbol.
#pragma once

#include "laz/arithmetic_decoder.h"
#include "laz/item_common.h"
#include "laz/layered_point14.h"
#include "laz/model_sets.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace tessvane::laz::layered {

// POINT14's predictions pick their slot in a channel by these.
//
// X and Y are predicted per class of (number of returns n, return number r)
// pair: row n, column r. The table is symmetric, so swapped or zero-based
// fields fall into neighbouring classes. The class and whether the time
// changed pick one of the channel's 12 medians of X and of Y.
inline constexpr std::uint8_t return_classes[16][16] = {
    {0, 1, 2, 3, 4, 5, 3, 4, 4, 5, 5, 5, 5, 5, 5, 5}, {1, 0, 1, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3},
    {2, 1, 2, 4, 4, 4, 4, 4, 4, 4, 4, 3, 3, 3, 3, 3}, {3, 3, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4},
    {4, 3, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4}, {5, 3, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4},
    {3, 3, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4}, {4, 3, 4, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4},
    {4, 3, 4, 4, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4}, {5, 3, 4, 4, 4, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4},
    {5, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4}, {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 4, 4, 4},
    {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 4, 4}, {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 4},
    {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5}, {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5},
};
inline unsigned return_class(unsigned n, unsigned r) { return return_classes[n][r]; }

// Z is predicted from the last Z of the same depth in the pulse (one of the
// channel's 8): how many returns separate r from n, seven and more sharing
// one slot.
inline unsigned return_depth(unsigned n, unsigned r) {
    const unsigned d = n > r ? n - r : r - n;
    return d < 7 ? d : 7;
}

// How a time is coded when the sequence's last difference is not 0: code m
// in 1..499 predicts m times that difference, 500 predicts 500 times it (an
// outlier), 0 codes a difference of its own (an outlier), 501..510 predict
// -1..-10 times it (-10 an outlier), 511 starts a new sequence with a full
// 64-bit time, 512..514 switch to the sequence 1..3 further on. After a
// difference of 0: code 0 is a new difference, 1 a full time, 2..4 a switch.
inline constexpr std::int32_t time_multi_max = 500;
inline constexpr std::int32_t time_multi_min = -10;
inline constexpr std::uint32_t time_code_full = 511;
inline constexpr std::uint32_t time_codes = 515;
inline constexpr std::uint32_t time_codes_after_zero = 5;

// POINT14: everything one scanner channel keeps, fresh when the channel
// first shows up in the chunk, its last values taken from `from`.
template <class IntCoder>
struct Point14Channel {
    explicit Point14Channel(const Point14 &from) : last(from) {
        last.timeChanged = false;
        lastZ.fill(from.z);
        lastIntensity.fill(from.intensity);
        times[0] = from.gpsTime;
    }

    Point14 last;

    // channel, returns and XY
    std::vector<SymbolModel> changes = symbol_models(8, 128);  // by last point's return kind and time change
    SymbolModel channelStep{3};
    OnDemandModels<16, 16> returnCounts;   // by last number of returns
    OnDemandModels<16, 16> returnNumbers;  // by last return number, time changed
    SymbolModel returnJump{13};            // return number jump, time unchanged
    IntCoder dx{32, 2};
    IntCoder dy{32, 22};
    std::array<items::RunningMedian5, 12> dxMedian;  // by return class and time change
    std::array<items::RunningMedian5, 12> dyMedian;

    IntCoder z{32, 20};
    std::array<std::int32_t, 8> lastZ{};  // by return depth

    OnDemandModels<64, 256> classes;   // by last class (5 bits) and single return
    OnDemandModels<64, 64> flags;      // by last flags
    OnDemandModels<64, 256> userData;  // by last user data / 4

    IntCoder intensity{16, 4};
    std::array<std::uint16_t, 8> lastIntensity{};

    IntCoder scanAngle{16, 2};
    IntCoder pointSource{16, 1};

    // GPS time: up to four interleaved sequences, each with its last time
    // and its last 32-bit difference.
    SymbolModel timeMulti{time_codes};
    SymbolModel timeAfterZero{time_codes_after_zero};
    IntCoder time{32, 9};
    unsigned timeLast = 0;
    unsigned timeNext = 0;
    std::array<std::uint64_t, 4> times{};
    std::array<std::int32_t, 4> timeDiffs{};
    std::array<std::int32_t, 4> timeOutliers{};  // differences in a row far from the last one
};

// RGB14 and the colour of RGBNIR14: which of the six bytes changed (bit 6:
// the colour is not a grey), then each changed byte as a difference.
struct Rgb14Models {
    SymbolModel used{128};
    std::vector<SymbolModel> bytes = symbol_models(6, 256);
};

// The near infrared of RGBNIR14, in its own layer.
struct Nir14Models {
    SymbolModel used{4};
    SymbolModel low{256};
    SymbolModel high{256};
};

// WAVEPACKET14.
template <class IntCoder>
struct Wave14Models {
    SymbolModel index{256};
    std::vector<SymbolModel> offsetKind = symbol_models(4, 4);  // by the last kind
    IntCoder offsetDiff{32};
    IntCoder size{32};
    IntCoder returnPoint{32};
    IntCoder direction{32, 3};  // by axis
    std::int32_t lastOffsetDiff = 0;
    std::uint32_t lastOffsetKind = 0;
};

// BYTE14: one model per extra byte, each made the first time its byte is
// coded in the channel.
class Byte14Models {
public:
    // Fresh models for `bytes` extra bytes.
    void start(std::size_t bytes) {
        models_.clear();
        models_.resize(bytes);
    }
    SymbolModel &operator[](std::size_t byte) { return on_demand(models_[byte], 256); }

private:
    std::vector<std::unique_ptr<SymbolModel>> models_;
};

}  // namespace tessvane::laz::layered
