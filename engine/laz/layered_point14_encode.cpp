// POINT14 in layers, the writing side: every symbol the decoder in
// layered_point14.cpp reads, with the same models, in the same order.
#include "laz/layered_encode.h"

#include "laz/integer_encoder.h"
#include "laz/item_common.h"
#include "laz/layered_layer.h"
#include "laz/layered_models.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace tessvane::laz::layered {

namespace {

// The multiple one time difference is of the last one: the ratio taken in
// single precision, rounded half away from zero. A ratio past the 32-bit
// range (a difference near 2^31 after one of 1) comes out as the smallest
// int, as the x86 conversion the reference encoder runs on makes it, and
// is then coded as the multiple -10.
std::int32_t time_multiple(std::int32_t diff, std::int32_t lastDiff) {
    const float ratio = static_cast<float>(diff) / static_cast<float>(lastDiff);
    const double rounded = ratio >= 0 ? static_cast<double>(ratio) + 0.5 : static_cast<double>(ratio) - 0.5;
    if (!(rounded < 2147483648.0) || !(rounded > -2147483649.0)) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(rounded);
}

// Whether a point's time differs from the last one: compared as doubles,
// as the reference encoder does (so a NaN always differs), and also bit
// for bit, so that a time of -0 after +0 (equal as doubles) is kept too.
bool time_differs(std::uint64_t a, std::uint64_t b) {
    if (a != b) return true;
    double x;
    std::memcpy(&x, &a, sizeof x);
    return std::isnan(x);
}

// Fits in 32 bits as a signed difference.
bool fits32(std::int64_t d) { return d == static_cast<std::int32_t>(d); }

std::int64_t time_difference(std::uint64_t a, std::uint64_t b) { return static_cast<std::int64_t>(a - b); }

std::int32_t wrap_sub(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}


}  // namespace

Point14Encoder::Point14Encoder(const std::uint8_t *first, std::span<OutLayer, point14LayerCount> layers,
                               unsigned version)
    : layers_(layers), tellEveryPoint_(version >= 4) {
    const Point14 p = Point14::unpack(first);
    firstChannel_ = current_ = p.channel;
    channels_[current_] = std::make_unique<Point14Channel<IntegerEncoder>>(p);
    layers_[xyLayer].keep();
    layers_[zLayer].keep();
}

Point14Encoder::~Point14Encoder() = default;

unsigned Point14Encoder::encode(const std::uint8_t *record) { return encode_point(Point14::unpack(record), nullptr); }

unsigned Point14Encoder::encode_position(const std::uint8_t *record, std::uint32_t changes) {
    return encode_point(Point14::unpack(record), &changes);
}

