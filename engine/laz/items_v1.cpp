// Version 1 of the format 0-5 items, as the first encoder releases wrote
// them (and WAVEPACKET13, which only has this version).
#include "laz/item_versions.h"

#include "laz/integer_decoder.h"
#include "laz/item_common.h"
#include "laz/item_models.h"
#include "base/le_bytes.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace tessvane::laz {

namespace {

using items::wrap_add;
using items::wrap_mul;

std::int32_t median_of_three(const std::int32_t v[3]) {
    return std::max(std::min(v[0], v[1]), std::min(std::max(v[0], v[1]), v[2]));
}

// X and Y as differences predicted by the median of the last three; Z from
// the last Z; the other fields only when a bit mask says they changed.
class Point10V1 final : public ItemDecoder {
public:
    void prime(const std::uint8_t *first) override { std::memcpy(last_, first, sizeof last_); }

    void decode(ArithmeticDecoder &dec, std::uint8_t *item) override {
        const std::int32_t dx = m_.dx.decode(dec, median_of_three(lastDx_));
        tessvane::store<std::int32_t>(last_, wrap_add(tessvane::load<std::int32_t>(last_), dx));
        std::uint32_t k = m_.dx.k();
        const std::int32_t dy = m_.dy.decode(dec, median_of_three(lastDy_), std::min(k, 19u));
        tessvane::store<std::int32_t>(last_ + 4, wrap_add(tessvane::load<std::int32_t>(last_ + 4), dy));
        k = (k + m_.dy.k()) / 2;
        const std::int32_t z = m_.z.decode(dec, tessvane::load<std::int32_t>(last_ + 8), std::min(k, 19u));
        tessvane::store<std::int32_t>(last_ + 8, z);

        const std::uint32_t changed = dec.decode_symbol(m_.changed);
        if (changed & 32) {
            const std::int32_t intensity = m_.intensity.decode(dec, tessvane::load<std::uint16_t>(last_ + 12));
            tessvane::store<std::uint16_t>(last_ + 12, static_cast<std::uint16_t>(intensity));
        }
        if (changed & 16) last_[14] = static_cast<std::uint8_t>(dec.decode_symbol(m_.flags[last_[14]]));
        if (changed & 8) last_[15] = static_cast<std::uint8_t>(dec.decode_symbol(m_.classes[last_[15]]));
        if (changed & 4) last_[16] = static_cast<std::uint8_t>(m_.scanAngle.decode(dec, last_[16], k < 3 ? 1 : 0));
        if (changed & 2) last_[17] = static_cast<std::uint8_t>(dec.decode_symbol(m_.userData[last_[17]]));
        if (changed & 1) {
            const std::int32_t source = m_.pointSource.decode(dec, tessvane::load<std::uint16_t>(last_ + 18));
            tessvane::store<std::uint16_t>(last_ + 18, static_cast<std::uint16_t>(source));
        }

        lastDx_[slot_] = dx;
        lastDy_[slot_] = dy;
        slot_ = slot_ == 2 ? 0 : slot_ + 1;
        std::memcpy(item, last_, sizeof last_);
    }

private:
    std::uint8_t last_[20] = {};
    std::int32_t lastDx_[3] = {0, 0, 0};
    std::int32_t lastDy_[3] = {0, 0, 0};
    unsigned slot_ = 0;
    items::Point10V1Models<IntegerDecoder> m_;
};

// The GPS time as the integer image of its double: differences from the last
// time, predicted as multiples of the last difference kept.
class GpsTime11V1 final : public ItemDecoder {
public:
    using Models = items::GpsTime11V1Models<IntegerDecoder>;
    static constexpr std::uint32_t code_full = Models::multiplier_symbols - 2;  // the whole 64 bits follow
    // multiplier_symbols - 1: unchanged

    void prime(const std::uint8_t *first) override { time_ = tessvane::load<std::uint64_t>(first); }

    void decode(ArithmeticDecoder &dec, std::uint8_t *item) override {
        if (lastDiff_ == 0) {
            const std::uint32_t sym = dec.decode_symbol(m_.afterZero);
            if (sym == 1) {
                lastDiff_ = m_.difference.decode(dec, 0, 0);
                add(lastDiff_);
            } else if (sym == 2) {
                time_ = dec.read_int64();
            }
        } else {
            const std::uint32_t multi = dec.decode_symbol(m_.multiplier);
            if (multi < code_full) {
                std::int32_t diff;
                if (multi == 1) {
                    diff = m_.difference.decode(dec, lastDiff_, 1);
                    lastDiff_ = diff;
                    extremes_ = 0;
                } else if (multi == 0) {
                    diff = m_.difference.decode(dec, lastDiff_ / 4, 2);
                    count_extreme(diff);
                } else {
                    const auto m = static_cast<std::int32_t>(multi);
                    diff = m_.difference.decode(dec, wrap_mul(m, lastDiff_), multi < 10 ? 3 : (multi < 50 ? 4 : 5));
                    if (multi == code_full - 1) count_extreme(diff);
                }
                add(diff);
            } else if (multi == code_full) {
                time_ = dec.read_int64();
            }
        }
        tessvane::store<std::uint64_t>(item, time_);
    }

private:
    void add(std::int32_t diff) { time_ += static_cast<std::uint64_t>(static_cast<std::int64_t>(diff)); }
    // A difference far from the one kept replaces it only when it recurs.
    void count_extreme(std::int32_t diff) {
        if (++extremes_ > 3) {
            lastDiff_ = diff;
            extremes_ = 0;
        }
    }

