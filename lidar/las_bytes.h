// Field access on LAS byte images: the little-endian loads and stores of
// le_bytes.h at the offsets the packed layouts of LiDAR.h pin down.
#pragma once

#include "lidar/LiDAR.h"
#include "base/le_bytes.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace lidar {

// Reads or writes the field of a LAS12Header (or point record) image by name.
#define LAS_GET(image, Type, field) \
    ::tessvane::load<decltype(Type::field)>((image) + offsetof(Type, field))
#define LAS_SET(image, Type, field, value) \
    ::tessvane::store<decltype(Type::field)>((image) + offsetof(Type, field), (value))

// Record size of each point format, 0 for formats outside 0-3.
constexpr unsigned point_record_size(unsigned format) {
    switch (format) {
    case 0: return sizeof(LAS12fm0);
    case 1: return sizeof(LAS12fm1);
    case 2: return sizeof(LAS12fm2);
    case 3: return sizeof(LAS12fm3);
    default: return 0;
    }
}

// The header fields that say where the records are and how many there are.
struct PointDataLayout {
    std::uint16_t headerSize;
    std::uint32_t offsetToData;
    std::uint16_t recordLength;
    std::uint32_t recordCount;

    std::uint64_t bytes_needed() const {
        return std::uint64_t{offsetToData} + std::uint64_t{recordCount} * recordLength;
    }
};

inline PointDataLayout point_data_layout(const std::uint8_t *header) {
    return {LAS_GET(header, LAS12Header, HeaderSize), LAS_GET(header, LAS12Header, OffsetToData),
            LAS_GET(header, LAS12Header, PointDataRecordLength),
            LAS_GET(header, LAS12Header, NumberOfPointReturns)};
}

}  // namespace lidar
