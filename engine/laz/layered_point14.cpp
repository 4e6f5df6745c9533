#include "laz/layered_point14.h"

#include "laz/integer_decoder.h"
#include "laz/item_common.h"
#include "base/le_bytes.h"
#include "laz/laz_error.h"
#include "laz/layered_models.h"

#include <string>
#include <vector>

namespace tessvane::laz::layered {

const std::array<const char *, point14LayerCount> point14_layer_names = {
    "channel, returns and XY", "Z", "classification", "flags", "intensity",
    "scan angle", "user data", "point source", "GPS time"};

Point14 Point14::unpack(const std::uint8_t *record) {
    Point14 p;
    p.x = tessvane::load<std::int32_t>(record + 0);
    p.y = tessvane::load<std::int32_t>(record + 4);
    p.z = tessvane::load<std::int32_t>(record + 8);
    p.intensity = tessvane::load<std::uint16_t>(record + 12);
    p.returnNumber = record[14] & 0x0F;
    p.returnCount = record[14] >> 4;
    p.classFlags = record[15] & 0x0F;
    p.channel = (record[15] >> 4) & 0x03;
    p.scanDirection = (record[15] >> 6) & 0x01;
    p.edge = record[15] >> 7;
    p.classification = record[16];
    p.userData = record[17];
    p.scanAngle = tessvane::load<std::int16_t>(record + 18);
    p.pointSource = tessvane::load<std::uint16_t>(record + 20);
    p.gpsTime = tessvane::load<std::uint64_t>(record + 22);
    return p;
}

void Point14::pack(std::uint8_t *record) const {
    tessvane::store(record + 0, x);
    tessvane::store(record + 4, y);
    tessvane::store(record + 8, z);
    tessvane::store(record + 12, intensity);
    record[14] = static_cast<std::uint8_t>(returnNumber | (returnCount << 4));
    record[15] = static_cast<std::uint8_t>(classFlags | (channel << 4) | (scanDirection << 6) | (edge << 7));
    record[16] = classification;
    record[17] = userData;
    tessvane::store(record + 18, scanAngle);
    tessvane::store(record + 20, pointSource);
    tessvane::store(record + 22, gpsTime);
}

Point14Decoder::Point14Decoder(const std::uint8_t *first, std::span<Layer, point14LayerCount> layers,
                               unsigned version)
    : layers_(layers), tellEveryPoint_(version >= 4) {
    const Point14 p = Point14::unpack(first);
    firstChannel_ = current_ = p.channel;
    start_channel(current_, p);
}

Point14Decoder::~Point14Decoder() = default;

Point14Channel<IntegerDecoder> &Point14Decoder::start_channel(unsigned channel, const Point14 &from) {
    channels_[channel] = std::make_unique<Point14Channel<IntegerDecoder>>(from);
    return *channels_[channel];
}

unsigned Point14Decoder::decode(std::uint8_t *record) {
    ArithmeticDecoder &xy = layers_[xyLayer].decoder();
    Point14Channel<IntegerDecoder> *c = channels_[current_].get();

    // What changed, in the context of the last point's kind of return
    // (first, last, both or neither) and whether its time changed.
    const Point14 &before = c->last;
    const unsigned lastKind = (before.returnNumber == 1 ? 1u : 0u) +
                              (before.returnNumber >= before.returnCount ? 2u : 0u) +
                              (before.timeChanged ? 4u : 0u);
    const std::uint32_t changed = xy.decode_symbol(c->changes[lastKind]);
    lastChanges_ = changed;

    unsigned told = 0;
    if (changed & (1u << 6)) {
        const unsigned channel = (current_ + xy.decode_symbol(c->channelStep) + 1) % 4;
        if (!channels_[channel]) start_channel(channel, c->last);
        current_ = channel;
        c = channels_[channel].get();
        c->last.channel = static_cast<std::uint8_t>(channel);
        told = channel;
    }
    const bool sourceChanged = (changed & (1u << 5)) != 0;
    const bool timeChanged = (changed & (1u << 4)) != 0;
    const bool angleChanged = (changed & (1u << 3)) != 0;

    Point14 &p = c->last;

    unsigned n = p.returnCount;
    if (changed & (1u << 2)) n = xy.decode_symbol(c->returnCounts[n]);
    unsigned r = p.returnNumber;
    switch (changed & 3u) {
    case 0: break;
    case 1: r = (r + 1) % 16; break;
    case 2: r = (r + 15) % 16; break;
    default:
        if (timeChanged)
            r = xy.decode_symbol(c->returnNumbers[r]);
        else
            r = (r + xy.decode_symbol(c->returnJump) + 2) % 16;
        break;
    }
    p.returnCount = static_cast<std::uint8_t>(n);
    p.returnNumber = static_cast<std::uint8_t>(r);

    const unsigned single = n == 1 ? 1u : 0u;
    // This point's kind of return: first 2, last 1, both 3.
    const unsigned kind = (r == 1 ? 2u : 0u) + (r >= n ? 1u : 0u);
    const unsigned slot = (return_class(n, r) << 1) | (timeChanged ? 1u : 0u);

    const std::int32_t dx = c->dx.decode(xy, c->dxMedian[slot].get(), single);
    p.x = items::wrap_add(p.x, dx);
    c->dxMedian[slot].add(dx);
    const std::uint32_t kx = c->dx.k();
    const std::int32_t dy = c->dy.decode(xy, c->dyMedian[slot].get(), single + (kx < 20 ? kx & ~1u : 20));
    p.y = items::wrap_add(p.y, dy);
    c->dyMedian[slot].add(dy);

    if (layers_[zLayer].present()) {
        const std::uint32_t kz = (c->dx.k() + c->dy.k()) / 2;
        const unsigned depth = return_depth(n, r);
        p.z = c->z.decode(layers_[zLayer].decoder(), c->lastZ[depth], single + (kz < 18 ? kz & ~1u : 18));
        c->lastZ[depth] = p.z;
    }

    if (layers_[classificationLayer].present()) {
        const unsigned ctx = ((p.classification & 0x1Fu) << 1) + (kind == 3 ? 1u : 0u);
        p.classification = static_cast<std::uint8_t>(
            layers_[classificationLayer].decoder().decode_symbol(c->classes[ctx]));
    }

    if (layers_[flagsLayer].present()) {
        const unsigned ctx = (unsigned{p.edge} << 5) | (unsigned{p.scanDirection} << 4) | p.classFlags;
        const std::uint32_t f = layers_[flagsLayer].decoder().decode_symbol(c->flags[ctx]);
        p.edge = static_cast<std::uint8_t>((f >> 5) & 1u);
        p.scanDirection = static_cast<std::uint8_t>((f >> 4) & 1u);
        p.classFlags = static_cast<std::uint8_t>(f & 0x0Fu);
    }

    if (layers_[intensityLayer].present()) {
        const unsigned ctx = (kind << 1) | (timeChanged ? 1u : 0u);
        p.intensity = static_cast<std::uint16_t>(
            c->intensity.decode(layers_[intensityLayer].decoder(), c->lastIntensity[ctx], kind));
        c->lastIntensity[ctx] = p.intensity;
    }

    if (angleChanged && layers_[scanAngleLayer].present())
        p.scanAngle = static_cast<std::int16_t>(static_cast<std::uint16_t>(
            c->scanAngle.decode(layers_[scanAngleLayer].decoder(), p.scanAngle, timeChanged ? 1u : 0u)));

    if (layers_[userDataLayer].present())
        p.userData = static_cast<std::uint8_t>(
            layers_[userDataLayer].decoder().decode_symbol(c->userData[p.userData / 4u]));

    if (sourceChanged && layers_[pointSourceLayer].present())
        p.pointSource = static_cast<std::uint16_t>(
            c->pointSource.decode(layers_[pointSourceLayer].decoder(), p.pointSource));

    if (timeChanged && layers_[gpsTimeLayer].present()) {
        decode_time(*c);
        p.gpsTime = c->times[c->timeLast];
    }

    p.pack(record);
    p.timeChanged = timeChanged;
    return tellEveryPoint_ ? current_ : told;
}

void Point14Decoder::decode_time(Point14Channel<IntegerDecoder> &c) {
    ArithmeticDecoder &dec = layers_[gpsTimeLayer].decoder();
    auto add = [&c](std::int32_t diff) {
        c.times[c.timeLast] += static_cast<std::uint64_t>(static_cast<std::int64_t>(diff));
    };
    // A new sequence: the high half predicted from the current one's, the
    // low half raw.
    auto full = [&] {
        c.timeNext = (c.timeNext + 1) & 3u;
        const auto high = static_cast<std::uint32_t>(
            c.time.decode(dec, static_cast<std::int32_t>(c.times[c.timeLast] >> 32), 8));
        c.times[c.timeNext] = (std::uint64_t{high} << 32) | dec.read_int();
        c.timeLast = c.timeNext;
        c.timeDiffs[c.timeLast] = 0;
        c.timeOutliers[c.timeLast] = 0;
    };
    // A difference far from the last one replaces it after four in a row.
    auto outlier = [&c](std::int32_t diff) {
        if (++c.timeOutliers[c.timeLast] > 3) {
            c.timeDiffs[c.timeLast] = diff;
            c.timeOutliers[c.timeLast] = 0;
        }
    };

    // An encoder switches sequence at most once before coding the time; a
    // stream that keeps switching is damaged.
    for (int round = 0; round < 4; ++round) {
        const std::int32_t lastDiff = c.timeDiffs[c.timeLast];
        if (lastDiff == 0) {
            const std::uint32_t code = dec.decode_symbol(c.timeAfterZero);
            if (code == 0) {
                const std::int32_t diff = c.time.decode(dec, 0, 0);
                c.timeDiffs[c.timeLast] = diff;
                add(diff);
                c.timeOutliers[c.timeLast] = 0;
                return;
            }
            if (code == 1) {
                full();
                return;
            }
            c.timeLast = (c.timeLast + code - 1) & 3u;
            continue;
        }

        const std::uint32_t code = dec.decode_symbol(c.timeMulti);
        if (code == 1) {
            add(c.time.decode(dec, lastDiff, 1));
            c.timeOutliers[c.timeLast] = 0;
            return;
        }
        if (code < time_code_full) {
            std::int32_t diff;
            if (code == 0) {
                diff = c.time.decode(dec, 0, 7);
                outlier(diff);
            } else if (code < static_cast<std::uint32_t>(time_multi_max)) {
                const auto multi = static_cast<std::int32_t>(code);
                diff = c.time.decode(dec, items::wrap_mul(multi, lastDiff), code < 10 ? 2 : 3);
            } else if (code == static_cast<std::uint32_t>(time_multi_max)) {
                diff = c.time.decode(dec, items::wrap_mul(time_multi_max, lastDiff), 4);
                outlier(diff);
            } else {
                const std::int32_t multi = time_multi_max - static_cast<std::int32_t>(code);
                if (multi > time_multi_min) {
                    diff = c.time.decode(dec, items::wrap_mul(multi, lastDiff), 5);
                } else {
                    diff = c.time.decode(dec, items::wrap_mul(time_multi_min, lastDiff), 6);
                    outlier(diff);
                }
            }
            add(diff);
            return;
        }
        if (code == time_code_full) {
            full();
            return;
        }
        c.timeLast = (c.timeLast + code - time_code_full) & 3u;
    }
    throw LazError("the GPS time layer switches time sequences over and over: the chunk is damaged");
}

}  // namespace tessvane::laz::layered
