#include "copc/record_convert.h"

#include "copc/copc_error.h"
#include "base/le_bytes.h"

#include <cmath>
#include <cstring>
#include <string>

namespace tessvane::copc {

using tessvane::load;
using tessvane::store;

namespace {

constexpr std::size_t sizes[11] = {20, 28, 26, 34, 57, 63, 30, 36, 38, 59, 67};

// Where GPS time and RGB lie in formats 0-5 (0: none).
constexpr std::size_t gpsAt[6] = {0, 20, 0, 20, 20, 20};
constexpr std::size_t rgbAt[6] = {0, 0, 20, 28, 0, 28};

}  // namespace

unsigned las14_format_for(unsigned format) {
    static constexpr unsigned to14[11] = {6, 6, 7, 7, 6, 7, 6, 7, 8, 6, 8};
    if (format > 10) throw CopcError("point format " + std::to_string(format) + " is not a LAS format");
    return to14[format];
}

std::size_t base_record_size(unsigned format) {
    if (format > 10) throw CopcError("point format " + std::to_string(format) + " is not a LAS format");
    return sizes[format];
}

std::size_t converted_record_length(unsigned format, std::size_t recordLength) {
    const std::size_t base = base_record_size(format);
    if (recordLength < base)
        throw CopcError("records of " + std::to_string(recordLength) + " bytes are too short for point format " +
                        std::to_string(format));
    return sizes[las14_format_for(format)] + (recordLength - base);
}

void convert_records(unsigned format, const std::uint8_t *in, std::size_t inRecordLength, std::size_t count,
                     std::uint8_t *out) {
    const unsigned target = las14_format_for(format);
    const std::size_t outLength = converted_record_length(format, inRecordLength);
    const std::size_t base = sizes[format];
    const std::size_t targetBase = sizes[target];
    const std::size_t extra = inRecordLength - base;
    for (std::size_t i = 0; i < count; ++i, in += inRecordLength, out += outLength) {
        if (format >= 6) {
            // Already LAS 1.4: the fields of the target format are a prefix.
            std::memcpy(out, in, targetBase);
        } else {
            std::memcpy(out, in, 14);  // X, Y, Z, intensity
            const std::uint8_t returns = in[14];
            const std::uint8_t classification = in[15];
            out[14] = std::uint8_t((returns & 0x07) | ((returns >> 3) & 0x07) << 4);
            out[15] = std::uint8_t(((classification >> 5) & 0x07) | (returns & 0xC0));
            out[16] = std::uint8_t(classification & 0x1F);
            out[17] = in[17];
            const auto rank = static_cast<std::int8_t>(in[16]);
            store(out + 18, static_cast<std::int16_t>(std::lround(rank * 500.0 / 3.0)));
            std::memcpy(out + 20, in + 18, 2);  // point source id
            const double gps = gpsAt[format] ? load<double>(in + gpsAt[format]) : 0.0;
            store(out + 22, gps);
            if (rgbAt[format]) std::memcpy(out + 30, in + rgbAt[format], 6);
        }
        std::memcpy(out + targetBase, in + base, extra);
    }
}

}  // namespace tessvane::copc
