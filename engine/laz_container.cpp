#include "laz_container.h"

#include "las_bytes.h"
#include "las_format.h"
#include "laszip_vlr.h"

#include <cstring>

namespace tessvane {

namespace {

constexpr std::size_t vlr_header_size = 54;
static_assert(sizeof laz::laz_vlr_user_id <= 16, "a VLR's user id has 16 bytes");
constexpr std::uint8_t compressed_flag = 0x80;

std::uint16_t header_size(const std::vector<std::uint8_t> &prefix) { return LAS_GET(prefix.data(), LAS12Header, HeaderSize); }

void set_layout(std::vector<std::uint8_t> &prefix, std::uint32_t vlrs) {
    LAS_SET(prefix.data(), LAS12Header, OffsetToData, static_cast<std::uint32_t>(prefix.size()));
    LAS_SET(prefix.data(), LAS12Header, NumberOfVariableLengthRecords, vlrs);
}

}  // namespace

std::vector<VlrPlace> list_vlrs(const std::vector<std::uint8_t> &prefix, std::string &problem) {
    std::vector<VlrPlace> vlrs;
    if (prefix.size() < LAS_HEADER_SIZE || header_size(prefix) > prefix.size()) {
        problem = "its header runs into its point records";
        return {};
    }
    const std::uint32_t count = LAS_GET(prefix.data(), LAS12Header, NumberOfVariableLengthRecords);
    std::size_t at = header_size(prefix);
    for (std::uint32_t i = 0; i < count; ++i) {
        if (prefix.size() - at < vlr_header_size) {
            problem = "VLR " + std::to_string(i + 1) + " of " + std::to_string(count) + " runs into the point records";
            return {};
        }
        const std::size_t size = vlr_header_size + lidar::load<std::uint16_t>(prefix.data() + at + 20);
        if (prefix.size() - at < size) {
            problem = "VLR " + std::to_string(i + 1) + " of " + std::to_string(count) + " runs into the point records";
            return {};
        }
        const bool compression = std::memcmp(prefix.data() + at + 2, laz::laz_vlr_user_id, sizeof laz::laz_vlr_user_id) == 0 &&
                                 lidar::load<std::uint16_t>(prefix.data() + at + 18) == laz::laz_vlr_record_id;
        vlrs.push_back({at, size, compression});
        at += size;
    }
    return vlrs;
}

std::vector<std::uint8_t> las_prefix(const std::vector<std::uint8_t> &prefix, std::string &problem) {
    const std::vector<VlrPlace> vlrs = list_vlrs(prefix, problem);
    if (!problem.empty()) return {};
    std::vector<std::uint8_t> out(prefix.begin(), prefix.begin() + header_size(prefix));
    std::uint32_t kept = 0;
    std::size_t end = header_size(prefix);
    for (const VlrPlace &v : vlrs) {
        end = v.offset + v.size;
        if (v.compression) continue;
        out.insert(out.end(), prefix.begin() + static_cast<std::ptrdiff_t>(v.offset),
                   prefix.begin() + static_cast<std::ptrdiff_t>(v.offset + v.size));
        ++kept;
    }
    out.insert(out.end(), prefix.begin() + static_cast<std::ptrdiff_t>(end), prefix.end());
    out[offsetof(LAS12Header, PointDataFormatID)] &= static_cast<std::uint8_t>(~compressed_format_bits);
    set_layout(out, kept);
    return out;
}

std::vector<std::uint8_t> laz_prefix(const std::vector<std::uint8_t> &prefix, const std::vector<std::uint8_t> &lazVlrPayload,
                                     std::string &problem) {
    const std::vector<VlrPlace> vlrs = list_vlrs(prefix, problem);
    if (!problem.empty()) return {};
    if (lazVlrPayload.size() > 0xFFFF) {
        problem = "its compression record would be too long";
        return {};
    }
    const std::size_t end = vlrs.empty() ? header_size(prefix) : vlrs.back().offset + vlrs.back().size;
    std::vector<std::uint8_t> vlr(vlr_header_size, 0);
    std::memcpy(vlr.data() + 2, laz::laz_vlr_user_id, sizeof laz::laz_vlr_user_id);
    lidar::store(vlr.data() + 18, laz::laz_vlr_record_id);
    lidar::store(vlr.data() + 20, static_cast<std::uint16_t>(lazVlrPayload.size()));
    const char description[] = "compression of the point records";
    std::memcpy(vlr.data() + 22, description, sizeof description - 1);
    vlr.insert(vlr.end(), lazVlrPayload.begin(), lazVlrPayload.end());

    std::vector<std::uint8_t> out(prefix.begin(), prefix.begin() + static_cast<std::ptrdiff_t>(end));
    out.insert(out.end(), vlr.begin(), vlr.end());
    out.insert(out.end(), prefix.begin() + static_cast<std::ptrdiff_t>(end), prefix.end());
    out[offsetof(LAS12Header, PointDataFormatID)] |= compressed_flag;
    set_layout(out, static_cast<std::uint32_t>(vlrs.size() + 1));
    return out;
}

void move_tail_offsets(std::uint8_t *header, std::size_t headerSize, std::uint64_t oldTail, std::uint64_t newTail) {
    const unsigned minor = LAS_GET(header, LAS12Header, VersionMinor);
    auto shift = [&](std::size_t field) {
        if (headerSize < field + 8) return;
        const auto at = lidar::load<std::uint64_t>(header + field);
        if (at != 0 && at >= oldTail) lidar::store<std::uint64_t>(header + field, at - oldTail + newTail);
    };
    if (minor >= 3) shift(las13_field::start_of_waveform_data);
    if (minor >= 4) shift(las14_field::start_of_first_evlr);
}

}  // namespace tessvane
