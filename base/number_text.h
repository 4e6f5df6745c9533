// Numbers written as text, read strictly: the one reading every number
// option of tessvane-move and every number of the engine's text forms.
//
// A decimal number is an optional sign, digits with at most one point and
// digits on at least one side of it, and an optional exponent (e or E, an
// optional sign, digits): "5", "-0.25", "+3.", ".5", "1e-3". Nothing else
// is part of it: no blank before or after, no hexadecimal form, no inf or
// nan, no empty text. A whole number is digits only (at least one).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tessvane {

// Whether `text` has the form of a decimal number, whatever its size.
bool decimal_shape(std::string_view text);

// The double nearest to a decimal number, or nothing when `text` is no
// decimal number or its size is beyond every finite double. A number too
// small for the smallest double is zero, with its sign.
std::optional<double> decimal_number(std::string_view text);

// A whole number that fits 64 bits, or nothing.
std::optional<std::uint64_t> whole_number(std::string_view text);

}  // namespace tessvane
