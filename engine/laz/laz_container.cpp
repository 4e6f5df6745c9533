#include "laz/laz_container.h"

#include "format/error.h"
#include "format/las_fields.h"
#include "format/las_format.h"
#include "laz/laszip_vlr.h"

namespace tessvane {

namespace {

constexpr std::uint8_t compressed_flag = 0x80;

bool is_laz_vlr(const VlrPlace &vlr) { return vlr.is(laz::laz_vlr_user_id, laz::laz_vlr_record_id); }

}  // namespace

std::vector<std::uint8_t> las_prefix(const std::vector<std::uint8_t> &prefix) {
    RecordPrefix edited(prefix);
    edited.remove_if(is_laz_vlr);
    std::vector<std::uint8_t> out = edited.bytes();
    out[header_field::point_data_format.offset] &= static_cast<std::uint8_t>(~compressed_format_bits);
    return out;
}

std::vector<std::uint8_t> laz_prefix(const std::vector<std::uint8_t> &prefix, const std::vector<std::uint8_t> &lazVlrPayload) {
    RecordPrefix edited(prefix);
    if (lazVlrPayload.size() > 0xFFFF) throw refused("its compression record would be too long");
    edited.add({laz::laz_vlr_user_id, laz::laz_vlr_record_id, "compression of the point records", lazVlrPayload});
    std::vector<std::uint8_t> out = edited.bytes();
    out[header_field::point_data_format.offset] |= compressed_flag;
    return out;
}

}  // namespace tessvane
