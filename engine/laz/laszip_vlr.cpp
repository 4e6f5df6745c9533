#include "laz/laszip_vlr.h"

#include "base/le_bytes.h"
#include "laz/laz_error.h"

#include <array>
#include <string_view>

namespace tessvane::laz {

namespace {

// compressor u16, coder u16, version major u8, minor u8, revision u16,
// options u32, chunk size u32, special EVLR count i64, offset i64, item count u16.
constexpr std::size_t fixed_part = 34;
constexpr std::size_t item_entry = 6;  // type u16, size u16, version u16

constexpr std::array<std::string_view, 15> type_names = {
    "BYTE",   "SHORT",        "INT",     "LONG",  "FLOAT",    "DOUBLE",       "POINT10", "GPSTIME11",
    "RGB12",  "WAVEPACKET13", "POINT14", "RGB14", "RGBNIR14", "WAVEPACKET14", "BYTE14",
};

bool is_las14_item(ItemType type) {
    switch (type) {
    case ItemType::Point14:
    case ItemType::Rgb14:
    case ItemType::RgbNir14:
    case ItemType::WavePacket14:
    case ItemType::Byte14: return true;
    default: return false;
    }
}

// Refuses an item this codec cannot decode: an unknown type, the wrong size
// for its type, or a version no encoder wrote for it.
void check_item(const LazItem &item, std::size_t index) {
    const auto type = static_cast<std::uint16_t>(item.type);
    const std::string where = "item " + std::to_string(index + 1) + " (" + item_type_name(type) + ")";
    if (type >= type_names.size())
        throw LazError("the LAZ VLR lists an unknown item type " + std::to_string(type) + " as item " +
                       std::to_string(index + 1));
    std::uint16_t size = 0;  // 0: any size from 1 up
    bool versionKnown = false;
    const std::uint16_t v = item.version;
    switch (item.type) {
    case ItemType::Byte: versionKnown = v == 1 || v == 2; break;
    case ItemType::Point10: size = 20; versionKnown = v == 1 || v == 2; break;
    case ItemType::GpsTime11: size = 8; versionKnown = v == 1 || v == 2; break;
    case ItemType::Rgb12: size = 6; versionKnown = v == 1 || v == 2; break;
    // Version 1 is the only coding of the wave packet there is; lazrs labels
    // the same coding version 2 (the version of the items around it).
    case ItemType::WavePacket13: size = 29; versionKnown = v == 1 || v == 2; break;
    // Version 2 of the LAS 1.4 items is read as version 3, 4 corrects how 3
    // switches contexts.
    case ItemType::Point14: size = 30; versionKnown = v >= 2 && v <= 4; break;
    case ItemType::Rgb14: size = 6; versionKnown = v >= 2 && v <= 4; break;
    case ItemType::RgbNir14: size = 8; versionKnown = v >= 2 && v <= 4; break;
    case ItemType::WavePacket14: size = 29; versionKnown = v == 3 || v == 4; break;
    case ItemType::Byte14: versionKnown = v >= 2 && v <= 4; break;
    default:
        throw LazError("the LAZ VLR lists " + where + ", an item type no compressor writes");
    }
    if (size != 0 ? item.size != size : item.size == 0)
        throw LazError("the LAZ VLR gives " + where + " a size of " + std::to_string(item.size) + " bytes, not " +
                       (size != 0 ? std::to_string(size) : std::string("at least 1")));
    if (!versionKnown)
        throw LazError("the LAZ VLR lists " + where + " in version " + std::to_string(v) +
                       ", which is not decoded");
}

std::string list_names(const std::vector<LazItem> &items) {
    std::string text;
    for (const auto &item : items) {
        if (!text.empty()) text += ", ";
        text += item_type_name(static_cast<std::uint16_t>(item.type));
        text += "(" + std::to_string(item.size) + ")";
    }
    return text;
}

}  // namespace

std::string item_type_name(std::uint16_t type) {
    if (type < type_names.size()) return std::string(type_names[type]);
    return "item type " + std::to_string(type);
}

std::size_t LazItems::point_size() const {
    std::size_t total = 0;
    for (const auto &item : items) total += item.size;
    return total;
}

LazItems parse_laz_vlr(const std::uint8_t *payload, std::size_t size) {
    if (payload == nullptr || size < fixed_part)
        throw LazError("the LAZ VLR holds " + std::to_string(size) + " bytes, fewer than the " +
                       std::to_string(fixed_part) + " of its fixed fields");
    LazItems out;
    out.compressor = tessvane::load<std::uint16_t>(payload);
    out.coder = tessvane::load<std::uint16_t>(payload + 2);
    out.versionMajor = payload[4];
    out.versionMinor = payload[5];
    out.versionRevision = tessvane::load<std::uint16_t>(payload + 6);
    out.options = tessvane::load<std::uint32_t>(payload + 8);
    out.chunkSize = tessvane::load<std::uint32_t>(payload + 12);
    out.specialEvlrCount = tessvane::load<std::int64_t>(payload + 16);
    out.specialEvlrOffset = tessvane::load<std::int64_t>(payload + 24);
    const std::size_t count = tessvane::load<std::uint16_t>(payload + 32);

    if (count == 0) throw LazError("the LAZ VLR lists no items");
    if (size != fixed_part + count * item_entry)
        throw LazError("the LAZ VLR lists " + std::to_string(count) + " items, which take " +
                       std::to_string(fixed_part + count * item_entry) + " bytes, but holds " +
                       std::to_string(size));
    if (out.compressor == compressor::none)
        throw LazError("the LAZ VLR names compressor 0: the points are not compressed");
    if (out.compressor > compressor::layered_chunked)
        throw LazError("the LAZ VLR names an unknown compressor " + std::to_string(out.compressor));
    if (out.coder != 0)
        throw LazError("the LAZ VLR names an unknown coder " + std::to_string(out.coder) +
                       " (only 0, arithmetic, exists)");
    out.items.reserve(count);
    bool anyLas14 = false;
    bool allLas14 = true;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t *entry = payload + fixed_part + i * item_entry;
        const LazItem item{static_cast<ItemType>(tessvane::load<std::uint16_t>(entry)),
                           tessvane::load<std::uint16_t>(entry + 2), tessvane::load<std::uint16_t>(entry + 4)};
        check_item(item, i);
        anyLas14 = anyLas14 || is_las14_item(item.type);
        allLas14 = allLas14 && is_las14_item(item.type);
        out.items.push_back(item);
    }
    if (anyLas14 && !allLas14)
        throw LazError("the LAZ VLR mixes LAS 1.4 items with older ones: " + list_names(out.items));
    if (out.layered() != allLas14)
        throw LazError(out.layered() ? "the LAZ VLR names the layered compressor for items it does not apply to: " +
                                           list_names(out.items)
                                     : "the LAZ VLR names compressor " + std::to_string(out.compressor) +
                                           " for LAS 1.4 items, which are only compressed in layers");
    // Compressors 1.x to 3.x wrote every LAZ file there is (4 is kept for
    // the items of LAS 1.5); 0 or a later major version is not a LAZ VLR
    // any writer made.
    if (out.versionMajor == 0 || out.versionMajor > 4)
        throw LazError("the LAZ VLR names compressor version " + std::to_string(out.versionMajor) + "." +
                       std::to_string(out.versionMinor) + "r" + std::to_string(out.versionRevision) +
                       ", which no compressor wrote");
    // The special EVLRs are either unused (both -1) or somewhere in the file.
    const bool noSpecial = out.specialEvlrCount == -1 && out.specialEvlrOffset == -1;
    if (!noSpecial && (out.specialEvlrCount < 0 || out.specialEvlrOffset < 0))
        throw LazError("the LAZ VLR gives " + std::to_string(out.specialEvlrCount) + " special EVLRs at offset " +
                       std::to_string(out.specialEvlrOffset) + ": both are -1 or neither is negative");

