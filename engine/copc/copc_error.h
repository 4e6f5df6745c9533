// The exception the COPC layer throws: a file or octree it refuses (the
// message says what is wrong: which page, which node), or a spill or output
// file it cannot write.
#pragma once

#include "format/error.h"

#include <string>
#include <utility>

namespace tessvane::copc {

class CopcError : public Error {
public:
    explicit CopcError(std::string reason, Kind kind = Kind::refused) : Error(kind, std::move(reason)) {}
};

}  // namespace tessvane::copc
