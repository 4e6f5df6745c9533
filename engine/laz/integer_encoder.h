// The writing side of the integer coder: a value sent as its corrector from
// a prediction, with the models IntegerDecoder reads it with.
#pragma once

#include "laz/arithmetic_encoder.h"
#include "laz/integer_decoder.h"

#include <cstdint>
#include <vector>

namespace tessvane::laz {

class IntegerEncoder {
public:
    // The parameters of the IntegerDecoder that reads the values back.
    IntegerEncoder(std::uint32_t bits = 16, std::uint32_t contexts = 1, std::uint32_t bitsHigh = 8,
                   std::uint32_t range = 0);
    void reset();  // fresh models (at the start of each chunk)
    void encode(ArithmeticEncoder &enc, std::int32_t prediction, std::int32_t real, std::uint32_t context = 0);
    std::uint32_t k() const { return k_; }  // significant bits of the last corrector

private:
    void write_corrector(ArithmeticEncoder &enc, std::int32_t corrector, SymbolModel &kModel);

    CorrectorModels models_;
    std::uint32_t k_ = 0;
};

}  // namespace tessvane::laz
