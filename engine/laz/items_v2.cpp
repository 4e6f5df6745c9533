// Version 2 of the format 0-5 items, what encoders write today: contexts
// chosen by the return number and number of returns, medians of five, and
// GPS times that may interleave up to four sequences.
#include "laz/item_versions.h"

#include "laz/integer_decoder.h"
#include "laz/item_common.h"
#include "laz/item_models.h"
#include "base/le_bytes.h"
#include "laz/laz_error.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace tessvane::laz {

namespace {

using items::clamp_byte;
using items::fold_byte;
using items::wrap_add;
using items::wrap_mul;

class Point10V2 final : public ItemDecoder {
public:
    Point10V2() {
        for (auto &m : medianX_) m.reset();
        for (auto &m : medianY_) m.reset();
    }

    void prime(const std::uint8_t *first) override {
        std::memcpy(last_, first, sizeof last_);
        // Intensity is predicted per return context, from zero at first.
        last_[12] = 0;
        last_[13] = 0;
    }

    void decode(ArithmeticDecoder &dec, std::uint8_t *item) override {
        const std::uint32_t changed = dec.decode_symbol(m_.changed);
        if (changed & 32) last_[14] = static_cast<std::uint8_t>(dec.decode_symbol(m_.flags[last_[14]]));
        const unsigned r = items::return_number(last_[14]);
        const unsigned n = items::number_of_returns(last_[14]);
        const unsigned m = items::return_context[n][r];
        const unsigned l = items::return_level(n, r);
        if (changed & 16)
            lastIntensity_[m] =
                static_cast<std::uint16_t>(m_.intensity.decode(dec, lastIntensity_[m], std::min(m, 3u)));
        tessvane::store<std::uint16_t>(last_ + 12, lastIntensity_[m]);
        if (changed & 8) last_[15] = static_cast<std::uint8_t>(dec.decode_symbol(m_.classes[last_[15]]));
        if (changed & 4) {
            const std::uint32_t step = dec.decode_symbol(m_.scanAngle[items::scan_direction(last_[14])]);
            last_[16] = fold_byte(static_cast<int>(step) + last_[16]);
        }
        if (changed & 2) last_[17] = static_cast<std::uint8_t>(dec.decode_symbol(m_.userData[last_[17]]));
        if (changed & 1)
            tessvane::store<std::uint16_t>(
                last_ + 18,
                static_cast<std::uint16_t>(m_.pointSource.decode(dec, tessvane::load<std::uint16_t>(last_ + 18))));

        const std::uint32_t single = n == 1 ? 1 : 0;
        const std::int32_t dx = m_.dx.decode(dec, medianX_[m].get(), single);
        tessvane::store<std::int32_t>(last_, wrap_add(tessvane::load<std::int32_t>(last_), dx));
        medianX_[m].add(dx);

        std::uint32_t k = m_.dx.k();
        const std::int32_t dy = m_.dy.decode(dec, medianY_[m].get(), single + (k < 20 ? (k & ~1u) : 20));
        tessvane::store<std::int32_t>(last_ + 4, wrap_add(tessvane::load<std::int32_t>(last_ + 4), dy));
        medianY_[m].add(dy);

        k = (m_.dx.k() + m_.dy.k()) / 2;
        lastHeight_[l] = m_.z.decode(dec, lastHeight_[l], single + (k < 18 ? (k & ~1u) : 18));
        tessvane::store<std::int32_t>(last_ + 8, lastHeight_[l]);
        std::memcpy(item, last_, sizeof last_);
    }

private:
    std::uint8_t last_[20] = {};
    std::uint16_t lastIntensity_[16] = {};
    std::int32_t lastHeight_[8] = {};
    items::RunningMedian5 medianX_[16];
    items::RunningMedian5 medianY_[16];
    items::Point10V2Models<IntegerDecoder> m_;
};

// GPS times of up to four interleaved sequences (flight lines, multiple
// pulses in the air), each with its own last time and last difference.
class GpsTime11V2 final : public ItemDecoder {
public:
    // The multiplier symbols, as item_models.h lists them.
    static constexpr auto multi_max = static_cast<std::uint32_t>(items::gps_time_v2::multi_max);
    static constexpr std::int32_t multi_min = items::gps_time_v2::multi_min;
    static constexpr std::uint32_t unchanged = items::gps_time_v2::unchanged;
    static constexpr std::uint32_t code_full = items::gps_time_v2::code_full;

