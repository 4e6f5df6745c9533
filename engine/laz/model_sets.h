// Sets of adaptive models an item coder keeps for one chunk: made all at
// once, or each the first time its context shows up (most contexts of a
// byte-valued field never do).
#pragma once

#include "laz/arithmetic_decoder.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace tessvane::laz {

// `count` fresh models of `symbols` symbols.
inline std::vector<SymbolModel> symbol_models(std::size_t count, std::uint32_t symbols) {
    std::vector<SymbolModel> models;
    models.reserve(count);
    for (std::size_t i = 0; i < count; ++i) models.emplace_back(symbols);
    return models;
}

// The model in `slot`, made fresh the first time it is asked for.
inline SymbolModel &on_demand(std::unique_ptr<SymbolModel> &slot, std::uint32_t symbols) {
    if (!slot) slot = std::make_unique<SymbolModel>(symbols);
    return *slot;
}

// One model of `Symbols` symbols per context in [0, Contexts), each made
// the first time its context shows up in the chunk.
template <std::size_t Contexts, std::uint32_t Symbols>
class OnDemandModels {
public:
    SymbolModel &operator[](std::size_t context) { return on_demand(slots_[context], Symbols); }

private:
    std::array<std::unique_ptr<SymbolModel>, Contexts> slots_;
};

}  // namespace tessvane::laz
