// The refusals of the motion family: a motion that cannot be built or
// inverted, and text that does not describe one.
#pragma once

#include "format/error.h"

#include <string>

namespace tessvane::motion {

// A motion refused for what its numbers mean: singular, not finite, too few
// or degenerate control points. The message is the reason, ready to print;
// to the engine it is a refusal like any other.
class MotionError : public Error {
public:
    explicit MotionError(std::string reason) : Error(Kind::refused, std::move(reason)) {}
};

// Text that does not parse. `line()` is the 1-based line of a file's
// contents that holds the fault, or 0 for text given on the command line.
class MotionParseError : public MotionError {
public:
    MotionParseError(const std::string &reason, int line = 0)
        : MotionError(line > 0 ? "line " + std::to_string(line) + ": " + reason : reason), line_(line) {}
    int line() const { return line_; }

private:
    int line_;
};

}  // namespace tessvane::motion