    return out;
}

std::vector<std::uint8_t> write_laz_vlr(const LazItems &items) {
    std::vector<std::uint8_t> out(fixed_part + items.items.size() * item_entry);
    std::uint8_t *at = out.data();
    tessvane::store<std::uint16_t>(at, items.compressor);
    tessvane::store<std::uint16_t>(at + 2, items.coder);
    at[4] = items.versionMajor;
    at[5] = items.versionMinor;
    tessvane::store<std::uint16_t>(at + 6, items.versionRevision);
    tessvane::store<std::uint32_t>(at + 8, items.options);
    tessvane::store<std::uint32_t>(at + 12, items.chunkSize);
    tessvane::store<std::int64_t>(at + 16, items.specialEvlrCount);
    tessvane::store<std::int64_t>(at + 24, items.specialEvlrOffset);
    tessvane::store<std::uint16_t>(at + 32, static_cast<std::uint16_t>(items.items.size()));
    for (std::size_t i = 0; i < items.items.size(); ++i) {
        std::uint8_t *entry = at + fixed_part + i * item_entry;
        tessvane::store<std::uint16_t>(entry, static_cast<std::uint16_t>(items.items[i].type));
        tessvane::store<std::uint16_t>(entry + 2, items.items[i].size);
        tessvane::store<std::uint16_t>(entry + 4, items.items[i].version);
    }
    return out;
}

