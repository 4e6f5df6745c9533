// The VLR that makes a LAS file a LAZ file: which compressor and coder wrote
// the point data, in what chunks, and the list of items each point record is
// cut into (each item coded by its own model, in this order).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tessvane::laz {

// The VLR's key: user id and record id.
inline constexpr char laz_vlr_user_id[] = "laszip encoded";
inline constexpr std::uint16_t laz_vlr_record_id = 22204;

enum class ItemType : std::uint16_t {
    Byte = 0,  // extra bytes of formats 0-5
    Short = 1,
    Int = 2,
    Long = 3,
    Float = 4,
    Double = 5,
    Point10 = 6,  // the 20 bytes formats 0-5 share
    GpsTime11 = 7,
    Rgb12 = 8,
    WavePacket13 = 9,
    Point14 = 10,  // the 30 bytes formats 6-10 share
    Rgb14 = 11,
    RgbNir14 = 12,
    WavePacket14 = 13,
    Byte14 = 14,  // extra bytes of formats 6-10
};

// "POINT10", "BYTE14"... or "item type N" outside the list.
std::string item_type_name(std::uint16_t type);

struct LazItem {
    ItemType type;
    std::uint16_t size;     // bytes of the record it covers
    std::uint16_t version;  // which coding of that item
};

namespace compressor {
inline constexpr std::uint16_t none = 0;
inline constexpr std::uint16_t pointwise = 1;          // one stream for all points, no chunk table
inline constexpr std::uint16_t pointwise_chunked = 2;  // chunks of points, item after item
inline constexpr std::uint16_t layered_chunked = 3;    // chunks of LAS 1.4 points, field groups in layers
}  // namespace compressor

inline constexpr std::uint32_t variable_chunk_size = 0xFFFFFFFFu;

struct LazItems {
    std::uint16_t compressor = compressor::pointwise_chunked;
    std::uint16_t coder = 0;  // 0: arithmetic, the only one
    std::uint8_t versionMajor = 0;
    std::uint8_t versionMinor = 0;
    std::uint16_t versionRevision = 0;
    std::uint32_t options = 0;
    // Points per chunk. variable_chunk_size: the chunk table says for each
    // chunk; 0 with a chunked compressor is read the same way.
    std::uint32_t chunkSize = 0;
    std::int64_t specialEvlrCount = -1;  // -1 when unused
    std::int64_t specialEvlrOffset = -1;
    std::vector<LazItem> items;

    bool variable_chunks() const { return chunkSize == variable_chunk_size || chunkSize == 0; }
    bool layered() const { return compressor == compressor::layered_chunked; }
    bool chunked() const { return compressor != compressor::pointwise; }
    // Bytes of one point: the items' sizes added up.
    std::size_t point_size() const;
};

// Reads the VLR's payload (`size` bytes after its 54-byte header). Throws
// LazError when the payload is too short, its item count disagrees with its
// length, a compressor or coder is unknown, or an item's type, size or
// version is not one this codec decodes.
LazItems parse_laz_vlr(const std::uint8_t *payload, std::size_t size);

// The payload for these items, as parse_laz_vlr() reads it.
std::vector<std::uint8_t> write_laz_vlr(const LazItems &items);

// Checks that the items make up exactly the records of LAS point format
// `pointFormat` (the format byte with the compression flags cleared) of
// `recordLength` bytes: the fixed items that format has, in order, then the
// extra bytes. Throws LazError saying what differs.
void check_items_match_format(const LazItems &items, unsigned pointFormat, unsigned recordLength);

}  // namespace tessvane::laz
