// The writing side of the LAZ range coder: the same models as the decoder,
// the same interval arithmetic, bytes appended to a buffer.
#pragma once

#include "laz/arithmetic_decoder.h"
#include "laz/coder_constants.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tessvane::laz {

class ArithmeticEncoder {
public:
    // Starts a stream appended to `out`, which must outlive it until finish().
    void start(std::vector<std::uint8_t> &out);

    void encode_bit(BitModel &m, std::uint32_t bit);
    // std::invalid_argument for a symbol outside the model.
    void encode_symbol(SymbolModel &m, std::uint32_t symbol);
    // The low `bits` (1..32) of `value`, equiprobable.
    void write_bits(std::uint32_t bits, std::uint32_t value);
    void write_byte(std::uint8_t value);
    void write_short(std::uint16_t value);
    void write_int(std::uint32_t value);    // low 16 bits first
    void write_int64(std::uint64_t value);  // low 32 bits first

    // Writes the last bytes: enough for the decoder to settle on the final
    // interval, then the zeros it reads ahead, so that decoding takes exactly
    // the bytes written.
    void finish();

private:
    void write_raw(std::uint32_t bits, std::uint32_t value);  // bits <= 19
    void add_to_base(std::uint32_t amount);
    void propagate_carry();
    [[noreturn]] static void refuse_symbol(const SymbolModel &m, std::uint32_t symbol);
    void renormalize();

    std::vector<std::uint8_t> *out_ = nullptr;
    std::size_t streamStart_ = 0;
    std::uint32_t base_ = 0;
    std::uint32_t length_ = 0;
};

// The per-symbol work, inline: the item encoders call it for every field
// of every point.

inline void ArithmeticEncoder::add_to_base(std::uint32_t amount) {
    const std::uint32_t before = base_;
    base_ += amount;
    if (base_ < before) propagate_carry();
}

inline void ArithmeticEncoder::renormalize() {
    do {
        out_->push_back(static_cast<std::uint8_t>(base_ >> 24));
        base_ <<= 8;
        length_ <<= 8;
    } while (length_ < coder::min_length);
}

inline void ArithmeticEncoder::encode_bit(BitModel &m, std::uint32_t bit) {
    const std::uint32_t bound = m.zeroProbability_ * (length_ >> coder::bit_precision);
    if (bit == 0) {
        length_ = bound;
        ++m.zeroCount_;
    } else {
        add_to_base(bound);
        length_ -= bound;
    }
    if (length_ < coder::min_length) renormalize();
    if (--m.untilUpdate_ == 0) m.adapt();
}

inline void ArithmeticEncoder::encode_symbol(SymbolModel &m, std::uint32_t symbol) {
    if (symbol >= m.symbols_) refuse_symbol(m, symbol);
    if (symbol == m.lastSymbol_) {
        // The last symbol takes the rest of the interval, rounding included.
        const std::uint32_t low = m.cumulative_[symbol] * (length_ >> coder::symbol_precision);
        add_to_base(low);
        length_ -= low;
    } else {
        length_ >>= coder::symbol_precision;
        const std::uint32_t low = m.cumulative_[symbol] * length_;
        add_to_base(low);
        length_ = m.cumulative_[symbol + 1] * length_ - low;
    }
    if (length_ < coder::min_length) renormalize();
    ++m.counts_[symbol];
    if (--m.untilUpdate_ == 0) m.adapt();
}

}  // namespace tessvane::laz
