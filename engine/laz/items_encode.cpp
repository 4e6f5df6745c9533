// The item encoders: each one the exact mirror of its decoder in
// items_v1.cpp / items_v2.cpp, coding the same symbols in the same order
// with the same models (item_models.h declares them once for both).
#include "laz/item_encoder.h"

#include "laz/integer_encoder.h"
#include "laz/item_common.h"
#include "laz/item_models.h"
#include "base/le_bytes.h"
#include "format/las_format.h"
#include "laz/laz_error.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace tessvane::laz {

namespace {

using items::clamp_byte;
using items::fold_byte;
using items::wrap_mul;

std::int32_t wrap_sub(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

class Point10V2Encoder final : public ItemEncoder {
public:
    Point10V2Encoder() {
        for (auto &m : medianX_) m.reset();
        for (auto &m : medianY_) m.reset();
    }

    void prime(const std::uint8_t *first) override {
        std::memcpy(last_, first, sizeof last_);
        last_[12] = 0;
        last_[13] = 0;
    }

    void encode(ArithmeticEncoder &enc, const std::uint8_t *item) override {
        const unsigned r = items::return_number(item[14]);
        const unsigned n = items::number_of_returns(item[14]);
        const unsigned m = items::return_context[n][r];
        const unsigned l = items::return_level(n, r);
        const auto intensity = tessvane::load<std::uint16_t>(item + 12);
        const auto pointSource = tessvane::load<std::uint16_t>(item + 18);
        const std::uint32_t changed = (last_[14] != item[14] ? 32u : 0u) | (lastIntensity_[m] != intensity ? 16u : 0u) |
                                      (last_[15] != item[15] ? 8u : 0u) | (last_[16] != item[16] ? 4u : 0u) |
                                      (last_[17] != item[17] ? 2u : 0u) |
                                      (tessvane::load<std::uint16_t>(last_ + 18) != pointSource ? 1u : 0u);
        enc.encode_symbol(m_.changed, changed);
        if (changed & 32) enc.encode_symbol(m_.flags[last_[14]], item[14]);
        if (changed & 16) {
            m_.intensity.encode(enc, lastIntensity_[m], intensity, std::min(m, 3u));
            lastIntensity_[m] = intensity;
        }
        if (changed & 8) enc.encode_symbol(m_.classes[last_[15]], item[15]);
        if (changed & 4)
            enc.encode_symbol(m_.scanAngle[items::scan_direction(item[14])], fold_byte(item[16] - last_[16]));
        if (changed & 2) enc.encode_symbol(m_.userData[last_[17]], item[17]);
        if (changed & 1) m_.pointSource.encode(enc, tessvane::load<std::uint16_t>(last_ + 18), pointSource);

        const std::uint32_t single = n == 1 ? 1 : 0;
        const std::int32_t dx = wrap_sub(tessvane::load<std::int32_t>(item), tessvane::load<std::int32_t>(last_));
        m_.dx.encode(enc, medianX_[m].get(), dx, single);
        medianX_[m].add(dx);
        std::uint32_t k = m_.dx.k();
        const std::int32_t dy = wrap_sub(tessvane::load<std::int32_t>(item + 4), tessvane::load<std::int32_t>(last_ + 4));
        m_.dy.encode(enc, medianY_[m].get(), dy, single + (k < 20 ? (k & ~1u) : 20));
        medianY_[m].add(dy);
        k = (m_.dx.k() + m_.dy.k()) / 2;
        const auto z = tessvane::load<std::int32_t>(item + 8);
        m_.z.encode(enc, lastHeight_[l], z, single + (k < 18 ? (k & ~1u) : 18));
        lastHeight_[l] = z;
        std::memcpy(last_, item, sizeof last_);
    }

private:
    std::uint8_t last_[20] = {};
    std::uint16_t lastIntensity_[16] = {};
    std::int32_t lastHeight_[8] = {};
    items::RunningMedian5 medianX_[16];
    items::RunningMedian5 medianY_[16];
    items::Point10V2Models<IntegerEncoder> m_;
};

class GpsTime11V2Encoder final : public ItemEncoder {
public:
    // The multiplier symbols, as item_models.h lists them.
    static constexpr std::int32_t multi_max = items::gps_time_v2::multi_max;
    static constexpr std::int32_t multi_min = items::gps_time_v2::multi_min;
    static constexpr std::uint32_t unchanged = items::gps_time_v2::unchanged;
    static constexpr std::uint32_t code_full = items::gps_time_v2::code_full;

    void prime(const std::uint8_t *first) override { time_[0] = tessvane::load<std::uint64_t>(first); }

    void encode(ArithmeticEncoder &enc, const std::uint8_t *item) override {
        const auto time = tessvane::load<std::uint64_t>(item);
        // At most one switch: the sequence switched to is one the time fits.
        for (;;) {
            const bool zero = lastDiff_[last_] == 0;
            if (time == time_[last_]) {
                if (zero)
                    enc.encode_symbol(m_.afterZero, 0);
                else
                    enc.encode_symbol(m_.multiplier, unchanged);
                return;
            }
            std::int32_t diff;
            if (fits_32(time, time_[last_], diff)) {
                if (zero) {
                    enc.encode_symbol(m_.afterZero, 1);
                    m_.difference.encode(enc, 0, diff, 0);
                    lastDiff_[last_] = diff;
                    extremes_[last_] = 0;
                } else {
                    encode_multiple(enc, diff);
                }
                time_[last_] = time;
                return;
            }
            bool switched = false;
            for (std::uint32_t i = 1; i < 4 && !switched; ++i) {
                std::int32_t other;
                if (fits_32(time, time_[(last_ + i) & 3], other)) {
                    enc.encode_symbol(zero ? m_.afterZero : m_.multiplier, zero ? i + 2 : code_full + i);
                    last_ = (last_ + i) & 3;
                    switched = true;
                }
            }
            if (switched) continue;
            enc.encode_symbol(zero ? m_.afterZero : m_.multiplier, zero ? 2 : code_full);
            m_.difference.encode(enc, static_cast<std::int32_t>(static_cast<std::uint32_t>(time_[last_] >> 32)),
                         static_cast<std::int32_t>(static_cast<std::uint32_t>(time >> 32)), 8);
            enc.write_int(static_cast<std::uint32_t>(time));
            next_ = (next_ + 1) & 3;
            last_ = next_;
            lastDiff_[last_] = 0;
            extremes_[last_] = 0;
            time_[last_] = time;
            return;
        }
    }

private:
    static bool fits_32(std::uint64_t time, std::uint64_t from, std::int32_t &diff) {
        const auto wide = static_cast<std::int64_t>(time - from);
        diff = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(wide)));
        return wide == diff;
    }

