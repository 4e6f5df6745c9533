#include "format/vlr_records.h"

#include "format/error.h"
#include "format/las_fields.h"
#include "format/las_format.h"

#include <algorithm>
#include <cstring>

namespace tessvane {

namespace {

std::string user_id_of(const std::uint8_t *head) {
    const char *id = reinterpret_cast<const char *>(head + vlr_header.userId);
    return std::string(id, strnlen(id, user_id_size));
}

std::string n(std::uint64_t value) { return std::to_string(value); }

// Walks records of the header layout given, with a payload length of type
// `Length` (u16 for VLRs, u64 for extended ones).
template <typename Length>
std::vector<VlrPlace> walk(const ReadAt &read, std::uint64_t start, std::uint32_t count, std::uint64_t limit,
                           const RecordHeaderLayout &fields, const char *kind, const char *what) {
    const std::size_t headerSize = fields.size;
    std::vector<VlrPlace> places;
    std::uint64_t at = start;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::string which = std::string(kind) + " " + n(i + 1) + " of " + n(count);
        if (at > limit || limit - at < headerSize) throw refused(which + " runs into " + what);
        std::uint8_t head[evlr_header.size];
        if (!read(at, headerSize, head)) throw failed("cannot read " + which);
        VlrPlace place;
        place.offset = at;
        place.headerSize = headerSize;
        place.payloadSize = tessvane::load<Length>(head + fields.recordLength);
        place.userId = user_id_of(head);
        place.recordId = tessvane::load<std::uint16_t>(head + fields.recordId);
        if (limit - at - headerSize < place.payloadSize)
            throw refused(which + " (" + n(place.payloadSize) + " bytes) runs into " + what);
        at = place.end();
        places.push_back(std::move(place));
    }
    return places;
}

}  // namespace

std::vector<VlrPlace> walk_vlrs(const ReadAt &read, std::uint64_t start, std::uint32_t count, std::uint64_t limit) {
    return walk<std::uint16_t>(read, start, count, limit, vlr_header, "VLR", "the point records");
}

std::vector<VlrPlace> walk_evlrs(const ReadAt &read, std::uint64_t start, std::uint32_t count, std::uint64_t limit) {
    return walk<std::uint64_t>(read, start, count, limit, evlr_header, "extended VLR", "the end of the file");
}

std::optional<std::string> evlrs_cut_short(const ReadAt &read, const std::uint8_t *header, std::size_t available,
                                           std::uint64_t fileSize) {
    if (available < header_size_las14 || read_field(header, header_field::version_minor) < 4 ||
        read_field(header, header_field::header_size) < header_size_las14)
        return std::nullopt;
    const auto start = tessvane::load<std::uint64_t>(header + las14_field::start_of_first_evlr);
    const auto count = tessvane::load<std::uint32_t>(header + las14_field::number_of_evlrs);
    if (start == 0 || count == 0) return std::nullopt;
    // The bytes they need, saturating: a length read from a damaged header may be anything.
    const auto plus = [](std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; };
    const auto headers = [&](std::uint64_t n) {
        return n > UINT64_MAX / evlr_header.size ? UINT64_MAX : n * evlr_header.size;
    };
    std::uint64_t needed = start;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint8_t head[evlr_header.size];
        if (needed > fileSize || fileSize - needed < evlr_header.size || !read(needed, evlr_header.size, head)) {
            needed = plus(needed, headers(count - i));
            break;
        }
        needed = plus(needed + evlr_header.size, tessvane::load<std::uint64_t>(head + evlr_header.recordLength));
        if (needed > fileSize) {
            needed = plus(needed, headers(count - i - 1));
            break;
        }
    }
    if (needed <= fileSize) return std::nullopt;
    return "truncated: its " + n(count) + " extended VLRs from offset " + n(start) + " need at least " + n(needed) +
           " bytes, but the file holds " + n(fileSize) + " (" + n(needed - fileSize) + " bytes missing)";
}

ReadAt read_from(const std::vector<std::uint8_t> &bytes) {
    return [&bytes](std::uint64_t offset, std::size_t count, std::uint8_t *out) {
        if (offset > bytes.size() || bytes.size() - offset < count) return false;
        std::memcpy(out, bytes.data() + offset, count);
        return true;
    };
}