unsigned Point14Encoder::encode_point(const Point14 &p, const std::uint32_t *given) {
    ArithmeticEncoder &xy = layers_[xyLayer].encoder();
    Point14Channel<IntegerEncoder> *c = channels_[current_].get();

    // The mask is coded with the models of the channel the last point was
    // in, in the context of that point's kind of return and time change.
    const Point14 &before = c->last;
    const unsigned lastKind = (before.returnNumber == 1 ? 1u : 0u) +
                              (before.returnNumber >= before.returnCount ? 2u : 0u) +
                              (before.timeChanged ? 4u : 0u);

    // The fields are compared with the last point of the point's own
    // channel; a channel not started yet starts from the last point.
    const unsigned channel = p.channel;
    const bool switching = channel != current_;
    const Point14 &last = switching && channels_[channel] ? channels_[channel]->last : c->last;

    const bool sourceChanged = given != nullptr ? (*given & (1u << 5)) != 0 : p.pointSource != last.pointSource;
    const bool timeChanged = given != nullptr ? (*given & (1u << 4)) != 0 : time_differs(p.gpsTime, last.gpsTime);
    const bool angleChanged = given != nullptr ? (*given & (1u << 3)) != 0 : p.scanAngle != last.scanAngle;
    const unsigned lastN = last.returnCount;
    const unsigned lastR = last.returnNumber;
    const unsigned n = p.returnCount;
    const unsigned r = p.returnNumber;

    std::uint32_t changed = (switching ? 1u << 6 : 0u) | (sourceChanged ? 1u << 5 : 0u) |
                            (timeChanged ? 1u << 4 : 0u) | (angleChanged ? 1u << 3 : 0u) |
                            (n != lastN ? 1u << 2 : 0u);
    if (r != lastR) {
        if (r == (lastR + 1) % 16)
            changed |= 1;
        else if (r == (lastR + 15) % 16)
            changed |= 2;
        else
            changed |= 3;
    }
    xy.encode_symbol(c->changes[lastKind], changed);

    unsigned told = 0;
    if (switching) {
        // The step to the new channel, 1 to 3 channels on (round four).
        xy.encode_symbol(c->channelStep, (channel + 4 - current_ - 1) % 4);
        if (!channels_[channel]) channels_[channel] = std::make_unique<Point14Channel<IntegerEncoder>>(c->last);
        current_ = channel;
        c = channels_[channel].get();
        told = channel;
    }
    Point14 &prev = c->last;  // the same values as `last`, now in the current channel

    if (changed & (1u << 2)) xy.encode_symbol(c->returnCounts[lastN], n);
    if ((changed & 3u) == 3u) {
        if (timeChanged)
            xy.encode_symbol(c->returnNumbers[lastR], r);
        else
            xy.encode_symbol(c->returnJump, (r + 30 - lastR) % 16);  // r - last r - 2, round 16
    }

    const unsigned single = n == 1 ? 1u : 0u;
    const unsigned kind = (r == 1 ? 2u : 0u) + (r >= n ? 1u : 0u);  // first 2, last 1, both 3
    const unsigned slot = (return_class(n, r) << 1) | (timeChanged ? 1u : 0u);

    const std::int32_t dx = wrap_sub(p.x, prev.x);
    c->dx.encode(xy, c->dxMedian[slot].get(), dx, single);
    c->dxMedian[slot].add(dx);
    const std::uint32_t kx = c->dx.k();
    const std::int32_t dy = wrap_sub(p.y, prev.y);
    c->dy.encode(xy, c->dyMedian[slot].get(), dy, single + (kx < 20 ? kx & ~1u : 20));
    c->dyMedian[slot].add(dy);

    const std::uint32_t kz = (c->dx.k() + c->dy.k()) / 2;
    const unsigned depth = return_depth(n, r);
    c->z.encode(layers_[zLayer].encoder(), c->lastZ[depth], p.z, single + (kz < 18 ? kz & ~1u : 18));
    c->lastZ[depth] = p.z;

    if (given != nullptr) {
        prev = p;
        prev.timeChanged = timeChanged;
        return tellEveryPoint_ ? current_ : told;
    }

    OutLayer &classification = layers_[classificationLayer];
    classification.changed_if(p.classification != prev.classification);
    const unsigned classCtx = ((prev.classification & 0x1Fu) << 1) + (kind == 3 ? 1u : 0u);
    classification.encoder().encode_symbol(c->classes[classCtx], p.classification);

    OutLayer &flags = layers_[flagsLayer];
    const unsigned lastFlags = (unsigned{prev.edge} << 5) | (unsigned{prev.scanDirection} << 4) | prev.classFlags;
    const unsigned newFlags = (unsigned{p.edge} << 5) | (unsigned{p.scanDirection} << 4) | p.classFlags;
    flags.changed_if(newFlags != lastFlags);
    flags.encoder().encode_symbol(c->flags[lastFlags], newFlags);

    OutLayer &intensity = layers_[intensityLayer];
    intensity.changed_if(p.intensity != prev.intensity);
    const unsigned intensityCtx = (kind << 1) | (timeChanged ? 1u : 0u);
    c->intensity.encode(intensity.encoder(), c->lastIntensity[intensityCtx], p.intensity, kind);
    c->lastIntensity[intensityCtx] = p.intensity;

    if (angleChanged) {
        layers_[scanAngleLayer].keep();
        c->scanAngle.encode(layers_[scanAngleLayer].encoder(), prev.scanAngle, p.scanAngle, timeChanged ? 1u : 0u);
    }

    OutLayer &userData = layers_[userDataLayer];
    userData.changed_if(p.userData != prev.userData);
    userData.encoder().encode_symbol(c->userData[prev.userData / 4u], p.userData);

    if (sourceChanged) {
        layers_[pointSourceLayer].keep();
        c->pointSource.encode(layers_[pointSourceLayer].encoder(), prev.pointSource, p.pointSource);
    }

    if (timeChanged) {
        layers_[gpsTimeLayer].keep();
        encode_time(*c, p.gpsTime);
    }

    prev = p;
    prev.timeChanged = timeChanged;
    return tellEveryPoint_ ? current_ : told;
}

