#include "laz/arithmetic_encoder.h"

#include "laz/coder_constants.h"

#include <stdexcept>
#include <string>

namespace tessvane::laz {

void ArithmeticEncoder::start(std::vector<std::uint8_t> &out) {
    out_ = &out;
    streamStart_ = out.size();
    base_ = 0;
    length_ = coder::max_length;
}

void ArithmeticEncoder::propagate_carry() {
    // The carry runs back through the 0xFF bytes already written.
    std::size_t at = out_->size();
    while (at > streamStart_) {
        --at;
        if ((*out_)[at] != 0xFF) {
            ++(*out_)[at];
            return;
        }
        (*out_)[at] = 0;
    }
}

void ArithmeticEncoder::add_to_base(std::uint32_t amount) {
    const std::uint32_t before = base_;
    base_ += amount;
    if (base_ < before) propagate_carry();
}

void ArithmeticEncoder::renormalize() {
    do {
        out_->push_back(static_cast<std::uint8_t>(base_ >> 24));
        base_ <<= 8;
        length_ <<= 8;
    } while (length_ < coder::min_length);
}

void ArithmeticEncoder::encode_bit(BitModel &m, std::uint32_t bit) {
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

void ArithmeticEncoder::encode_symbol(SymbolModel &m, std::uint32_t symbol) {
    if (symbol >= m.symbols_)
        throw std::invalid_argument("symbol " + std::to_string(symbol) + " of a model of " +
                                    std::to_string(m.symbols_));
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

void ArithmeticEncoder::write_raw(std::uint32_t bits, std::uint32_t value) {
    length_ >>= bits;
    add_to_base(value * length_);
    if (length_ < coder::min_length) renormalize();
}

void ArithmeticEncoder::write_bits(std::uint32_t bits, std::uint32_t value) {
    if (bits == 0 || bits > 32) throw std::invalid_argument("write_bits takes 1 to 32 bits");
    if (bits > 19) {
        write_raw(16, value & 0xFFFFu);
        value >>= 16;
        bits -= 16;
    }
    write_raw(bits, value & ((1u << bits) - 1u));
}

void ArithmeticEncoder::write_byte(std::uint8_t value) { write_raw(8, value); }

void ArithmeticEncoder::write_short(std::uint16_t value) { write_raw(16, value); }

void ArithmeticEncoder::write_int(std::uint32_t value) {
    write_short(static_cast<std::uint16_t>(value & 0xFFFFu));
    write_short(static_cast<std::uint16_t>(value >> 16));
}

void ArithmeticEncoder::write_int64(std::uint64_t value) {
    write_int(static_cast<std::uint32_t>(value));
    write_int(static_cast<std::uint32_t>(value >> 32));
}

void ArithmeticEncoder::finish() {
    // Pick a value inside the final interval that needs as few bytes as it
    // can: one more byte when the interval is long, two otherwise.
    const bool longInterval = length_ > 2 * coder::min_length;
    if (longInterval) {
        add_to_base(coder::min_length);
        length_ = coder::min_length >> 1;
    } else {
        add_to_base(coder::min_length >> 1);
        length_ = coder::min_length >> 9;
    }
    renormalize();
    out_->push_back(0);
    out_->push_back(0);
    if (longInterval) out_->push_back(0);
    out_ = nullptr;
}

}  // namespace tessvane::laz
