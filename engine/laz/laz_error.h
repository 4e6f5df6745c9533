// What the LAZ codec throws for a file it cannot read: damaged, truncated,
// inconsistent or using something it does not decode. The message says what
// is wrong, naming the chunk where one is concerned. It is the engine's one
// error, a refusal.
#pragma once

#include "format/error.h"

#include <string>

namespace tessvane::laz {

class LazError : public Error {
public:
    explicit LazError(std::string reason) : Error(Kind::refused, std::move(reason)) {}
};

}  // namespace tessvane::laz
