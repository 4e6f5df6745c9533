#include "laz/arithmetic_decoder.h"

#include "laz/coder_constants.h"

#include <stdexcept>
#include <string>

namespace tessvane::laz {

// ---------------------------------------------------------------- BitModel

BitModel::BitModel() { reset(); }

void BitModel::reset() {
    zeroCount_ = 1;
    totalCount_ = 2;
    zeroProbability_ = 1u << (coder::bit_precision - 1);
    updateCycle_ = 4;
    untilUpdate_ = 4;
}

void BitModel::adapt() {
    totalCount_ += updateCycle_;
    if (totalCount_ > coder::bit_max_count) {
        // Halve the history; a 0 count may never reach the total, or the
        // probability of a 1 would vanish.
        totalCount_ = (totalCount_ + 1) >> 1;
        zeroCount_ = (zeroCount_ + 1) >> 1;
        if (zeroCount_ == totalCount_) ++totalCount_;
    }
    const std::uint32_t scale = 0x80000000u / totalCount_;
    zeroProbability_ = (zeroCount_ * scale) >> (31 - coder::bit_precision);
    updateCycle_ = (5 * updateCycle_) >> 2;
    if (updateCycle_ > 64) updateCycle_ = 64;
    untilUpdate_ = updateCycle_;
}

// ------------------------------------------------------------- SymbolModel

SymbolModel::SymbolModel(std::uint32_t symbols) : symbols_(symbols), lastSymbol_(symbols - 1) {
    if (symbols < 2 || symbols > coder::max_symbols)
        throw std::invalid_argument("an adaptive model takes 2 to 2048 symbols, not " +
                                    std::to_string(symbols));
    cumulative_.assign(symbols, 0);
    counts_.assign(symbols, 1);
    if (symbols > 16) {
        // About four symbols per slice of the lookup.
        std::uint32_t lookupBits = 3;
        while (symbols > (1u << (lookupBits + 2))) ++lookupBits;
        lookupShift_ = coder::symbol_precision - lookupBits;
        lookup_.assign((std::size_t{1} << lookupBits) + 2, 0);
    }
    reset();
}

void SymbolModel::reset() {
    for (auto &count : counts_) count = 1;
    totalCount_ = 0;
    updateCycle_ = symbols_;  // the first adapt() adds the uniform counts
    adapt();
    updateCycle_ = (symbols_ + 6) >> 1;
    untilUpdate_ = updateCycle_;
}

void SymbolModel::adapt() {
    totalCount_ += updateCycle_;
    if (totalCount_ > coder::symbol_max_count) {
        totalCount_ = 0;
        for (auto &count : counts_) {
            count = (count + 1) >> 1;
            totalCount_ += count;
        }
    }
    const std::uint32_t scale = 0x80000000u / totalCount_;
    const std::uint32_t down = 31 - coder::symbol_precision;
    std::uint32_t sum = 0;
    if (lookup_.empty()) {
        for (std::uint32_t k = 0; k < symbols_; ++k) {
            cumulative_[k] = (scale * sum) >> down;
            sum += counts_[k];
        }
    } else {
        const std::size_t slices = lookup_.size() - 2;
        std::size_t filled = 0;
        for (std::uint32_t k = 0; k < symbols_; ++k) {
            cumulative_[k] = (scale * sum) >> down;
            sum += counts_[k];
            const std::size_t slice = cumulative_[k] >> lookupShift_;
            // Slices up to this symbol's start begin in the symbol before it.
            while (filled < slice) lookup_[++filled] = k - 1;
        }
        lookup_[0] = 0;
        while (filled <= slices) lookup_[++filled] = symbols_ - 1;
    }
    updateCycle_ = (5 * updateCycle_) >> 2;
    const std::uint32_t longest = (symbols_ + 6) << 3;
    if (updateCycle_ > longest) updateCycle_ = longest;
    untilUpdate_ = updateCycle_;
}

// ------------------------------------------------------- ArithmeticDecoder

bool ArithmeticDecoder::start(const std::uint8_t *data, std::size_t size) {
    data_ = data;
    size_ = size;
    position_ = 0;
    length_ = coder::max_length;
    value_ = 0;
    damaged_ = false;
    if (data == nullptr || size < 4) {
        data_ = nullptr;
        size_ = 0;
        damaged_ = true;
        return false;
    }
    for (int i = 0; i < 4; ++i) value_ = (value_ << 8) | next_byte();
    // What an encoder writes always lies inside its first interval.
    if (value_ >= length_) damaged_ = true;
    return true;
}

std::uint32_t ArithmeticDecoder::read_raw(std::uint32_t bits) {
    length_ >>= bits;
    std::uint32_t symbol = value_ / length_;
    if (symbol >> bits) {  // past the last value an encoder can write
        damaged_ = true;
        symbol = (1u << bits) - 1;
    }
    value_ -= length_ * symbol;
    if (length_ < coder::min_length) renormalize();
    return symbol;
}

std::uint32_t ArithmeticDecoder::read_bits(std::uint32_t bits) {
    if (bits == 0 || bits > 32) throw std::invalid_argument("read_bits takes 1 to 32 bits");
    // More than 19 bits at once would leave too short an interval: the low
    // 16 come first, on their own.
    if (bits > 19) {
        const std::uint32_t low = read_raw(16);
        return (read_bits(bits - 16) << 16) | low;
    }
    return read_raw(bits);
}

std::uint8_t ArithmeticDecoder::read_byte() { return static_cast<std::uint8_t>(read_raw(8)); }

std::uint16_t ArithmeticDecoder::read_short() { return static_cast<std::uint16_t>(read_raw(16)); }

std::uint32_t ArithmeticDecoder::read_int() {
    const std::uint32_t low = read_short();
    return (std::uint32_t{read_short()} << 16) | low;
}

std::uint64_t ArithmeticDecoder::read_int64() {
    const std::uint64_t low = read_int();
    return (std::uint64_t{read_int()} << 32) | low;
}

std::string stream_end_problem(const ArithmeticDecoder &dec, const std::string &what) {
    if (dec.overran())
        return "the chunk is truncated or damaged: the stream of " + what + " needs more than its " +
               std::to_string(dec.size()) + " bytes";
    if (dec.consumed() != dec.size())
        return "the chunk is damaged: the stream of " + what + " ends after " + std::to_string(dec.consumed()) +
               " of its " + std::to_string(dec.size()) + " bytes";
    return {};
}

}  // namespace tessvane::laz
