#include "pass/kept_records.h"

#include "copc/copc_info.h"
#include "pass/crs_edit.h"
#include "format/format_text.h"
#include "format/las_fields.h"
#include "laz/laz_container.h"
#include "laz/laz_file.h"
#include "pass/record_units.h"
#include "pass/unit_pipeline.h"
#include "format/vlr_records.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace tessvane {

namespace {

using tessvane::platform::File;

bool is_copc_record(const VlrPlace &v) {
    return v.userId == copc::copc_user_id &&
           (v.recordId == copc::info_record_id || v.recordId == copc::hierarchy_record_id);
}

// The return number of a record: 3 bits in formats 0-5, 4 in 6-10.
unsigned return_number(const std::uint8_t *record, unsigned format) {
    return format >= 6 ? record[14] & 0x0Fu : record[14] & 0x07u;
}

}  // namespace

std::uint64_t write_kept_records(File &input, std::uint64_t fileSize, const LasLayout &layout, bool compressed,
                                 File &output, unsigned threads, const KeepTest &keep) {
    const ReadAt read = reader_of(input);
    std::vector<std::uint8_t> prefix(static_cast<std::size_t>(layout.offsetToData));
    if (!read(0, prefix.size(), prefix.data())) throw read_failure();
    const std::vector<std::uint8_t> inputHeader(prefix.begin(),
                                                prefix.begin() + std::ptrdiff_t(std::min<std::size_t>(layout.headerSize, prefix.size())));

    laz::LazFileLayout laz;
    laz::ChunkTable table;
    std::vector<Unit> units;
    std::uint64_t oldTail = layout.records_end();
    if (compressed) {
        laz = laz::read_laz_layout(read, fileSize);
        table = laz::read_chunk_table(read, laz.dataEnd, laz.offsetToPointData, laz.pointCount, laz.items);
        for (std::size_t i = 0; i < table.chunks.size(); ++i) {
            refuse_too_large(table.chunks[i], i, table.chunks.size(), layout.recordLength);
            units.push_back({table.chunks[i].firstPoint, table.chunks[i].points});
        }
        oldTail = laz.dataEnd;
        prefix = las_prefix(prefix);
    } else {
        const std::uint64_t perUnit = std::max<std::uint64_t>(1, las_unit_bytes / layout.recordLength);
        for (std::uint64_t first = 0; first < layout.recordCount; first += perUnit)
            units.push_back({first, std::min(perUnit, layout.recordCount - first)});
    }
    RecordPrefix edited(std::move(prefix));
    edited.remove_if(is_copc_record);
    prefix = edited.bytes();
    const OutputTail tail = OutputTail::without_evlrs(read, inputHeader.data(), inputHeader.size(), oldTail, fileSize,
                                                      is_copc_record);

    // The records kept, back to back after the prefix, in order.
    const std::size_t length = layout.recordLength;
    const unsigned format = layout.format->id;
    std::uint64_t written = prefix.size();
    std::uint64_t kept = 0;
    std::uint64_t droppedByReturn[15] = {};
    const UnitSource source{input, layout, compressed, laz, table, read};
    run_units(
        units.size(), threads,
        [&](std::size_t u, std::size_t, UnitBuffers &buffers) {
            const Unit &unit = units[u];
            source.read_unit(u, unit, buffers.records);
            const std::size_t n = static_cast<std::size_t>(unit.points);
            buffers.encoded.resize(n);
            keep(buffers.records.data(), n, length, buffers.encoded.data());
        },
        [&](std::size_t u, UnitBuffers &buffers) {
            const std::size_t n = static_cast<std::size_t>(units[u].points);
            std::size_t at = 0;
            for (std::size_t i = 0; i < n; ++i) {
                const std::uint8_t *record = buffers.records.data() + i * length;
                if (buffers.encoded[i] == 0) {
                    const unsigned r = return_number(record, format);
                    if (r >= 1 && r <= 15) ++droppedByReturn[r - 1];
                    continue;
                }
                if (at != i) std::memmove(buffers.records.data() + at * length, record, length);
                ++at;
            }
            if (at > 0 && !output.write_all_at(buffers.records.data(), at * length, written)) throw write_failure();
            written += at * length;
            kept += at;
        });

    // The counts of what is left.
    std::uint8_t *header = prefix.data();
    const std::uint64_t dropped = layout.recordCount - kept;
    if (read_field(header, header_field::legacy_point_count) != 0)
        write_field(header, header_field::legacy_point_count, static_cast<std::uint32_t>(kept));
    for (int r = 0; r < 5; ++r) {
        const std::size_t at = header_field::legacy_points_by_return.offset + 4 * std::size_t(r);
        const auto count = tessvane::load<std::uint32_t>(header + at);
        tessvane::store<std::uint32_t>(header + at, count - static_cast<std::uint32_t>(std::min<std::uint64_t>(count, droppedByReturn[r])));
    }
    const std::size_t headerSize = std::min<std::size_t>(layout.headerSize, prefix.size());
    if (layout.versionMinor >= 4 && headerSize >= las14_field::points_by_return + 15 * 8) {
        tessvane::store<std::uint64_t>(header + las14_field::number_of_point_records, kept);
        for (int r = 0; r < 15; ++r) {
            const std::size_t at = las14_field::points_by_return + 8 * std::size_t(r);
            const auto count = tessvane::load<std::uint64_t>(header + at);
            tessvane::store<std::uint64_t>(header + at, count - std::min<std::uint64_t>(count, droppedByReturn[r]));
        }
    }
    tail.fix_header(header, headerSize, written);
    if (!output.write_all_at(prefix.data(), prefix.size(), 0)) throw write_failure();
    tail.write(input, output, written);
    return dropped;
}

}  // namespace tessvane
