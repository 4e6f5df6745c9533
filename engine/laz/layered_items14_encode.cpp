// RGB14, RGBNIR14, WAVEPACKET14 and BYTE14 in layers, the writing side:
// the mirrors of the decoders in layered_items14.cpp, each following the
// channel the POINT14 encoder announces, as those decoders do.
#include "laz/layered_encode.h"

#include "laz/integer_encoder.h"
#include "laz/item_common.h"
#include "base/le_bytes.h"
#include "laz/layered_layer.h"
#include "laz/laz_error.h"
#include "laz/layered_models.h"

#include <cstring>
#include <string>

namespace tessvane::laz::layered {

namespace {

int low_byte(std::uint16_t v) { return v & 0xFF; }
int high_byte(std::uint16_t v) { return v >> 8; }
std::uint32_t folded(int difference) { return items::fold_byte(difference); }

// Red, green, blue and near infrared (unused by RGB14).
using Colour = std::array<std::uint16_t, 4>;

// Codes red, green and blue; returns the mask, 0 when the colour is a grey
// that did not change (the layer is then not needed for this point).
std::uint32_t encode_rgb(ArithmeticEncoder &enc, Rgb14Models &m, const Colour &last, const Colour &now) {
    std::uint32_t used = 0;
    for (unsigned i = 0; i < 3; ++i) {
        if (low_byte(last[i]) != low_byte(now[i])) used |= 1u << (2 * i);
        if (high_byte(last[i]) != high_byte(now[i])) used |= 2u << (2 * i);
    }
    if (now[1] != now[0] || now[2] != now[0]) used |= 1u << 6;  // not a grey
    enc.encode_symbol(m.used, used);

    int lowMoved = 0;
    int highMoved = 0;
    if (used & 1u) {
        lowMoved = low_byte(now[0]) - low_byte(last[0]);
        enc.encode_symbol(m.bytes[0], folded(lowMoved));
    }
    if (used & 2u) {
        highMoved = high_byte(now[0]) - high_byte(last[0]);
        enc.encode_symbol(m.bytes[1], folded(highMoved));
    }
    if (!(used & (1u << 6))) return used;
    // Green from how red moved, blue from how red and green moved; the low
    // bytes before the high ones.
    if (used & 4u)
        enc.encode_symbol(m.bytes[2], folded(low_byte(now[1]) - items::clamp_byte(lowMoved + low_byte(last[1]))));
    if (used & 16u) {
        lowMoved = (lowMoved + low_byte(now[1]) - low_byte(last[1])) / 2;
        enc.encode_symbol(m.bytes[4], folded(low_byte(now[2]) - items::clamp_byte(lowMoved + low_byte(last[2]))));
    }
    if (used & 8u)
        enc.encode_symbol(m.bytes[3], folded(high_byte(now[1]) - items::clamp_byte(highMoved + high_byte(last[1]))));
    if (used & 32u) {
        highMoved = (highMoved + high_byte(now[1]) - high_byte(last[1])) / 2;
        enc.encode_symbol(m.bytes[5], folded(high_byte(now[2]) - items::clamp_byte(highMoved + high_byte(last[2]))));
    }
    return used;
}

// Codes the near infrared; returns its mask (0: unchanged).
std::uint32_t encode_nir(ArithmeticEncoder &enc, Nir14Models &m, std::uint16_t last, std::uint16_t now) {
    const std::uint32_t used =
        (low_byte(last) != low_byte(now) ? 1u : 0u) | (high_byte(last) != high_byte(now) ? 2u : 0u);
    enc.encode_symbol(m.used, used);
    if (used & 1u) enc.encode_symbol(m.low, folded(low_byte(now) - low_byte(last)));
    if (used & 2u) enc.encode_symbol(m.high, folded(high_byte(now) - high_byte(last)));
    return used;
}

class Colour14Encoder final : public Item14Encoder {
public:
    Colour14Encoder(const std::uint8_t *first, unsigned channel, std::span<OutLayer> layers, bool nir, bool v4)
        : follower_(channel, v4), rgbLayer_(layers[0]), nirLayer_(nir ? &layers[1] : nullptr),
          components_(nir ? 4u : 3u) {
        lasts_[channel] = load(first);
        start_models(channel);
    }

    void encode(const std::uint8_t *item, unsigned channel) override {
        const ChannelFollower::Step step = follower_.follow(channel);
        if (step.started) {
            lasts_[step.models] = lasts_[step.from];
            start_models(step.models);
        }
        Colour &last = lasts_[step.last];
        const Colour now = load(item);
        rgbLayer_.changed_if(encode_rgb(rgbLayer_.encoder(), *rgb_[step.models], last, now) != 0);
        if (nirLayer_ != nullptr)
            nirLayer_->changed_if(encode_nir(nirLayer_->encoder(), *nir_[step.models], last[3], now[3]) != 0);
        last = now;
    }

private:
    Colour load(const std::uint8_t *item) const {
        Colour c{};
        for (std::size_t i = 0; i < components_; ++i) c[i] = tessvane::load<std::uint16_t>(item + 2 * i);
        return c;
    }

    void start_models(unsigned channel) {
        rgb_[channel] = std::make_unique<Rgb14Models>();
        if (nirLayer_ != nullptr) nir_[channel] = std::make_unique<Nir14Models>();
    }

