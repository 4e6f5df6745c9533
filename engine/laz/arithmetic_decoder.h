// The entropy coder of LAZ point data: a 32-bit range coder with adaptive
// binary and multi-symbol models, periodically rescaled. A decoder must
// reproduce every rounding of the coder that wrote the stream, so the models
// here follow the format's update schedule to the bit.
#pragma once

#include "laz/coder_constants.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tessvane::laz {

class ArithmeticDecoder;
class ArithmeticEncoder;

// Adaptive probability of a single bit.
class BitModel {
public:
    BitModel();
    // Back to even odds and frequent updates, as at the start of a chunk.
    void reset();

private:
    void adapt();

    std::uint32_t zeroProbability_;  // probability of a 0, scaled to 1 << 13
    std::uint32_t zeroCount_;
    std::uint32_t totalCount_;
    std::uint32_t updateCycle_;
    std::uint32_t untilUpdate_;

    friend class ArithmeticDecoder;
    friend class ArithmeticEncoder;
};

// Adaptive distribution over 2..2048 symbols. Throws std::invalid_argument
// for a count outside that range.
class SymbolModel {
public:
    explicit SymbolModel(std::uint32_t symbols);
    // Back to a uniform distribution, as at the start of a chunk.
    void reset();
    std::uint32_t symbols() const { return symbols_; }

private:
    void adapt();

    std::uint32_t symbols_;
    std::uint32_t lastSymbol_;
    // Cumulative frequency of the symbols before each one, scaled to 1 << 15.
    std::vector<std::uint32_t> cumulative_;
    std::vector<std::uint32_t> counts_;
    // For more than 16 symbols: the first candidate symbol for each slice of
    // the scaled interval, so decoding searches only a few entries.
    std::vector<std::uint32_t> lookup_;
    std::uint32_t lookupShift_ = 0;
    std::uint32_t totalCount_ = 0;
    std::uint32_t updateCycle_ = 0;
    std::uint32_t untilUpdate_ = 0;

    friend class ArithmeticDecoder;
    friend class ArithmeticEncoder;
};

// Reads one arithmetic-coded stream held in memory. It never reads outside
// the bytes it was given: past their end it sees zeros and remembers that
// it did, which a well-formed stream never makes it do.
class ArithmeticDecoder {
public:
    // Starts decoding `size` bytes at `data` (reads the first four). False when fewer than 4 bytes.
    bool start(const std::uint8_t *data, std::size_t size);

    std::uint32_t decode_bit(BitModel &m);
    std::uint32_t decode_symbol(SymbolModel &m);
    // Raw bits, equiprobable: 1..32 of them.
    std::uint32_t read_bits(std::uint32_t bits);
    std::uint8_t read_byte();
    std::uint16_t read_short();
    std::uint32_t read_int();  // low 16 bits first
    std::uint64_t read_int64();  // low 32 bits first

    // True once decoding needed bytes past the end (they read as zero), or
    // met a state no encoder can produce: the stream is damaged.
    bool overran() const { return damaged_; }
    // Bytes taken from the stream so far.
    std::size_t consumed() const { return position_; }
    // Bytes the stream was given.
    std::size_t size() const { return size_; }

private:
    std::uint32_t read_raw(std::uint32_t bits);  // bits <= 19
    void renormalize();
    std::uint8_t next_byte();

    const std::uint8_t *data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t position_ = 0;
    std::uint32_t value_ = 0;
    std::uint32_t length_ = 0;
    bool damaged_ = false;
};

// The per-symbol work, inline: the item decoders call it for every field
// of every point.

inline std::uint8_t ArithmeticDecoder::next_byte() {
    if (position_ < size_) return data_[position_++];
    damaged_ = true;
    return 0;
}

inline void ArithmeticDecoder::renormalize() {
    if (length_ == 0) {  // only a damaged stream gets here; keep the loop finite
        damaged_ = true;
        length_ = coder::max_length;
        return;
    }
    do {
        value_ = (value_ << 8) | next_byte();
        length_ <<= 8;
    } while (length_ < coder::min_length);
}

inline std::uint32_t ArithmeticDecoder::decode_bit(BitModel &m) {
    const std::uint32_t bound = m.zeroProbability_ * (length_ >> coder::bit_precision);
    std::uint32_t bit;
    if (value_ < bound) {
        bit = 0;
        length_ = bound;
        ++m.zeroCount_;
    } else {
        bit = 1;
        value_ -= bound;
        length_ -= bound;
    }
    if (length_ < coder::min_length) renormalize();
    if (--m.untilUpdate_ == 0) m.adapt();
    return bit;
}

inline std::uint32_t ArithmeticDecoder::decode_symbol(SymbolModel &m) {
    const std::uint32_t whole = length_;
    length_ >>= coder::symbol_precision;
    const std::uint32_t *cumulative = m.cumulative_.data();
    // The symbol is the last one whose interval starts at or below the
    // value. Which half of the candidates holds it is as good as random, so
    // the halving picks without a branch: its steps depend on the number of
    // candidates alone.
    std::uint32_t symbol = 0;
    if (!m.lookup_.empty()) {
        const std::uint32_t scaled = value_ / length_;
        std::size_t slice = scaled >> m.lookupShift_;
        const std::size_t lastSlice = m.lookup_.size() - 2;
        if (slice > lastSlice) {  // unreachable from a well-formed stream
            damaged_ = true;
            slice = lastSlice;
        }
        symbol = m.lookup_[slice];
        std::uint32_t candidates = m.lookup_[slice + 1] + 1 - symbol;
        while (candidates > 1) {
            const std::uint32_t half = candidates >> 1;
            symbol = cumulative[symbol + half] > scaled ? symbol : symbol + half;
            candidates -= half;
        }
    } else {
        std::uint32_t candidates = m.symbols_;
        while (candidates > 1) {
            const std::uint32_t half = candidates >> 1;
            symbol = cumulative[symbol + half] * length_ > value_ ? symbol : symbol + half;
            candidates -= half;
        }
    }
    const std::uint32_t low = cumulative[symbol] * length_;
    const std::uint32_t high = symbol == m.lastSymbol_ ? whole : cumulative[symbol + 1] * length_;
    value_ -= low;
    length_ = high - low;
    if (length_ < coder::min_length) renormalize();
    ++m.counts_[symbol];
    if (--m.untilUpdate_ == 0) m.adapt();
    return symbol;
}

// Where a stream must end. The decoder keeps a 32-bit window on the stream:
// start() reads 4 bytes before the first symbol, and from then on decoder
// and encoder shift their intervals in step, the decoder reading one byte
// for each byte the encoder writes, so the decoder is always exactly 4
// bytes ahead of the encoder's output. The encoder's finish() writes the
// one or two bytes that settle a value inside the last interval, then the
// zeros (three or two) that make those 4: a stream as written ends exactly
// where the decoder's window ends after the last symbol. The tolerance is
// therefore nought bytes either way: a stream whose decoding needs a byte
// past its end (overran()) or leaves bytes after it unread was damaged,
// its sizes or its point count are wrong. "" when `dec`, after the last
// symbol of the stream, ends at its end; otherwise what is wrong, naming
// the stream (`what`: "its coded points", "its Z layer").
std::string stream_end_problem(const ArithmeticDecoder &dec, const std::string &what);

}  // namespace tessvane::laz