    void prime(const std::uint8_t *first) override { time_[0] = tessvane::load<std::uint64_t>(first); }

    void decode(ArithmeticDecoder &dec, std::uint8_t *item) override {
        // The encoder switches sequence at most once per time.
        for (int switches = 0;; ++switches) {
            if (switches > 1) throw LazError("the GPS times switch sequence twice for one point: the chunk is damaged");
            if (lastDiff_[last_] == 0) {
                const std::uint32_t sym = dec.decode_symbol(m_.afterZero);
                if (sym == 1) {
                    lastDiff_[last_] = m_.difference.decode(dec, 0, 0);
                    add(lastDiff_[last_]);
                    extremes_[last_] = 0;
                } else if (sym == 2) {
                    start_sequence(dec);
                } else if (sym > 2) {
                    last_ = (last_ + sym - 2) & 3;
                    continue;
                }
            } else {
                const std::uint32_t multi = dec.decode_symbol(m_.multiplier);
                if (multi == 1) {
                    add(m_.difference.decode(dec, lastDiff_[last_], 1));
                    extremes_[last_] = 0;
                } else if (multi < unchanged) {
                    add(other_multiple(dec, multi));
                } else if (multi == code_full) {
                    start_sequence(dec);
                } else if (multi > code_full) {
                    last_ = (last_ + multi - code_full) & 3;
                    continue;
                }
            }
            break;
        }
        tessvane::store<std::uint64_t>(item, time_[last_]);
    }

private:
    std::int32_t other_multiple(ArithmeticDecoder &dec, std::uint32_t multi) {
        const std::int32_t last = lastDiff_[last_];
        if (multi == 0) {
            const std::int32_t diff = m_.difference.decode(dec, 0, 7);
            count_extreme(diff);
            return diff;
        }
        if (multi < multi_max) {
            const auto m = static_cast<std::int32_t>(multi);
            return m_.difference.decode(dec, wrap_mul(m, last), multi < 10 ? 2 : 3);
        }
        if (multi == multi_max) {
            const std::int32_t diff =
                m_.difference.decode(dec, wrap_mul(static_cast<std::int32_t>(multi_max), last), 4);
            count_extreme(diff);
            return diff;
        }
        const std::int32_t negative = static_cast<std::int32_t>(multi_max) - static_cast<std::int32_t>(multi);
        if (negative > multi_min) return m_.difference.decode(dec, wrap_mul(negative, last), 5);
        const std::int32_t diff = m_.difference.decode(dec, wrap_mul(multi_min, last), 6);
        count_extreme(diff);
        return diff;
    }

    // A time too far from every sequence starts a new one, replacing the
    // oldest: its high half coded from the current one's, its low half raw.
    void start_sequence(ArithmeticDecoder &dec) {
        const auto highPrediction = static_cast<std::int32_t>(static_cast<std::uint32_t>(time_[last_] >> 32));
        const auto high = static_cast<std::uint32_t>(m_.difference.decode(dec, highPrediction, 8));
        next_ = (next_ + 1) & 3;
        time_[next_] = (std::uint64_t{high} << 32) | dec.read_int();
        last_ = next_;
        lastDiff_[last_] = 0;
        extremes_[last_] = 0;
    }

