// Integers coded as a correction to a prediction: first the number of
// significant bits k of the corrector (one adaptive model per context),
// then the corrector itself within its k-bit band. The encoder side uses
// the same layout (CorrectorLayout) and the same models.
#pragma once

#include "laz/arithmetic_decoder.h"

#include <cstdint>
#include <vector>

namespace tessvane::laz {

// How wide the correctors of an integer coder are: `bits` wide values
// (1..31; 0 or 32 and more for full 32-bit values), or values in [0, range)
// when `range` is not 0.
struct CorrectorLayout {
    CorrectorLayout(std::uint32_t bits, std::uint32_t range);
    std::uint32_t bits;   // significant bits of a corrector: k ranges over 0..bits
    std::uint32_t range;  // values wrap modulo this (0: modulo 2^32)
    std::int32_t min;     // correctors lie in [min, max]
    std::int32_t max;
};

// The adaptive models of an integer coder, the same on both sides: `contexts`
// models of k (at least one), a bit for the corrector when k is 0, and for
// each k the model of the corrector's position in its band (bands wider than
// `bitsHigh` bits, 1..11, send their low bits raw). Throws
// std::invalid_argument for parameters no model can be built for.
struct CorrectorModels {
    CorrectorModels(std::uint32_t bits, std::uint32_t range, std::uint32_t contexts, std::uint32_t bitsHigh);
    void reset();

    CorrectorLayout layout;
    std::uint32_t bitsHigh;
    std::vector<SymbolModel> kModels;     // per context: k in 0..layout.bits
    BitModel zeroOrOne;                   // the corrector when k is 0
    std::vector<SymbolModel> bandModels;  // [k - 1]: the corrector's band position
};

class IntegerDecoder {
public:
    // `contexts` separate k models (at least one); corrector bands wider
    // than `bitsHigh` bits (1..11) send their low bits raw. Throws
    // std::invalid_argument for parameters no model can be built for.
    IntegerDecoder(std::uint32_t bits = 16, std::uint32_t contexts = 1, std::uint32_t bitsHigh = 8,
                   std::uint32_t range = 0);
    void reset();   // fresh models (at the start of each chunk)
    // The value the stream holds for `prediction`, in context `context`
    // (std::out_of_range past the contexts asked for at construction).
    std::int32_t decode(ArithmeticDecoder &dec, std::int32_t prediction, std::uint32_t context = 0);
    std::uint32_t k() const { return k_; }   // the "k" of the last decode call (number of bits of the corrector)

private:
    std::int32_t read_corrector(ArithmeticDecoder &dec, SymbolModel &kModel);

    CorrectorModels models_;
    std::uint32_t k_ = 0;
};

}  // namespace tessvane::laz