void Point14Encoder::encode_time(Point14Channel<IntegerEncoder> &c, std::uint64_t time) {
    ArithmeticEncoder &enc = layers_[gpsTimeLayer].encoder();
    // A sequence of its own: the high half predicted from the current
    // sequence's, the low half raw.
    auto full = [&](SymbolModel &model, std::uint32_t code) {
        enc.encode_symbol(model, code);
        c.time.encode(enc, static_cast<std::int32_t>(static_cast<std::uint32_t>(c.times[c.timeLast] >> 32)),
                        static_cast<std::int32_t>(static_cast<std::uint32_t>(time >> 32)), 8);
        enc.write_int(static_cast<std::uint32_t>(time));
        c.timeNext = (c.timeNext + 1) & 3u;
        c.timeLast = c.timeNext;
        c.timeDiffs[c.timeLast] = 0;
        c.timeOutliers[c.timeLast] = 0;
    };
    // The first of the other sequences the time is within 32 bits of, 0
    // when none is.
    auto other_sequence = [&]() -> unsigned {
        for (unsigned i = 1; i < 4; ++i)
            if (fits32(time_difference(time, c.times[(c.timeLast + i) & 3u]))) return i;
        return 0;
    };
    // A difference far from the last one replaces it after four in a row.
    auto outlier = [&c](std::int32_t diff) {
        if (++c.timeOutliers[c.timeLast] > 3) {
            c.timeDiffs[c.timeLast] = diff;
            c.timeOutliers[c.timeLast] = 0;
        }
    };

    // At most one switch: the time is within 32 bits of the sequence
    // switched to.
    for (;;) {
        const std::int64_t wideDiff = time_difference(time, c.times[c.timeLast]);
        const std::int32_t lastDiff = c.timeDiffs[c.timeLast];
        if (lastDiff == 0) {
            if (fits32(wideDiff)) {
                const auto diff = static_cast<std::int32_t>(wideDiff);
                enc.encode_symbol(c.timeAfterZero, 0);
                c.time.encode(enc, 0, diff, 0);
                c.timeDiffs[c.timeLast] = diff;
                c.timeOutliers[c.timeLast] = 0;
            } else if (const unsigned i = other_sequence(); i != 0) {
                enc.encode_symbol(c.timeAfterZero, i + 1);
                c.timeLast = (c.timeLast + i) & 3u;
                continue;
            } else {
                full(c.timeAfterZero, 1);
            }
            break;
        }
        if (!fits32(wideDiff)) {
            if (const unsigned i = other_sequence(); i != 0) {
                enc.encode_symbol(c.timeMulti, time_code_full + i);
                c.timeLast = (c.timeLast + i) & 3u;
                continue;
            }
            full(c.timeMulti, time_code_full);
            break;
        }
        const auto diff = static_cast<std::int32_t>(wideDiff);
        const std::int32_t multi = time_multiple(diff, lastDiff);
        if (multi == 1) {
            enc.encode_symbol(c.timeMulti, 1);
            c.time.encode(enc, lastDiff, diff, 1);
            c.timeOutliers[c.timeLast] = 0;
        } else if (multi > 0 && multi < time_multi_max) {
            enc.encode_symbol(c.timeMulti, static_cast<std::uint32_t>(multi));
            c.time.encode(enc, items::wrap_mul(multi, lastDiff), diff, multi < 10 ? 2 : 3);
        } else if (multi >= time_multi_max) {
            enc.encode_symbol(c.timeMulti, static_cast<std::uint32_t>(time_multi_max));
            c.time.encode(enc, items::wrap_mul(time_multi_max, lastDiff), diff, 4);
            outlier(diff);
        } else if (multi < 0 && multi > time_multi_min) {
            enc.encode_symbol(c.timeMulti, static_cast<std::uint32_t>(time_multi_max - multi));
            c.time.encode(enc, items::wrap_mul(multi, lastDiff), diff, 5);
        } else if (multi < 0) {
            enc.encode_symbol(c.timeMulti, static_cast<std::uint32_t>(time_multi_max - time_multi_min));
            c.time.encode(enc, items::wrap_mul(time_multi_min, lastDiff), diff, 6);
            outlier(diff);
        } else {
            enc.encode_symbol(c.timeMulti, 0);
            c.time.encode(enc, 0, diff, 7);
            outlier(diff);
        }
        break;
    }
    c.times[c.timeLast] = time;
}

}  // namespace tessvane::laz::layered