void check_items_match_format(const LazItems &items, unsigned pointFormat, unsigned recordLength) {
    if (pointFormat > 10)
        throw LazError("point format " + std::to_string(pointFormat) + " has no LAZ item list");
    if (recordLength > 0xFFFF) throw LazError("record length " + std::to_string(recordLength) + " is over 65535");
    // The fixed items of each format, in the order they are listed.
    const bool las14 = pointFormat >= 6;
    const bool gpsTime = pointFormat != 0 && pointFormat != 2 && !las14;
    const bool rgb = pointFormat == 2 || pointFormat == 3 || pointFormat == 5 || pointFormat == 7;
    const bool rgbNir = pointFormat == 8 || pointFormat == 10;
    const bool wave = pointFormat == 4 || pointFormat == 5 || pointFormat == 9 || pointFormat == 10;

    std::vector<LazItem> expected;
    if (las14) {
        expected.push_back({ItemType::Point14, 30, 0});
        if (rgb) expected.push_back({ItemType::Rgb14, 6, 0});
        if (rgbNir) expected.push_back({ItemType::RgbNir14, 8, 0});
        if (wave) expected.push_back({ItemType::WavePacket14, 29, 0});
    } else {
        expected.push_back({ItemType::Point10, 20, 0});
        if (gpsTime) expected.push_back({ItemType::GpsTime11, 8, 0});
        if (rgb) expected.push_back({ItemType::Rgb12, 6, 0});
        if (wave) expected.push_back({ItemType::WavePacket13, 29, 0});
    }
    std::size_t fixedBytes = 0;
    for (const auto &item : expected) fixedBytes += item.size;
    if (recordLength < fixedBytes)
        throw LazError("record length " + std::to_string(recordLength) + " is shorter than the " +
                       std::to_string(fixedBytes) + " bytes of point format " + std::to_string(pointFormat));
    if (recordLength > fixedBytes)
        expected.push_back({las14 ? ItemType::Byte14 : ItemType::Byte,
                            static_cast<std::uint16_t>(recordLength - fixedBytes), 0});

    bool same = expected.size() == items.items.size();
    for (std::size_t i = 0; same && i < expected.size(); ++i)
        same = expected[i].type == items.items[i].type && expected[i].size == items.items[i].size;
    if (!same)
        throw LazError("the LAZ items " + list_names(items.items) + " do not make up point format " +
                       std::to_string(pointFormat) + " records of " + std::to_string(recordLength) +
                       " bytes, which take " + list_names(expected));
}

}  // namespace tessvane::laz
