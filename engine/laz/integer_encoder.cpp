#include "laz/integer_encoder.h"

#include <bit>
#include <stdexcept>
#include <string>

namespace tessvane::laz {

IntegerEncoder::IntegerEncoder(std::uint32_t bits, std::uint32_t contexts, std::uint32_t bitsHigh, std::uint32_t range)
    : models_(bits, range, contexts, bitsHigh) {}

void IntegerEncoder::reset() {
    models_.reset();
    k_ = 0;
}

void IntegerEncoder::encode(ArithmeticEncoder &enc, std::int32_t prediction, std::int32_t real, std::uint32_t context) {
    if (context >= models_.kModels.size())
        throw std::out_of_range("integer coder context " + std::to_string(context) + " of " +
                                std::to_string(models_.kModels.size()));
    // The difference, folded into [min, max] when the values wrap.
    std::uint32_t corrector = static_cast<std::uint32_t>(real) - static_cast<std::uint32_t>(prediction);
    const auto signedCorrector = static_cast<std::int32_t>(corrector);
    if (signedCorrector < models_.layout.min)
        corrector += models_.layout.range;
    else if (signedCorrector > models_.layout.max)
        corrector -= models_.layout.range;
    write_corrector(enc, static_cast<std::int32_t>(corrector), models_.kModels[context]);
}

void IntegerEncoder::write_corrector(ArithmeticEncoder &enc, std::int32_t corrector, SymbolModel &kModel) {
    // k: the bits of |c| for c <= 0, of c - 1 for c > 0, so that 0 and 1 share k = 0.
    const auto c = static_cast<std::uint32_t>(corrector);
    const std::uint32_t magnitude = corrector <= 0 ? 0u - c : c - 1;
    const auto k = static_cast<std::uint32_t>(std::bit_width(magnitude));
    k_ = k;
    enc.encode_symbol(kModel, k);
    if (k == 0) {
        enc.encode_bit(models_.zeroOrOne, c);
        return;
    }
    if (k >= 32) return;  // the one corrector of 32 bits: min
    // The position within the band of k, as the decoder undoes it.
    const std::uint32_t position = corrector < 0 ? c + ((1u << k) - 1) : c - 1;
    if (k <= models_.bitsHigh) {
        enc.encode_symbol(models_.bandModels[k - 1], position);
    } else {
        const std::uint32_t rawBits = k - models_.bitsHigh;
        enc.encode_symbol(models_.bandModels[k - 1], position >> rawBits);
        enc.write_bits(rawBits, position & ((1u << rawBits) - 1));
    }
}

}  // namespace tessvane::laz
