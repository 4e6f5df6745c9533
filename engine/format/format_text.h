// printf-style formatting into a std::string, for messages of any length.
#pragma once

#include <string>

namespace tessvane {

[[gnu::format(printf, 1, 2)]] std::string format_text(const char *format, ...);

}  // namespace tessvane
