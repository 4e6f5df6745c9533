#include "laz/layered_items14.h"

#include "laz/integer_decoder.h"
#include "laz/item_common.h"
#include "base/le_bytes.h"
#include "laz/laz_error.h"
#include "laz/layered_models.h"

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace tessvane::laz::layered {

namespace {

int low_byte(std::uint16_t v) { return v & 0xFF; }
int high_byte(std::uint16_t v) { return v >> 8; }
std::uint16_t join(int low, int high) { return static_cast<std::uint16_t>(low | (high << 8)); }

// Red, green, blue and near infrared, as stored (the last one unused by RGB14).
using Colour = std::array<std::uint16_t, 4>;

// Green and blue are predicted from how red (and green) moved.
void decode_rgb(ArithmeticDecoder &dec, Rgb14Models &m, const Colour &last, Colour &out) {
    const std::uint32_t used = dec.decode_symbol(m.used);
    auto next = [&](unsigned byte, int prediction) {
        return static_cast<int>(items::fold_byte(static_cast<int>(dec.decode_symbol(m.bytes[byte])) + prediction));
    };
    const int redLow = (used & 1u) ? next(0, low_byte(last[0])) : low_byte(last[0]);
    const int redHigh = (used & 2u) ? next(1, high_byte(last[0])) : high_byte(last[0]);
    out[0] = join(redLow, redHigh);
    if (!(used & (1u << 6))) {
        out[1] = out[2] = out[0];
        return;
    }
    // Low bytes first, then high bytes: the order of the stream.
    int moved = redLow - low_byte(last[0]);
    int greenLow = low_byte(last[1]);
    int blueLow = low_byte(last[2]);
    if (used & 4u) greenLow = next(2, items::clamp_byte(moved + low_byte(last[1])));
    if (used & 16u) {
        moved = (moved + greenLow - low_byte(last[1])) / 2;
        blueLow = next(4, items::clamp_byte(moved + low_byte(last[2])));
    }
    moved = redHigh - high_byte(last[0]);
    int greenHigh = high_byte(last[1]);
    int blueHigh = high_byte(last[2]);
    if (used & 8u) greenHigh = next(3, items::clamp_byte(moved + high_byte(last[1])));
    if (used & 32u) {
        moved = (moved + greenHigh - high_byte(last[1])) / 2;
        blueHigh = next(5, items::clamp_byte(moved + high_byte(last[2])));
    }
    out[1] = join(greenLow, greenHigh);
    out[2] = join(blueLow, blueHigh);
}

std::uint16_t decode_nir(ArithmeticDecoder &dec, Nir14Models &m, std::uint16_t last) {
    const std::uint32_t used = dec.decode_symbol(m.used);
    int low = low_byte(last);
    int high = high_byte(last);
    if (used & 1u) low = items::fold_byte(static_cast<int>(dec.decode_symbol(m.low)) + low);
    if (used & 2u) high = items::fold_byte(static_cast<int>(dec.decode_symbol(m.high)) + high);
    return join(low, high);
}

// RGB14 (three colours, one layer) and RGBNIR14 (four, the near infrared in
// a second layer).
class Colour14Decoder final : public Item14Decoder {
public:
    Colour14Decoder(const std::uint8_t *first, unsigned channel, std::span<Layer> layers, bool nir, bool v4)
        : follower_(channel, v4), rgbLayer_(layers[0]), nirLayer_(nir ? &layers[1] : nullptr) {
        for (std::size_t i = 0; i < (nir ? 4u : 3u); ++i) lasts_[channel][i] = tessvane::load<std::uint16_t>(first + 2 * i);
        start_models(channel);
    }

    void decode(std::uint8_t *item, unsigned channel) override {
        const ChannelFollower::Step step = follower_.follow(channel);
        if (step.started) {
            lasts_[step.models] = lasts_[step.from];
            start_models(step.models);
        }
        Colour &last = lasts_[step.last];
        Colour out = last;
        if (rgbLayer_.present()) {
            decode_rgb(rgbLayer_.decoder(), *rgb_[step.models], last, out);
            for (int i = 0; i < 3; ++i) last[i] = out[i];
        }
        if (nirLayer_ != nullptr) {
            if (nirLayer_->present()) last[3] = out[3] = decode_nir(nirLayer_->decoder(), *nir_[step.models], last[3]);
            tessvane::store(item + 6, out[3]);
        }
        for (std::size_t i = 0; i < 3; ++i) tessvane::store(item + 2 * i, out[i]);
    }

private:
    void start_models(unsigned channel) {
        if (rgbLayer_.present()) rgb_[channel] = std::make_unique<Rgb14Models>();
        if (nirLayer_ != nullptr && nirLayer_->present()) nir_[channel] = std::make_unique<Nir14Models>();
    }

    ChannelFollower follower_;
    Layer &rgbLayer_;
    Layer *nirLayer_;
    std::array<Colour, 4> lasts_{};
    std::array<std::unique_ptr<Rgb14Models>, 4> rgb_;
    std::array<std::unique_ptr<Nir14Models>, 4> nir_;
};

// WAVEPACKET14: descriptor index (byte 0), offset of the samples (u64 at
// 1), their size in bytes (u32 at 9), return point (f32 at 13) and the
// direction x, y, z (f32 at 17, 21, 25), the floats coded as integers.
constexpr std::size_t wave_size = 29;
using WavePacket = std::array<std::uint8_t, wave_size>;
using WaveModels = Wave14Models<IntegerDecoder>;

class Wave14Decoder final : public Item14Decoder {
public:
    Wave14Decoder(const std::uint8_t *first, unsigned channel, Layer &layer, bool v4)
        : follower_(channel, v4), layer_(layer) {
        std::memcpy(lasts_[channel].data(), first, wave_size);
        if (layer_.present()) models_[channel] = std::make_unique<WaveModels>();
    }

    void decode(std::uint8_t *item, unsigned channel) override {
        const ChannelFollower::Step step = follower_.follow(channel);
        if (step.started) {
            lasts_[step.models] = lasts_[step.from];
            if (layer_.present()) models_[step.models] = std::make_unique<WaveModels>();
        }
        WavePacket &last = lasts_[step.last];
        if (layer_.present()) {
            ArithmeticDecoder &dec = layer_.decoder();
            WaveModels &m = *models_[step.models];
            item[0] = static_cast<std::uint8_t>(dec.decode_symbol(m.index));

            const auto lastOffset = tessvane::load<std::uint64_t>(last.data() + 1);
            const auto lastSize = tessvane::load<std::uint32_t>(last.data() + 9);
            m.lastOffsetKind = dec.decode_symbol(m.offsetKind[m.lastOffsetKind]);
            std::uint64_t offset;
            switch (m.lastOffsetKind) {
            case 0: offset = lastOffset; break;                // same samples
            case 1: offset = lastOffset + lastSize; break;     // the samples right after
            case 2:                                            // a 32-bit step
                m.lastOffsetDiff = m.offsetDiff.decode(dec, m.lastOffsetDiff);
                offset = lastOffset + static_cast<std::uint64_t>(static_cast<std::int64_t>(m.lastOffsetDiff));
                break;
            default: offset = dec.read_int64(); break;
            }
            tessvane::store(item + 1, offset);
            tessvane::store(item + 9, m.size.decode(dec, static_cast<std::int32_t>(lastSize)));
            tessvane::store(item + 13, m.returnPoint.decode(dec, tessvane::load<std::int32_t>(last.data() + 13)));
            for (unsigned axis = 0; axis < 3; ++axis) {
                const std::size_t at = 17 + 4 * axis;
                tessvane::store(item + at, m.direction.decode(dec, tessvane::load<std::int32_t>(last.data() + at), axis));
            }
            std::memcpy(last.data(), item, wave_size);
        } else {
            std::memcpy(item, last.data(), wave_size);
        }
    }

private:
    ChannelFollower follower_;
    Layer &layer_;
    std::array<WavePacket, 4> lasts_{};
    std::array<std::unique_ptr<WaveModels>, 4> models_;
};

// BYTE14: each extra byte in its own layer, as a difference from the
// channel's last value of that byte.
class Bytes14Decoder final : public Item14Decoder {
public:
    Bytes14Decoder(const std::uint8_t *first, unsigned channel, std::span<Layer> layers, bool v4)
        : follower_(channel, v4), layers_(layers) {
        lasts_[channel].assign(first, first + layers.size());
        models_[channel].start(layers.size());
    }

    void decode(std::uint8_t *item, unsigned channel) override {
        const ChannelFollower::Step step = follower_.follow(channel);
        if (step.started) {
            lasts_[step.models] = lasts_[step.from];
            models_[step.models].start(layers_.size());
        }
        std::vector<std::uint8_t> &last = lasts_[step.last];
        Byte14Models &models = models_[step.models];
        for (std::size_t i = 0; i < layers_.size(); ++i) {
            if (layers_[i].present()) {
                const std::uint32_t diff = layers_[i].decoder().decode_symbol(models[i]);
                last[i] = items::fold_byte(static_cast<int>(last[i] + diff));
            }
            item[i] = last[i];
        }
    }

private:
    ChannelFollower follower_;
    std::span<Layer> layers_;
    std::array<std::vector<std::uint8_t>, 4> lasts_;
    std::array<Byte14Models, 4> models_;
};

}  // namespace

std::size_t item14_layer_count(const LazItem &item) {
    switch (item.type) {
    case ItemType::Rgb14: return 1;
    case ItemType::RgbNir14: return 2;
    case ItemType::WavePacket14: return 1;
    case ItemType::Byte14: return item.size;
    default: return 0;
    }
}

std::unique_ptr<Item14Decoder> make_item14_decoder(const LazItem &item, const std::uint8_t *first,
                                                   unsigned firstChannel, std::span<Layer> layers) {
    const bool v4 = item.version >= 4;
    const std::size_t expected = item14_layer_count(item);
    if (expected == 0 || layers.size() != expected)
        throw LazError("a layered chunk cannot hold a " + item_type_name(static_cast<std::uint16_t>(item.type)) +
                       " item after its POINT14");
    switch (item.type) {
    case ItemType::Rgb14:
    case ItemType::RgbNir14:
        return std::make_unique<Colour14Decoder>(first, firstChannel, layers, item.type == ItemType::RgbNir14, v4);
    case ItemType::WavePacket14: return std::make_unique<Wave14Decoder>(first, firstChannel, layers[0], v4);
    default: return std::make_unique<Bytes14Decoder>(first, firstChannel, layers, v4);
    }
}

}  // namespace tessvane::laz::layered
