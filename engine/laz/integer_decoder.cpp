#include "laz/integer_decoder.h"

#include <bit>
#include <limits>
#include <stdexcept>
#include <string>

namespace tessvane::laz {

CorrectorLayout::CorrectorLayout(std::uint32_t bitsWanted, std::uint32_t rangeWanted) {
    if (rangeWanted != 0) {
        // Enough bits for range - 1 when range is a power of two, for range otherwise.
        bits = static_cast<std::uint32_t>(std::bit_width(rangeWanted));
        if (std::has_single_bit(rangeWanted)) --bits;
        range = rangeWanted;
    } else if (bitsWanted != 0 && bitsWanted < 32) {
        bits = bitsWanted;
        range = 1u << bitsWanted;
    } else {
        bits = 32;
        range = 0;
        min = std::numeric_limits<std::int32_t>::min();
        max = std::numeric_limits<std::int32_t>::max();
        return;
    }
    min = -static_cast<std::int32_t>(range / 2);
    max = static_cast<std::int32_t>(static_cast<std::uint32_t>(min) + range - 1);
}

CorrectorModels::CorrectorModels(std::uint32_t bits, std::uint32_t range, std::uint32_t contexts, std::uint32_t high)
    : layout(bits, range), bitsHigh(high) {
    if (contexts == 0) throw std::invalid_argument("an integer coder needs at least one context");
    if (high == 0 || high > 11)
        throw std::invalid_argument("an integer coder codes 1 to 11 high corrector bits, not " + std::to_string(high));
    kModels.reserve(contexts);
    for (std::uint32_t c = 0; c < contexts; ++c) kModels.emplace_back(layout.bits + 1);
    bandModels.reserve(layout.bits);
    for (std::uint32_t k = 1; k <= layout.bits; ++k) bandModels.emplace_back(1u << (k < high ? k : high));
}

void CorrectorModels::reset() {
    for (auto &m : kModels) m.reset();
    zeroOrOne.reset();
    for (auto &m : bandModels) m.reset();
}

IntegerDecoder::IntegerDecoder(std::uint32_t bits, std::uint32_t contexts, std::uint32_t bitsHigh, std::uint32_t range)
    : models_(bits, range, contexts, bitsHigh) {}

void IntegerDecoder::reset() {
    models_.reset();
    k_ = 0;
}

std::int32_t IntegerDecoder::read_corrector(ArithmeticDecoder &dec, SymbolModel &kModel) {
    const std::uint32_t k = dec.decode_symbol(kModel);
    k_ = k;
    if (k == 0) return static_cast<std::int32_t>(dec.decode_bit(models_.zeroOrOne));
    if (k >= 32) return models_.layout.min;  // only the full 32-bit band reaches here
    // The band of k: [-(2^k - 1), -2^(k-1)] and [2^(k-1) + 1, 2^k], its
    // position coded in k bits (the high ones modelled, the rest raw).
    std::uint32_t position;
    if (k <= models_.bitsHigh) {
        position = dec.decode_symbol(models_.bandModels[k - 1]);
    } else {
        const std::uint32_t rawBits = k - models_.bitsHigh;
        position = dec.decode_symbol(models_.bandModels[k - 1]) << rawBits;
        position |= dec.read_bits(rawBits);
    }
    const std::uint32_t corrector =
        position >= (1u << (k - 1)) ? position + 1 : position - ((1u << k) - 1);
    return static_cast<std::int32_t>(corrector);
}

std::int32_t IntegerDecoder::decode(ArithmeticDecoder &dec, std::int32_t prediction, std::uint32_t context) {
    if (context >= models_.kModels.size())
        throw std::out_of_range("integer coder context " + std::to_string(context) + " of " +
                                std::to_string(models_.kModels.size()));
    const std::int32_t corrector = read_corrector(dec, models_.kModels[context]);
    // Two's complement sums, then folded back into [0, range).
    std::uint32_t real = static_cast<std::uint32_t>(prediction) + static_cast<std::uint32_t>(corrector);
    if (static_cast<std::int32_t>(real) < 0)
        real += models_.layout.range;
    else if (real >= models_.layout.range)
        real -= models_.layout.range;
    return static_cast<std::int32_t>(real);
}

}  // namespace tessvane::laz