    // The multiplier of the last difference nearest to this one, rounded
    // half away from zero, as a single-precision quotient.
    static std::int32_t multiplier(std::int32_t diff, std::int32_t last) {
        const float quotient = static_cast<float>(diff) / static_cast<float>(last);
        const double q = std::clamp(static_cast<double>(quotient), -1e6, 1e6);
        return static_cast<std::int32_t>(q >= 0 ? q + 0.5 : q - 0.5);
    }

    void encode_multiple(ArithmeticEncoder &enc, std::int32_t diff) {
        const std::int32_t last = lastDiff_[last_];
        const std::int32_t multi = multiplier(diff, last);
        if (multi == 1) {
            enc.encode_symbol(m_.multiplier, 1);
            m_.difference.encode(enc, last, diff, 1);
            extremes_[last_] = 0;
        } else if (multi > 0) {
            if (multi < multi_max) {
                enc.encode_symbol(m_.multiplier, static_cast<std::uint32_t>(multi));
                m_.difference.encode(enc, wrap_mul(multi, last), diff, multi < 10 ? 2 : 3);
            } else {
                enc.encode_symbol(m_.multiplier, static_cast<std::uint32_t>(multi_max));
                m_.difference.encode(enc, wrap_mul(multi_max, last), diff, 4);
                count_extreme(diff);
            }
        } else if (multi < 0) {
            if (multi > multi_min) {
                enc.encode_symbol(m_.multiplier, static_cast<std::uint32_t>(multi_max - multi));
                m_.difference.encode(enc, wrap_mul(multi, last), diff, 5);
            } else {
                enc.encode_symbol(m_.multiplier, static_cast<std::uint32_t>(multi_max - multi_min));
                m_.difference.encode(enc, wrap_mul(multi_min, last), diff, 6);
                count_extreme(diff);
            }
        } else {
            enc.encode_symbol(m_.multiplier, 0);
            m_.difference.encode(enc, 0, diff, 7);
            count_extreme(diff);
        }
    }

    void count_extreme(std::int32_t diff) {
        if (++extremes_[last_] > 3) {
            lastDiff_[last_] = diff;
            extremes_[last_] = 0;
        }
    }

    std::uint64_t time_[4] = {0, 0, 0, 0};
    std::int32_t lastDiff_[4] = {0, 0, 0, 0};
    int extremes_[4] = {0, 0, 0, 0};
    std::uint32_t last_ = 0;
    std::uint32_t next_ = 0;
    items::GpsTime11V2Models<IntegerEncoder> m_;
};

