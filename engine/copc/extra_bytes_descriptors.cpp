#include "copc/extra_bytes_descriptors.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace tessvane::copc {

namespace {

// Where the fields of a descriptor lie (LAS 1.4: no_data, min, max, scale
// and offset are 8 bytes each, followed by the 16 deprecated bytes that
// held the second and third elements of an array).
namespace at {
constexpr std::size_t dataType = 2;
constexpr std::size_t name = 4;
constexpr std::size_t nameSize = 32;
constexpr std::size_t noData = 40;
constexpr std::size_t fieldStride = 24;  // no_data, min, max, scale, offset
constexpr std::size_t fields = 5;
constexpr std::size_t description = 160;
constexpr std::size_t descriptionSize = 32;
}  // namespace at

bool deprecated_type(std::uint8_t type) { return type >= 11 && type <= 30; }

bool whole_descriptors(const std::vector<std::uint8_t> &payload) {
    return !payload.empty() && payload.size() % extra_bytes_descriptor_size == 0;
}

std::string name_of(const std::uint8_t *descriptor) {
    const char *name = reinterpret_cast<const char *>(descriptor + at::name);
    return std::string(name, strnlen(name, at::nameSize));
}

}  // namespace

bool has_deprecated_extra_bytes(const std::vector<std::uint8_t> &payload) {
    if (!whole_descriptors(payload)) return false;
    for (std::size_t d = 0; d < payload.size(); d += extra_bytes_descriptor_size)
        if (deprecated_type(payload[d + at::dataType])) return true;
    return false;
}

std::vector<std::uint8_t> current_extra_bytes(const std::vector<std::uint8_t> &payload) {
    if (!whole_descriptors(payload)) return payload;
    std::vector<std::uint8_t> out;
    out.reserve(payload.size());
    for (std::size_t d = 0; d < payload.size(); d += extra_bytes_descriptor_size) {
        const std::uint8_t *old = payload.data() + d;
        const std::uint8_t type = old[at::dataType];
        if (!deprecated_type(type)) {
            out.insert(out.end(), old, old + extra_bytes_descriptor_size);
            continue;
        }
        const unsigned elements = type <= 20 ? 2 : 3;
        const std::uint8_t element = static_cast<std::uint8_t>(type <= 20 ? type - 10 : type - 20);
        const std::string name = name_of(old);
        for (unsigned i = 0; i < elements; ++i) {
            std::uint8_t next[extra_bytes_descriptor_size] = {};
            next[at::dataType] = element;
            next[at::dataType + 1] = old[at::dataType + 1];  // options
            const std::string suffix = " [" + std::to_string(i) + "]";
            const std::string full = name.substr(0, std::min(name.size(), at::nameSize - suffix.size())) + suffix;
            std::memcpy(next + at::name, full.data(), full.size());
            for (std::size_t f = 0; f < at::fields; ++f)
                std::memcpy(next + at::noData + f * at::fieldStride, old + at::noData + f * at::fieldStride + 8 * i, 8);
            std::memcpy(next + at::description, old + at::description, at::descriptionSize);
            out.insert(out.end(), next, next + extra_bytes_descriptor_size);
        }
    }
    return out;
}

}  // namespace tessvane::copc
