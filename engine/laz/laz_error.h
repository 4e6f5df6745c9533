// The one exception the LAZ codec throws for a file it cannot read: damaged,
// truncated, inconsistent or using something it does not decode. The
// message says what is wrong, naming the chunk where one is concerned.
#pragma once

#include <stdexcept>

namespace tessvane::laz {

class LazError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace tessvane::laz