class Rgb12V2Encoder final : public ItemEncoder {
public:
    void prime(const std::uint8_t *first) override {
        for (int c = 0; c < 3; ++c) last_[c] = tessvane::load<std::uint16_t>(first + 2 * c);
    }

    void encode(ArithmeticEncoder &enc, const std::uint8_t *item) override {
        int lo[3], hi[3], lastLo[3], lastHi[3];
        std::uint16_t next[3];
        for (int c = 0; c < 3; ++c) {
            next[c] = tessvane::load<std::uint16_t>(item + 2 * c);
            lo[c] = next[c] & 0xFF;
            hi[c] = next[c] >> 8;
            lastLo[c] = last_[c] & 0xFF;
            lastHi[c] = last_[c] >> 8;
        }
        std::uint32_t used = 0;
        for (unsigned c = 0; c < 3; ++c) {
            if (lo[c] != lastLo[c]) used |= 1u << (2 * c);
            if (hi[c] != lastHi[c]) used |= 2u << (2 * c);
        }
        const bool colour = lo[0] != lo[1] || lo[0] != lo[2] || hi[0] != hi[1] || hi[0] != hi[2];
        if (colour) used |= 64;
        enc.encode_symbol(m_.used, used);
        int diff[2] = {0, 0};
        if (used & 1) {
            diff[0] = lo[0] - lastLo[0];
            enc.encode_symbol(m_.bytes[0], fold_byte(diff[0]));
        }
        if (used & 2) {
            diff[1] = hi[0] - lastHi[0];
            enc.encode_symbol(m_.bytes[1], fold_byte(diff[1]));
        }
        if (colour) {
            const int *now[2] = {lo, hi};
            const int *before[2] = {lastLo, lastHi};
            for (int half = 0; half < 2; ++half) {
                int d = diff[half];
                if (used & (4u << half))
                    enc.encode_symbol(m_.bytes[2 + half], fold_byte(now[half][1] - clamp_byte(d + before[half][1])));
                if (used & (16u << half)) {
                    d = (d + now[half][1] - before[half][1]) / 2;
                    enc.encode_symbol(m_.bytes[4 + half], fold_byte(now[half][2] - clamp_byte(d + before[half][2])));
                }
            }
        }
        for (int c = 0; c < 3; ++c) last_[c] = next[c];
    }

private:
    std::uint16_t last_[3] = {0, 0, 0};
    items::Rgb12V2Models m_;
};

class WavePacket13V1Encoder final : public ItemEncoder {
public:
    void prime(const std::uint8_t *first) override { std::memcpy(last_, first + 1, sizeof last_); }

    void encode(ArithmeticEncoder &enc, const std::uint8_t *item) override {
        enc.encode_symbol(m_.index, item[0]);
        const std::uint8_t *now = item + 1;
        const auto offset = tessvane::load<std::uint64_t>(now);
        const auto lastOffset = tessvane::load<std::uint64_t>(last_);
        const auto lastSize = tessvane::load<std::uint32_t>(last_ + 8);
        const auto wide = static_cast<std::int64_t>(offset - lastOffset);
        const auto diff = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(wide)));
        std::uint32_t offsetCase;
        if (wide != diff)
            offsetCase = 3;
        else if (diff == 0)
            offsetCase = 0;
        else if (diff == static_cast<std::int32_t>(lastSize))
            offsetCase = 1;
        else
            offsetCase = 2;
        enc.encode_symbol(m_.offsetCases[offsetCase_], offsetCase);
        offsetCase_ = offsetCase;
        if (offsetCase == 2) {
            m_.offsetDiff.encode(enc, lastOffsetDiff_, diff);
            lastOffsetDiff_ = diff;
        } else if (offsetCase == 3) {
            enc.write_int64(offset);
        }
        m_.packetSize.encode(enc, static_cast<std::int32_t>(lastSize), tessvane::load<std::int32_t>(now + 8));
        m_.returnPoint.encode(enc, tessvane::load<std::int32_t>(last_ + 12), tessvane::load<std::int32_t>(now + 12));
        for (std::uint32_t axis = 0; axis < 3; ++axis)
            m_.xyz.encode(enc, tessvane::load<std::int32_t>(last_ + 16 + 4 * axis),
                          tessvane::load<std::int32_t>(now + 16 + 4 * axis), axis);
        std::memcpy(last_, now, sizeof last_);
    }