    ChannelFollower follower_;
    OutLayer &rgbLayer_;
    OutLayer *nirLayer_;
    std::size_t components_;
    std::array<Colour, 4> lasts_{};
    std::array<std::unique_ptr<Rgb14Models>, 4> rgb_;
    std::array<std::unique_ptr<Nir14Models>, 4> nir_;
};

// WAVEPACKET14: descriptor index (byte 0), offset of the samples (u64 at
// 1), their size (u32 at 9), return point (f32 at 13), direction (f32 at
// 17, 21, 25), the floats coded through their bits.
constexpr std::size_t wave_size = 29;
using WavePacket = std::array<std::uint8_t, wave_size>;
using WaveModels = Wave14Models<IntegerEncoder>;

class Wave14Encoder final : public Item14Encoder {
public:
    Wave14Encoder(const std::uint8_t *first, unsigned channel, OutLayer &layer, bool v4)
        : follower_(channel, v4), layer_(layer) {
        std::memcpy(lasts_[channel].data(), first, wave_size);
        models_[channel] = std::make_unique<WaveModels>();
    }

    void encode(const std::uint8_t *item, unsigned channel) override {
        const ChannelFollower::Step step = follower_.follow(channel);
        if (step.started) {
            lasts_[step.models] = lasts_[step.from];
            models_[step.models] = std::make_unique<WaveModels>();
        }
        WavePacket &last = lasts_[step.last];
        WaveModels &m = *models_[step.models];
        ArithmeticEncoder &enc = layer_.encoder();
        layer_.changed_if(std::memcmp(item, last.data(), wave_size) != 0);

        enc.encode_symbol(m.index, item[0]);
        const auto lastOffset = tessvane::load<std::uint64_t>(last.data() + 1);
        const auto offset = tessvane::load<std::uint64_t>(item + 1);
        const auto lastSize = tessvane::load<std::uint32_t>(last.data() + 9);
        const auto step64 = static_cast<std::int64_t>(offset - lastOffset);
        const auto step32 = static_cast<std::int32_t>(step64);
        // 0 the same samples, 1 the samples right after, 2 a 32-bit step,
        // 3 the offset itself.
        std::uint32_t kind = 3;
        if (step64 == step32) kind = step32 == 0 ? 0 : step32 == static_cast<std::int32_t>(lastSize) ? 1 : 2;
        enc.encode_symbol(m.offsetKind[m.lastOffsetKind], kind);
        m.lastOffsetKind = kind;
        if (kind == 2) {
            m.offsetDiff.encode(enc, m.lastOffsetDiff, step32);
            m.lastOffsetDiff = step32;
        } else if (kind == 3) {
            enc.write_int64(offset);
        }
        m.size.encode(enc, static_cast<std::int32_t>(lastSize), tessvane::load<std::int32_t>(item + 9));
        m.returnPoint.encode(enc, tessvane::load<std::int32_t>(last.data() + 13), tessvane::load<std::int32_t>(item + 13));
        for (unsigned axis = 0; axis < 3; ++axis) {
            const std::size_t at = 17 + 4 * axis;
            m.direction.encode(enc, tessvane::load<std::int32_t>(last.data() + at), tessvane::load<std::int32_t>(item + at),
                                 axis);
        }
        std::memcpy(last.data(), item, wave_size);
    }

private:
    ChannelFollower follower_;
    OutLayer &layer_;
    std::array<WavePacket, 4> lasts_{};
    std::array<std::unique_ptr<WaveModels>, 4> models_;
};

// BYTE14: each extra byte in its own layer, as a difference from the
// channel's last value of that byte.
class Bytes14Encoder final : public Item14Encoder {
public:
    Bytes14Encoder(const std::uint8_t *first, unsigned channel, std::span<OutLayer> layers, bool v4)
        : follower_(channel, v4), layers_(layers) {
        lasts_[channel].assign(first, first + layers.size());
        models_[channel].start(layers.size());
    }

    void encode(const std::uint8_t *item, unsigned channel) override {
        const ChannelFollower::Step step = follower_.follow(channel);
        if (step.started) {
            lasts_[step.models] = lasts_[step.from];
            models_[step.models].start(layers_.size());
        }
        std::vector<std::uint8_t> &last = lasts_[step.last];
        Byte14Models &models = models_[step.models];
        for (std::size_t i = 0; i < layers_.size(); ++i) {
            const int diff = int{item[i]} - int{last[i]};
            layers_[i].encoder().encode_symbol(models[i], folded(diff));
            layers_[i].changed_if(diff != 0);
            last[i] = item[i];
        }
    }

private:
    ChannelFollower follower_;
    std::span<OutLayer> layers_;
    std::array<std::vector<std::uint8_t>, 4> lasts_;
    std::array<Byte14Models, 4> models_;
};

}  // namespace

std::size_t item14_out_layers(const LazItem &item) {
    switch (item.type) {
    case ItemType::Rgb14: return 1;
    case ItemType::RgbNir14: return 2;
    case ItemType::WavePacket14: return 1;
    case ItemType::Byte14: return item.size;
    default: return 0;
    }
}

std::unique_ptr<Item14Encoder> make_item14_encoder(const LazItem &item, const std::uint8_t *first,
                                                   unsigned firstChannel, std::span<OutLayer> layers) {
    const bool v4 = item.version >= 4;
    const std::size_t expected = item14_out_layers(item);
    if (expected == 0 || layers.size() != expected)
        throw LazError("a layered chunk cannot hold a " + item_type_name(static_cast<std::uint16_t>(item.type)) +
                       " item after its POINT14");
    switch (item.type) {
    case ItemType::Rgb14:
    case ItemType::RgbNir14:
        return std::make_unique<Colour14Encoder>(first, firstChannel, layers, item.type == ItemType::RgbNir14, v4);
    case ItemType::WavePacket14: return std::make_unique<Wave14Encoder>(first, firstChannel, layers[0], v4);
    default: return std::make_unique<Bytes14Encoder>(first, firstChannel, layers, v4);
    }
}

}  // namespace tessvane::laz::layered