    void add(std::int32_t diff) { time_[last_] += static_cast<std::uint64_t>(static_cast<std::int64_t>(diff)); }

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
    items::GpsTime11V2Models<IntegerDecoder> m_;
};

// Colours: a mask of the bytes that changed; the low and high bytes of red
// coded from the last red, green and blue from the last green and blue
// shifted by how much red moved. A mask without bit 6 means grey.
class Rgb12V2 final : public ItemDecoder {
public:
    void prime(const std::uint8_t *first) override {
        for (int c = 0; c < 3; ++c) last_[c] = tessvane::load<std::uint16_t>(first + 2 * c);
    }

    void decode(ArithmeticDecoder &dec, std::uint8_t *item) override {
        const std::uint32_t used = dec.decode_symbol(m_.used);
        int lo[3];
        int hi[3];
        for (int c = 0; c < 3; ++c) {
            lo[c] = last_[c] & 0xFF;
            hi[c] = last_[c] >> 8;
        }
        int red[2] = {lo[0], hi[0]};
        if (used & 1) red[0] = fold_byte(static_cast<int>(dec.decode_symbol(m_.bytes[0])) + lo[0]);
        if (used & 2) red[1] = fold_byte(static_cast<int>(dec.decode_symbol(m_.bytes[1])) + hi[0]);
        std::uint16_t next[3];
        next[0] = static_cast<std::uint16_t>(red[0] | (red[1] << 8));
        if (used & 64) {
            int green[2] = {lo[1], hi[1]};
            int blue[2] = {lo[2], hi[2]};
            // Low bytes: green then blue; high bytes likewise.
            const int last[2][3] = {{lo[0], lo[1], lo[2]}, {hi[0], hi[1], hi[2]}};
            for (int half = 0; half < 2; ++half) {
                int diff = red[half] - last[half][0];
                if (used & (4u << half))
                    green[half] = fold_byte(static_cast<int>(dec.decode_symbol(m_.bytes[2 + half])) +
                                            clamp_byte(diff + last[half][1]));
                if (used & (16u << half)) {
                    diff = (diff + (green[half] - last[half][1])) / 2;
                    blue[half] = fold_byte(static_cast<int>(dec.decode_symbol(m_.bytes[4 + half])) +
                                           clamp_byte(diff + last[half][2]));
                }
            }
            next[1] = static_cast<std::uint16_t>(green[0] | (green[1] << 8));
            next[2] = static_cast<std::uint16_t>(blue[0] | (blue[1] << 8));
        } else {
            next[1] = next[0];
            next[2] = next[0];
        }
        for (int c = 0; c < 3; ++c) {
            last_[c] = next[c];
            tessvane::store<std::uint16_t>(item + 2 * c, next[c]);
        }
    }

private:
    std::uint16_t last_[3] = {0, 0, 0};
    items::Rgb12V2Models m_;
};

// Extra bytes: each byte's difference from the last record's, modulo 256,
// in a model of its own.
class ByteV2 final : public ItemDecoder {
public:
    explicit ByteV2(std::uint16_t size) : last_(size), m_(size) {}

    void prime(const std::uint8_t *first) override { std::memcpy(last_.data(), first, last_.size()); }

    void decode(ArithmeticDecoder &dec, std::uint8_t *item) override {
        for (std::size_t i = 0; i < last_.size(); ++i)
            last_[i] = fold_byte(last_[i] + static_cast<int>(dec.decode_symbol(m_.bytes[i])));
        std::memcpy(item, last_.data(), last_.size());
    }

private:
    std::vector<std::uint8_t> last_;
    items::ByteV2Models m_;
};

}  // namespace

std::unique_ptr<ItemDecoder> make_item_decoder_v2(const LazItem &item) {
    switch (item.type) {
    case ItemType::Point10: return std::make_unique<Point10V2>();
    case ItemType::GpsTime11: return std::make_unique<GpsTime11V2>();
    case ItemType::Rgb12: return std::make_unique<Rgb12V2>();
    case ItemType::Byte: return std::make_unique<ByteV2>(item.size);
    // lazrs writes the wave packet labelled version 2, coded as version 1.
    case ItemType::WavePacket13: return make_item_decoder_v1(item);
    default: return nullptr;
    }
}

}  // namespace tessvane::laz