private:
    std::uint8_t last_[28] = {};
    std::uint32_t offsetCase_ = 0;
    std::int32_t lastOffsetDiff_ = 0;
    items::WavePacket13Models<IntegerEncoder> m_;
};

class ByteV2Encoder final : public ItemEncoder {
public:
    explicit ByteV2Encoder(std::uint16_t size) : last_(size), m_(size) {}

    void prime(const std::uint8_t *first) override { std::memcpy(last_.data(), first, last_.size()); }

    void encode(ArithmeticEncoder &enc, const std::uint8_t *item) override {
        for (std::size_t i = 0; i < last_.size(); ++i) enc.encode_symbol(m_.bytes[i], fold_byte(item[i] - last_[i]));
        std::memcpy(last_.data(), item, last_.size());
    }

private:
    std::vector<std::uint8_t> last_;
    items::ByteV2Models m_;
};

}  // namespace

std::unique_ptr<ItemEncoder> make_item_encoder(const LazItem &item) {
    if (item.type == ItemType::WavePacket13 && item.version == 1) return std::make_unique<WavePacket13V1Encoder>();
    if (item.version == 2) {
        switch (item.type) {
        case ItemType::Point10: return std::make_unique<Point10V2Encoder>();
        case ItemType::GpsTime11: return std::make_unique<GpsTime11V2Encoder>();
        case ItemType::Rgb12: return std::make_unique<Rgb12V2Encoder>();
        case ItemType::Byte: return std::make_unique<ByteV2Encoder>(item.size);
        default: break;
        }
    }
    throw LazError("no encoder for item " + item_type_name(static_cast<std::uint16_t>(item.type)) + " version " +
                   std::to_string(item.version));
}

namespace {

// Formats 6-10: layered, every item in version 3, the VLR's version fields
// as the reference encoder (3.5.0) writes them, no special EVLRs.
LazItems standard_layered_items(unsigned pointFormat, unsigned recordLength, std::uint32_t chunkSize) {
    const std::uint16_t fixed = point_format(pointFormat)->size;
    if (recordLength < fixed || recordLength > 0xFFFF)
        throw LazError("record length " + std::to_string(recordLength) + " does not fit point format " +
                       std::to_string(pointFormat));
    LazItems out;
    out.compressor = compressor::layered_chunked;
    out.coder = 0;
    out.versionMajor = 3;
    out.versionMinor = 5;
    out.versionRevision = 0;
    out.chunkSize = chunkSize;
    out.specialEvlrCount = -1;
    out.specialEvlrOffset = -1;
    out.items.push_back({ItemType::Point14, 30, 3});
    if (pointFormat == 7) out.items.push_back({ItemType::Rgb14, 6, 3});
    if (pointFormat == 8 || pointFormat == 10) out.items.push_back({ItemType::RgbNir14, 8, 3});
    if (pointFormat == 9 || pointFormat == 10) out.items.push_back({ItemType::WavePacket14, 29, 3});
    if (recordLength > fixed)
        out.items.push_back({ItemType::Byte14, static_cast<std::uint16_t>(recordLength - fixed), 3});
    return out;
}

}  // namespace

LazItems standard_items(unsigned pointFormat, unsigned recordLength, std::uint32_t chunkSize) {
    if (pointFormat >= 6 && pointFormat <= 10) return standard_layered_items(pointFormat, recordLength, chunkSize);
    if (pointFormat > 5) throw LazError("point format " + std::to_string(pointFormat) + " is not encoded");
    const std::uint16_t fixed = point_format(pointFormat)->size;
    if (recordLength < fixed || recordLength > 0xFFFF)
        throw LazError("record length " + std::to_string(recordLength) + " does not fit point format " +
                       std::to_string(pointFormat));
    LazItems out;
    out.compressor = compressor::pointwise_chunked;
    out.coder = 0;
    out.versionMajor = 2;
    out.versionMinor = 2;
    out.versionRevision = 0;
    out.chunkSize = chunkSize;
    out.items.push_back({ItemType::Point10, 20, 2});
    if (pointFormat != 0 && pointFormat != 2) out.items.push_back({ItemType::GpsTime11, 8, 2});
    if (pointFormat == 2 || pointFormat == 3 || pointFormat == 5) out.items.push_back({ItemType::Rgb12, 6, 2});
    if (pointFormat >= 4) out.items.push_back({ItemType::WavePacket13, 29, 1});
    if (recordLength > fixed)
        out.items.push_back({ItemType::Byte, static_cast<std::uint16_t>(recordLength - fixed), 2});
    return out;
}

}  // namespace tessvane::laz