    std::uint64_t time_ = 0;
    std::int32_t lastDiff_ = 0;
    int extremes_ = 0;
    Models m_;
};

// Each of the six colour bytes, when a mask says it changed, coded from the
// same byte of the last colour.
class Rgb12V1 final : public ItemDecoder {
public:
    void prime(const std::uint8_t *first) override {
        for (int c = 0; c < 3; ++c) last_[c] = tessvane::load<std::uint16_t>(first + 2 * c);
    }

    void decode(ArithmeticDecoder &dec, std::uint8_t *item) override {
        const std::uint32_t used = dec.decode_symbol(m_.used);
        for (std::uint32_t c = 0; c < 3; ++c) {
            std::int32_t low = last_[c] & 0xFF;
            std::int32_t high = last_[c] >> 8;
            if (used & (1u << (2 * c))) low = m_.bytes.decode(dec, low, 2 * c);
            if (used & (2u << (2 * c))) high = m_.bytes.decode(dec, high, 2 * c + 1);
            last_[c] = static_cast<std::uint16_t>(low | (high << 8));
            tessvane::store<std::uint16_t>(item + 2 * c, last_[c]);
        }
    }

private:
    std::uint16_t last_[3] = {0, 0, 0};
    items::Rgb12V1Models<IntegerDecoder> m_;
};

// The wave packet: descriptor index, where the samples are (same place, right
// after the last packet, a difference, or in full), their size, and the
// return point and direction coded from the last.
class WavePacket13V1 final : public ItemDecoder {
public:
    void prime(const std::uint8_t *first) override { std::memcpy(last_, first + 1, sizeof last_); }

    void decode(ArithmeticDecoder &dec, std::uint8_t *item) override {
        item[0] = static_cast<std::uint8_t>(dec.decode_symbol(m_.index));
        const std::uint64_t lastOffset = tessvane::load<std::uint64_t>(last_);
        const std::uint32_t lastSize = tessvane::load<std::uint32_t>(last_ + 8);
        offsetCase_ = dec.decode_symbol(m_.offsetCases[offsetCase_]);
        std::uint64_t offset;
        switch (offsetCase_) {
        case 0: offset = lastOffset; break;
        case 1: offset = lastOffset + lastSize; break;
        case 2:
            lastOffsetDiff_ = m_.offsetDiff.decode(dec, lastOffsetDiff_);
            offset = lastOffset + static_cast<std::uint64_t>(static_cast<std::int64_t>(lastOffsetDiff_));
            break;
        default: offset = dec.read_int64(); break;
        }
        std::uint8_t next[28];
        tessvane::store<std::uint64_t>(next, offset);
        tessvane::store<std::int32_t>(next + 8, m_.packetSize.decode(dec, static_cast<std::int32_t>(lastSize)));
        tessvane::store<std::int32_t>(next + 12, m_.returnPoint.decode(dec, tessvane::load<std::int32_t>(last_ + 12)));
        for (std::uint32_t axis = 0; axis < 3; ++axis)
            tessvane::store<std::int32_t>(next + 16 + 4 * axis,
                                       m_.xyz.decode(dec, tessvane::load<std::int32_t>(last_ + 16 + 4 * axis), axis));
        std::memcpy(last_, next, sizeof last_);
        std::memcpy(item + 1, next, sizeof next);
    }

private:
    std::uint8_t last_[28] = {};  // the packet without its descriptor index
    std::uint32_t offsetCase_ = 0;
    std::int32_t lastOffsetDiff_ = 0;
    items::WavePacket13Models<IntegerDecoder> m_;
};

// Extra bytes: each byte coded from the same byte of the last record, in a
// context of its own.
class ByteV1 final : public ItemDecoder {
public:
    explicit ByteV1(std::uint16_t size) : last_(size), m_(size) {}

    void prime(const std::uint8_t *first) override { std::memcpy(last_.data(), first, last_.size()); }

    void decode(ArithmeticDecoder &dec, std::uint8_t *item) override {
        for (std::uint32_t i = 0; i < last_.size(); ++i)
            last_[i] = static_cast<std::uint8_t>(m_.bytes.decode(dec, last_[i], i));
        std::memcpy(item, last_.data(), last_.size());
    }

private:
    std::vector<std::uint8_t> last_;
    items::ByteV1Models<IntegerDecoder> m_;
};

}  // namespace

std::unique_ptr<ItemDecoder> make_item_decoder_v1(const LazItem &item) {
    switch (item.type) {
    case ItemType::Point10: return std::make_unique<Point10V1>();
    case ItemType::GpsTime11: return std::make_unique<GpsTime11V1>();
    case ItemType::Rgb12: return std::make_unique<Rgb12V1>();
    case ItemType::WavePacket13: return std::make_unique<WavePacket13V1>();
    case ItemType::Byte: return std::make_unique<ByteV1>(item.size);
    default: return nullptr;
    }
}

}  // namespace tessvane::laz
