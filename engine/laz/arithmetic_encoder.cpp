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

void ArithmeticEncoder::refuse_symbol(const SymbolModel &m, std::uint32_t symbol) {
    throw std::invalid_argument("symbol " + std::to_string(symbol) + " of a model of " + std::to_string(m.symbols_));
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
