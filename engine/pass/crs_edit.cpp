#include "pass/crs_edit.h"

#include "crs/crs_records.h"
#include "format/error.h"
#include "format/format_text.h"
#include "format/las_fields.h"
#include "format/las_format.h"
#include "pass/mover.h"
#include "pass/record_pass.h"

#include <algorithm>

namespace tessvane {

namespace {

// Bit 4 of the global encoding: the CRS is the WKT record's, not GeoTIFF keys'.
constexpr std::uint16_t wkt_bit = 1u << 4;

}  // namespace

std::vector<std::uint8_t> edit_crs_records(std::vector<std::uint8_t> prefix, const CrsEdit &edit) {
    RecordPrefix edited(std::move(prefix));
    edited.remove_if([](const VlrPlace &v) { return crs::is_crs_record(v.userId, v.recordId); });
    for (const NewVlr &v : edit.records) edited.add(v);
    std::vector<std::uint8_t> bytes = edited.bytes();
    auto encoding = read_field(bytes.data(), header_field::global_encoding);
    encoding = static_cast<std::uint16_t>(edit.wktBit ? encoding | wkt_bit : encoding & ~wkt_bit);
    write_field(bytes.data(), header_field::global_encoding, encoding);
    return bytes;
}

OutputTail::OutputTail(std::uint64_t oldTail, std::uint64_t fileSize) : oldTail_(oldTail) {
    if (fileSize > oldTail) pieces_.push_back({oldTail, fileSize});
}

OutputTail OutputTail::without_crs_evlrs(const ReadAt &read, const std::uint8_t *header, std::size_t headerSize,
                                         std::uint64_t oldTail, std::uint64_t fileSize) {
    return without_evlrs(read, header, headerSize, oldTail, fileSize,
                         [](const VlrPlace &v) { return crs::is_crs_record(v.userId, v.recordId); });
}

OutputTail OutputTail::without_evlrs(const ReadAt &read, const std::uint8_t *header, std::size_t headerSize,
                                     std::uint64_t oldTail, std::uint64_t fileSize,
                                     const std::function<bool(const VlrPlace &)> &drop) {
    OutputTail tail(oldTail, fileSize);
    if (read_field(header, header_field::version_minor) < 4 || headerSize < las14_field::number_of_evlrs + 4) return tail;
    const auto start = tessvane::load<std::uint64_t>(header + las14_field::start_of_first_evlr);
    const auto count = tessvane::load<std::uint32_t>(header + las14_field::number_of_evlrs);
    if (start == 0 || count == 0) return tail;
    std::uint64_t at = oldTail;
    tail.pieces_.clear();
    for (const VlrPlace &v : walk_evlrs(read, start, count, fileSize)) {
        if (!drop(v)) continue;
        if (v.offset < oldTail) throw refused("an EVLR lies among its point records");
        if (v.offset > at) tail.pieces_.push_back({at, v.offset});
        at = v.end();
        ++tail.removedEvlrs_;
    }
    if (fileSize > at) tail.pieces_.push_back({at, fileSize});
    return tail;
}

std::uint64_t OutputTail::size() const {
    std::uint64_t bytes = 0;
    for (const Piece &p : pieces_) bytes += p.to - p.from;
    return bytes;
}

void OutputTail::write(tessvane::platform::File &input, tessvane::platform::File &output, std::uint64_t newTail) const {
    std::uint64_t to = newTail;
    for (const Piece &p : pieces_) {
        check(copy_bytes(input, output, p.from, p.to, to));
        to += p.to - p.from;
    }
}

std::uint64_t OutputTail::moved(std::uint64_t at, std::uint64_t newTail) const {
    std::uint64_t to = newTail;
    for (const Piece &p : pieces_) {
        if (at < p.to) return to + (at > p.from ? at - p.from : 0);
        to += p.to - p.from;
    }
    return to;
}

void OutputTail::fix_header(std::uint8_t *header, std::size_t headerSize, std::uint64_t newTail) const {
    const unsigned minor = read_field(header, header_field::version_minor);
    auto follow = [&](std::size_t field) {
        if (headerSize < field + 8) return;
        const auto at = tessvane::load<std::uint64_t>(header + field);
        if (at != 0 && at >= oldTail_) tessvane::store<std::uint64_t>(header + field, moved(at, newTail));
    };
    if (minor >= 3) follow(las13_field::start_of_waveform_data);
    if (minor < 4 || headerSize < las14_field::number_of_evlrs + 4) return;
    follow(las14_field::start_of_first_evlr);
    if (removedEvlrs_ == 0) return;
    const auto count = tessvane::load<std::uint32_t>(header + las14_field::number_of_evlrs) - removedEvlrs_;
    tessvane::store<std::uint32_t>(header + las14_field::number_of_evlrs, count);
    if (count == 0) tessvane::store<std::uint64_t>(header + las14_field::start_of_first_evlr, 0);
}

}  // namespace tessvane
