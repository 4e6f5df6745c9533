// The POINT14 item of a layered chunk: the 30 bytes point formats 6-10
// share, coded in nine layers, with models and predictions kept apart per
// scanner channel.
#pragma once

#include "laz/layered_layer.h"

#include <array>
#include <cstdint>
#include <memory>
#include <span>

namespace tessvane::laz {
class IntegerDecoder;
}

namespace tessvane::laz::layered {

// The fields of a 30-byte point record as the coder sees them.
struct Point14 {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t z = 0;
    std::uint16_t intensity = 0;
    std::uint8_t returnNumber = 0;   // 4 bits
    std::uint8_t returnCount = 0;    // 4 bits: number of returns of the pulse
    std::uint8_t classFlags = 0;     // 4 bits: synthetic, key point, withheld, overlap
    std::uint8_t channel = 0;        // 2 bits: scanner channel
    std::uint8_t scanDirection = 0;  // 1 bit
    std::uint8_t edge = 0;           // 1 bit: edge of flight line
    std::uint8_t classification = 0;
    std::uint8_t userData = 0;
    std::int16_t scanAngle = 0;
    std::uint16_t pointSource = 0;
    std::uint64_t gpsTime = 0;  // the double's bits: the coder works on them as an integer
    // Not in the record: whether this point's time differs from the point
    // before it in the same channel, which selects models for the next one.
    bool timeChanged = false;

    static Point14 unpack(const std::uint8_t *record);
    void pack(std::uint8_t *record) const;
};

// The layers of POINT14, in the order of the chunk's size table.
enum Point14Layer : unsigned {
    xyLayer,  // changed-fields mask, scanner channel, returns, X and Y
    zLayer,
    classificationLayer,
    flagsLayer,  // classification flags, scan direction, edge of flight line
    intensityLayer,
    scanAngleLayer,
    userDataLayer,
    pointSourceLayer,
    gpsTimeLayer,
    point14LayerCount
};

// Layer names for messages, in that order.
extern const std::array<const char *, point14LayerCount> point14_layer_names;

template <class IntCoder>
struct Point14Channel;  // layered_models.h

class Point14Decoder {
public:
    // `first` is the chunk's first record (stored raw); `layers` are the
    // nine opened layers. Version 4 tells the other items the current
    // channel at every point; versions 2 and 3 tell it only at a switch and
    // channel 0 otherwise (what the encoders of those versions did, so it
    // is part of the stream).
    Point14Decoder(const std::uint8_t *first, std::span<Layer, point14LayerCount> layers, unsigned version);
    ~Point14Decoder();
    Point14Decoder(const Point14Decoder &) = delete;
    Point14Decoder &operator=(const Point14Decoder &) = delete;

    // The channel the other items follow for the first record.
    unsigned first_channel() const { return firstChannel_; }

    // Decodes the next record's 30 bytes into `record`; returns the channel
    // the other items of this record follow.
    unsigned decode(std::uint8_t *record);

    // The changed-fields mask the last decode() read: bit 6 a channel
    // switch, 5 point source, 4 GPS time, 3 scan angle, 2 number of
    // returns, 1-0 how the return number moved.
    std::uint32_t last_changes() const { return lastChanges_; }

private:
    Point14Channel<IntegerDecoder> &start_channel(unsigned channel, const Point14 &from);
    void decode_time(Point14Channel<IntegerDecoder> &c);

    std::span<Layer, point14LayerCount> layers_;
    bool tellEveryPoint_;
    unsigned firstChannel_;
    unsigned current_;
    std::uint32_t lastChanges_ = 0;
    std::array<std::unique_ptr<Point14Channel<IntegerDecoder>>, 4> channels_;
};

}  // namespace tessvane::laz::layered
