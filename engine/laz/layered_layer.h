// Pieces every item decoder of a layered chunk uses: the layer (one
// arithmetic-coded stream of one group of fields) and how an item follows
// the scanner channel of the points.
#pragma once

#include "laz/arithmetic_decoder.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tessvane::laz::layered {

// One layer of a chunk. A layer of no bytes is legal and says the fields it
// carries keep, in every point of the chunk, the value they have in the
// first one (per channel); such a layer is never read.
class Layer {
public:
    // `name` says which fields the layer carries, for messages ("Z",
    // "extra byte 3"...). Throws LazError for a layer of 1 to 3 bytes: no
    // encoder ends a stream that short.
    void open(std::string name, const std::uint8_t *data, std::size_t size);

    bool present() const { return present_; }
    ArithmeticDecoder &decoder() { return decoder_; }
    const ArithmeticDecoder &decoder() const { return decoder_; }
    // True once decoding needed bytes past the layer's end.
    bool overran() const { return present_ && decoder_.overran(); }
    const std::string &name() const { return name_; }
    std::size_t size() const { return size_; }

private:
    std::string name_;
    std::size_t size_ = 0;
    bool present_ = false;
    ArithmeticDecoder decoder_;
};

// The channel contexts of one item other than POINT14. Each of the four
// scanner channels has its own models and its own last values, started when
// the channel first shows up in the chunk (models fresh, last values copied
// from the channel the item was in). The POINT14 decoder says, point by
// point, which channel the others are to follow.
//
// Version 3 has a quirk every version 3 encoder shares: on a switch back to
// a channel already started, that point is still predicted from, and its
// values written back to, the last values of the channel it leaves; the
// channel's own last values take over from the next point on. Version 4
// switches both at once.
class ChannelFollower {
public:
    struct Step {
        unsigned models;  // whose models decode this point
        unsigned last;    // whose last values predict it and receive it
        bool started;     // `models` starts now: make fresh models...
        unsigned from;    // ...and copy the last values of this channel
    };

    ChannelFollower(unsigned firstChannel, bool lastFollowsChannel)
        : current_(firstChannel), lastFollowsChannel_(lastFollowsChannel) {
        started_[firstChannel] = true;
    }

    Step follow(unsigned channel) {
        Step step{channel, current_, false, current_};
        if (channel != current_) {
            if (!started_[channel]) {
                started_[channel] = true;
                step.started = true;
                step.last = channel;
            } else if (lastFollowsChannel_) {
                step.last = channel;
            }
            current_ = channel;
        }
        return step;
    }

private:
    unsigned current_;
    bool lastFollowsChannel_;
    std::array<bool, 4> started_{};
};

}  // namespace tessvane::laz::layered
