#include "base/number_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace tessvane {

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

// Whether a decimal number whose double rounds to zero or to infinity is
// below the doubles rather than above them: its first significant digit
// stands, after the exponent, left of the point or right of it.
bool below_doubles(std::string_view text) {
    std::size_t i = (text.front() == '+' || text.front() == '-') ? 1 : 0;
    long long place = 0;  // the power of ten of the first significant digit
    bool significant = false, afterPoint = false;
    for (; i < text.size() && text[i] != 'e' && text[i] != 'E'; ++i) {
        if (text[i] == '.') {
            afterPoint = true;
        } else if (!significant) {
            if (afterPoint) --place;
            if (text[i] != '0') {
                significant = true;
                if (afterPoint) break;
            }
        } else if (!afterPoint) {
            ++place;
        }
    }
    if (!significant) return true;
    while (i < text.size() && text[i] != 'e' && text[i] != 'E') ++i;
    long long exponent = 0;
    if (i < text.size()) {
        ++i;
        const bool negative = text[i] == '-';
        if (text[i] == '+' || text[i] == '-') ++i;
        for (; i < text.size(); ++i) exponent = std::min<long long>(exponent * 10 + (text[i] - '0'), 1'000'000'000);
        if (negative) exponent = -exponent;
    }
    return place + exponent < 0;
}

}  // namespace

bool decimal_shape(std::string_view s) {
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < s.size() && digit(s[i])) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && digit(s[i])) ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t exponentDigits = 0;
        while (i < s.size() && digit(s[i])) ++i, ++exponentDigits;
        if (exponentDigits == 0) return false;
    }
    return i == s.size();
}

std::optional<double> decimal_number(std::string_view text) {
    if (!decimal_shape(text)) return std::nullopt;
    // from_chars takes no '+'; alone it would also take inf, nan and more.
    const std::string_view unsigned_text = text.front() == '+' ? text.substr(1) : text;
    double value = 0;
    const auto [end, error] = std::from_chars(unsigned_text.data(), unsigned_text.data() + unsigned_text.size(), value);
    if (error == std::errc::result_out_of_range && below_doubles(text)) return text.front() == '-' ? -0.0 : 0.0;
    if (error != std::errc{} || end != unsigned_text.data() + unsigned_text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<std::uint64_t> whole_number(std::string_view text) {
    if (text.empty()) return std::nullopt;
    for (const char c : text)
        if (!digit(c)) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace tessvane
