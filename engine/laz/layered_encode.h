// The writing side of layered chunks (point formats 6-10), piece by piece:
// the layers being written and the encoders of each item, mirrors of the
// decoders in layered_point14.* and layered_items14.*. Only
// layered_encoder.cpp puts them together.
#pragma once

#include "laz/arithmetic_encoder.h"
#include "laz/laszip_vlr.h"
#include "laz/layered_point14.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace tessvane::laz {
class IntegerEncoder;
}

namespace tessvane::laz::layered {

// One layer being written: its own coded stream, and whether any point of
// the chunk changed the fields it carries. A layer whose fields never
// changed is left out of the chunk (size 0), although its symbols were
// coded: the decoder keeps those fields as they are.
class OutLayer {
public:
    OutLayer() = default;
    OutLayer(const OutLayer &) = delete;
    OutLayer &operator=(const OutLayer &) = delete;

    // Starts the stream. The layer must stay where it is until finish().
    void start();
    ArithmeticEncoder &encoder() { return encoder_; }
    void changed_if(bool changed) { changed_ = changed_ || changed; }
    // The layer goes into the chunk whatever changed (the XY and Z layers).
    void keep() { changed_ = true; }

    // Ends the stream; from then on, bytes() is what the chunk holds of it.
    void finish();
    std::span<const std::uint8_t> bytes() const;

private:
    std::vector<std::uint8_t> bytes_;
    ArithmeticEncoder encoder_;
    bool changed_ = false;
};

class Point14Encoder {
public:
    // `first` is the chunk's first record (written raw); `layers` the nine
    // started layers. Version 4 tells the other items the current channel
    // at every point, version 3 only at a switch and channel 0 otherwise:
    // the decoders follow what each version did.
    Point14Encoder(const std::uint8_t *first, std::span<OutLayer, point14LayerCount> layers, unsigned version);
    ~Point14Encoder();
    Point14Encoder(const Point14Encoder &) = delete;
    Point14Encoder &operator=(const Point14Encoder &) = delete;

    unsigned first_channel() const { return firstChannel_; }

    // Codes the next record's 30 bytes; returns the channel the other items
    // of this record follow.
    unsigned encode(const std::uint8_t *record);

    // Codes only the first two layers (the changed-fields mask, channel,
    // returns, X and Y; Z) of the next record, for a chunk whose other
    // layers are kept as coded. Whether the point source, GPS time and
    // scan angle changed is not compared but taken from bits 5, 4 and 3 of
    // `changes` (the mask Point14Decoder::last_changes() read); the
    // record's fields of the other layers are not looked at.
    unsigned encode_position(const std::uint8_t *record, std::uint32_t changes);

private:
    unsigned encode_point(const Point14 &p, const std::uint32_t *given);
    void encode_time(Point14Channel<IntegerEncoder> &c, std::uint64_t time);

    std::span<OutLayer, point14LayerCount> layers_;
    bool tellEveryPoint_;
    unsigned firstChannel_;
    unsigned current_;
    std::array<std::unique_ptr<Point14Channel<IntegerEncoder>>, 4> channels_;
};

class Item14Encoder {
public:
    virtual ~Item14Encoder() = default;
    // Codes the item of the next record with the models of `channel`.
    virtual void encode(const std::uint8_t *item, unsigned channel) = 0;
};

// Layers of an item after POINT14: RGB14 1, RGBNIR14 2, WAVEPACKET14 1,
// BYTE14 one per byte; 0 for any other item.
std::size_t item14_out_layers(const LazItem &item);

// An encoder for one chunk, started from the item's bytes in the chunk's
// first record, in channel `firstChannel`, writing `layers` (started, as
// many as item14_out_layers() says). Throws LazError for another item.
std::unique_ptr<Item14Encoder> make_item14_encoder(const LazItem &item, const std::uint8_t *first,
                                                   unsigned firstChannel, std::span<OutLayer> layers);

}  // namespace tessvane::laz::layered
