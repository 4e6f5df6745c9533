#include "laz/laz_file.h"

#include "laz/chunk_decoder.h"
#include "laz/chunk_frame.h"
#include "format/las_fields.h"
#include "format/las_format.h"
#include "laz/laz_error.h"
#include "format/vlr_records.h"

#include <cstring>
#include <string>
#include <vector>

namespace tessvane::laz {

namespace {

std::string n(std::uint64_t value) { return std::to_string(value); }

std::string chunk_name(const ChunkTable &table, std::size_t index) {
    return "chunk " + n(index + 1) + " of " + n(table.chunks.size()) + " at offset " + n(table.chunks[index].offset);
}

}  // namespace

LazFileLayout read_laz_layout(const ReadAt &read, std::uint64_t fileSize) {
    std::uint8_t header[header_size_las14] = {};
    const std::size_t available = fileSize < header_size_las14 ? static_cast<std::size_t>(fileSize) : header_size_las14;
    if (available < header_size_las10)
        throw LazError("the file has " + n(fileSize) + " bytes, too few for a LAS header");
    if (!read(0, available, header)) throw LazError("cannot read the LAS header");
    if (std::memcmp(header, "LASF", 4) != 0) throw LazError("the file does not start with LASF");

    LazFileLayout layout;
    layout.versionMinor = read_field(header, header_field::version_minor);
    layout.headerSize = read_field(header, header_field::header_size);
    layout.offsetToPointData = read_field(header, header_field::offset_to_point_data);
    layout.vlrCount = read_field(header, header_field::number_of_vlrs);
    layout.pointFormat = read_field(header, header_field::point_data_format) & 0x3Fu;
    layout.recordLength = read_field(header, header_field::point_data_record_length);
    layout.pointCount = read_field(header, header_field::legacy_point_count);
    layout.dataEnd = fileSize;
    if (layout.headerSize < header_size_las10 || layout.headerSize > layout.offsetToPointData ||
        layout.offsetToPointData > fileSize)
        throw LazError("the header size " + n(layout.headerSize) + " and offset to point data " +
                       n(layout.offsetToPointData) + " do not fit a file of " + n(fileSize) + " bytes");
    // LAS 1.3 and 1.4 may keep waveform data packets after the point data.
    if (layout.versionMinor >= 3 && layout.headerSize >= las13_field::start_of_waveform_data + 8) {
        const auto waveformStart = tessvane::load<std::uint64_t>(header + las13_field::start_of_waveform_data);
        if (waveformStart > layout.offsetToPointData && waveformStart < layout.dataEnd) layout.dataEnd = waveformStart;
    }
    if (layout.versionMinor >= 4 && layout.headerSize >= header_size_las14) {
        const auto count = tessvane::load<std::uint64_t>(header + las14_field::number_of_point_records);
        // The legacy count is 0 or the same count: a header with two counts
        // leaves a reader to pick one, and readers pick differently.
        if (count != 0 && layout.pointCount != 0 && layout.pointCount != count)
            throw LazError("its header counts " + n(count) + " points, and " + n(layout.pointCount) +
                           " in its legacy count");
        if (count != 0) layout.pointCount = count;
        const auto evlrStart = tessvane::load<std::uint64_t>(header + las14_field::start_of_first_evlr);
        const auto evlrCount = tessvane::load<std::uint32_t>(header + las14_field::number_of_evlrs);
        if (evlrCount != 0 && evlrStart >= layout.offsetToPointData && evlrStart < layout.dataEnd)
            layout.dataEnd = evlrStart;
    }

    // The VLRs lie between the header and the point data.
    bool found = false;
    std::vector<VlrPlace> vlrs;
    try {
        vlrs = walk_vlrs(read, layout.headerSize, layout.vlrCount, layout.offsetToPointData);
    } catch (const LazError &) {
        throw;
    } catch (const Error &e) {
        throw LazError(e.reason());  // the codec's own refusal, as its callers expect
    }
    for (const VlrPlace &vlr : vlrs) {
        if (found || !vlr.is(laz_vlr_user_id, laz_vlr_record_id)) continue;
        std::vector<std::uint8_t> payload(static_cast<std::size_t>(vlr.payloadSize));
        if (!payload.empty() && !read(vlr.payload_offset(), payload.size(), payload.data()))
            throw LazError("cannot read the LAZ VLR");
        layout.items = parse_laz_vlr(payload.data(), payload.size());
        found = true;
    }
    if (!found) throw LazError("the file has no LAZ VLR (\"laszip encoded\", record 22204)");
    check_items_match_format(layout.items, layout.pointFormat, layout.recordLength);
    return layout;
}

void check_chunk_frame_at(const LazFileLayout &layout, const ChunkTable &table, std::size_t index,
                          const std::uint8_t *head) {
    const Chunk &chunk = table.chunks.at(index);
    const std::size_t size = static_cast<std::size_t>(chunk.bytes);
    // A layered chunk counts its own points after its raw first record. With
    // chunks of fixed size the header's point count alone sets how many the
    // last chunk holds: a header that counts fewer or more than were written
    // shows here, where otherwise points would be dropped without a word.
    std::string problem = own_count_problem(layout.items, layout.recordLength, head, size, chunk.points);
    if (problem.empty()) problem = chunk_frame_problem(layout.items, head, size, chunk.points);
    if (!problem.empty()) throw LazError(chunk_name(table, index) + ": " + problem);
}

void decode_chunk_at(const LazFileLayout &layout, const ChunkTable &table, std::size_t index, const ReadAt &read,
                     std::uint8_t *records) {
    std::vector<std::uint8_t> coded;
    decode_chunk_at(layout, table, index, read, records, coded);
}

void decode_chunk_at(const LazFileLayout &layout, const ChunkTable &table, std::size_t index, const ReadAt &read,
                     std::uint8_t *records, std::vector<std::uint8_t> &coded) {
    const Chunk &chunk = table.chunks.at(index);
    // The chunk's name is made only for a refusal.
    const auto which = [&] { return chunk_name(table, index); };
    if (chunk.offset > layout.dataEnd || chunk.bytes > layout.dataEnd - chunk.offset)
        throw LazError(which() + ": its " + n(chunk.bytes) + " bytes run past the end of the data at " +
                       n(layout.dataEnd));
    coded.resize(static_cast<std::size_t>(chunk.bytes));
    if (!coded.empty() && !read(chunk.offset, coded.size(), coded.data()))
        throw LazError(which() + ": cannot read its " + n(chunk.bytes) + " bytes");
    check_chunk_frame_at(layout, table, index, coded.empty() ? nullptr : coded.data());
    try {
        decode_chunk(layout.items, coded.data(), coded.size(), chunk.points, records, layout.recordLength);
    } catch (const LazError &e) {
        throw LazError(which() + ": " + e.what());
    }
}

}  // namespace tessvane::laz