std::vector<std::uint8_t> encode_vlr(const NewVlr &vlr) {
    if (vlr.payload.size() > 0xFFFF)
        throw refused("its " + vlr.userId + " record " + n(vlr.recordId) + " would be too long for a VLR");
    std::vector<std::uint8_t> bytes(vlr_header.size + vlr.payload.size(), 0);
    std::memcpy(bytes.data() + vlr_header.userId, vlr.userId.data(), std::min(vlr.userId.size(), user_id_size));
    tessvane::store(bytes.data() + vlr_header.recordId, vlr.recordId);
    tessvane::store(bytes.data() + vlr_header.recordLength, static_cast<std::uint16_t>(vlr.payload.size()));
    std::memcpy(bytes.data() + vlr_header.description, vlr.description.data(),
                std::min(vlr.description.size(), description_size));
    if (!vlr.payload.empty()) std::memcpy(bytes.data() + vlr_header.size, vlr.payload.data(), vlr.payload.size());
    return bytes;
}

RecordPrefix::RecordPrefix(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {
    if (bytes_.size() < header_size_las10 || header_size() > bytes_.size())
        throw refused("its header runs into its point records");
    rewalk();
}

std::size_t RecordPrefix::header_size() const { return read_field(bytes_.data(), header_field::header_size); }

void RecordPrefix::rewalk() {
    vlrs_ = walk_vlrs(read_from(bytes_), header_size(),
                      read_field(bytes_.data(), header_field::number_of_vlrs), bytes_.size());
}

void RecordPrefix::remove_if(const std::function<bool(const VlrPlace &)> &drop) {
    std::vector<std::uint8_t> out(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(header_size()));
    std::uint32_t kept = 0;
    std::uint64_t end = header_size();
    for (const VlrPlace &v : vlrs_) {
        end = v.end();
        if (drop(v)) continue;
        out.insert(out.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(v.offset),
                   bytes_.begin() + static_cast<std::ptrdiff_t>(v.end()));
        ++kept;
    }
    out.insert(out.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(end), bytes_.end());
    write_field(out.data(), header_field::offset_to_point_data, static_cast<std::uint32_t>(out.size()));
    write_field(out.data(), header_field::number_of_vlrs, kept);
    bytes_ = std::move(out);
    rewalk();
}

void RecordPrefix::add(const NewVlr &vlr, bool first) {
    const std::vector<std::uint8_t> encoded = encode_vlr(vlr);
    const std::uint64_t at = first || vlrs_.empty() ? header_size() : vlrs_.back().end();
    if (bytes_.size() + encoded.size() > UINT32_MAX) throw refused("its VLRs would be too long for a LAS header");
    bytes_.insert(bytes_.begin() + static_cast<std::ptrdiff_t>(at), encoded.begin(), encoded.end());
    write_field(bytes_.data(), header_field::offset_to_point_data, static_cast<std::uint32_t>(bytes_.size()));
    write_field(bytes_.data(), header_field::number_of_vlrs, static_cast<std::uint32_t>(vlrs_.size() + 1));
    rewalk();
}

std::vector<std::uint8_t> RecordPrefix::payload(const VlrPlace &vlr) const {
    return {bytes_.begin() + static_cast<std::ptrdiff_t>(vlr.payload_offset()),
            bytes_.begin() + static_cast<std::ptrdiff_t>(vlr.end())};
}

void move_tail_offsets(std::uint8_t *header, std::size_t headerSize, std::uint64_t oldTail, std::uint64_t newTail) {
    const unsigned minor = read_field(header, header_field::version_minor);
    auto shift = [&](std::size_t field) {
        if (headerSize < field + 8) return;
        const auto at = tessvane::load<std::uint64_t>(header + field);
        if (at != 0 && at >= oldTail) tessvane::store<std::uint64_t>(header + field, at - oldTail + newTail);
    };
    if (minor >= 3) shift(las13_field::start_of_waveform_data);
    if (minor >= 4) shift(las14_field::start_of_first_evlr);
}

}  // namespace tessvane
