// The entropy coder of LAZ point data: a 32-bit range coder with adaptive
// binary and multi-symbol models, periodically rescaled. A decoder must
// reproduce every rounding of the coder that wrote the stream, so the models
// here follow the format's update schedule to the bit.
#pragma once

#include <cstddef>
#include <cstdint>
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

}  // namespace tessvane::laz
