// The writing side of the LAZ range coder: the same models as the decoder,
// the same interval arithmetic, bytes appended to a buffer.
#pragma once

#include "laz/arithmetic_decoder.h"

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
    void renormalize();

    std::vector<std::uint8_t> *out_ = nullptr;
    std::size_t streamStart_ = 0;
    std::uint32_t base_ = 0;
    std::uint32_t length_ = 0;
};

}  // namespace tessvane::laz
