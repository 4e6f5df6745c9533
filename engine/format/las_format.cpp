#include "format/las_format.h"

#include "format/error.h"
#include "format/format_text.h"
#include "format/las_fields.h"

#include <cinttypes>
#include <cstring>

namespace tessvane {

namespace {

LayoutOrProblem problem(std::string reason) { return {std::nullopt, {std::move(reason)}}; }

std::uint64_t u64_at(const std::uint8_t *header, std::size_t offset) {
    return tessvane::load<std::uint64_t>(header + offset);
}

}  // namespace

std::uint16_t standard_header_size(unsigned versionMinor) {
    if (versionMinor >= 4) return header_size_las14;
    if (versionMinor == 3) return header_size_las13;
    return header_size_las10;
}

LayoutOrProblem read_layout(const std::uint8_t *header, std::size_t available, std::uint64_t fileSize) {
    if (available < header_size_las10)
        return problem(format_text("too short for a LAS header: %zu bytes where at least %d are needed", available,
                       header_size_las10));
    if (std::memcmp(header, "LASF", 4) != 0) return problem("not a LAS file: it does not start with LASF");
    LasLayout layout;
    layout.versionMajor = read_field(header, header_field::version_major);
    layout.versionMinor = read_field(header, header_field::version_minor);
    if (layout.versionMajor != 1 || layout.versionMinor > 4)
        return problem(format_text("LAS version %u.%u is not one of 1.0 to 1.4", layout.versionMajor, layout.versionMinor));
    layout.headerSize = read_field(header, header_field::header_size);
    layout.offsetToData = read_field(header, header_field::offset_to_point_data);
    layout.variableLengthRecords = read_field(header, header_field::number_of_vlrs);
    // LAS 1.0-1.3 readers need only the 227 bytes every version shares;
    // LAS 1.4 keeps its record count past them.
    const std::uint16_t needed = layout.versionMinor >= 4 ? header_size_las14 : header_size_las10;
    if (layout.headerSize < needed)
        return problem(format_text("its header declares a header size of %u bytes, less than the %u of LAS 1.%u",
                       unsigned{layout.headerSize}, unsigned{needed}, layout.versionMinor));
    if (available < needed || fileSize < layout.headerSize)
        return problem(format_text("too short for its %u-byte header: the file holds %" PRIu64 " bytes",
                       unsigned{layout.headerSize}, fileSize));
    if (layout.offsetToData < layout.headerSize)
        return problem(format_text("its header puts the point records at offset %" PRIu32 ", inside its %u-byte header",
                       layout.offsetToData, unsigned{layout.headerSize}));

    const std::uint8_t formatByte = read_field(header, header_field::point_data_format);
    if (formatByte & compressed_format_bits)
        return problem(format_text("its points are compressed (LAZ, point format byte %u), which this command does not read",
                       unsigned{formatByte}));
    layout.format = point_format(formatByte);
    if (layout.format == nullptr)
        return problem(format_text("point format %u is not one of LAS's formats 0 to %u", unsigned{formatByte},
                       highest_point_format));
    layout.recordLength = read_field(header, header_field::point_data_record_length);
    if (layout.recordLength < layout.format->size)
        return problem(format_text("its record length of %u bytes cannot hold point format %u (%u bytes)",
                       unsigned{layout.recordLength}, layout.format->id, unsigned{layout.format->size}));

    const std::uint32_t legacyCount = read_field(header, header_field::legacy_point_count);
    layout.recordCount = legacyCount;
    if (layout.versionMinor >= 4) {
        const std::uint64_t count = u64_at(header, las14_field::number_of_point_records);
        if (count != 0 && legacyCount != 0 && count != legacyCount)
            return problem(format_text("its header announces %" PRIu64 " point records in its 64-bit count but %" PRIu32
                           " in its legacy count",
                           count, legacyCount));
        if (count != 0) layout.recordCount = count;
    }
    // What the records need, without overflow whatever the header says.
    const std::uint64_t room = fileSize - layout.offsetToData;
    if (fileSize < layout.offsetToData || layout.recordCount > room / layout.recordLength) {
        const std::uint64_t most = (UINT64_MAX - layout.offsetToData) / layout.recordLength;
        const unsigned long long neededBytes =
            layout.recordCount > most ? UINT64_MAX : layout.offsetToData + layout.recordCount * layout.recordLength;
        return problem(format_text("truncated: %" PRIu64 " point records of %u bytes from offset %" PRIu32
                       " need %llu bytes, but the file holds %" PRIu64 " (%llu bytes missing)",
                       layout.recordCount, unsigned{layout.recordLength}, layout.offsetToData, neededBytes,
                       fileSize, neededBytes - fileSize));
    }
    return {layout, {}};
}

Box box_of(const std::uint8_t *header) {
    return {{read_field(header, header_field::min_x), read_field(header, header_field::min_y), read_field(header, header_field::min_z)},
            {read_field(header, header_field::max_x), read_field(header, header_field::max_y), read_field(header, header_field::max_z)}};
}

void set_box(std::uint8_t *header, const Box &box) {
    write_field(header, header_field::min_x, box.min[0]);
    write_field(header, header_field::min_y, box.min[1]);
    write_field(header, header_field::min_z, box.min[2]);
    write_field(header, header_field::max_x, box.max[0]);
    write_field(header, header_field::max_y, box.max[1]);
    write_field(header, header_field::max_z, box.max[2]);
}

void set_offsets(std::uint8_t *header, const double offset[3]) {
    write_field(header, header_field::x_offset, offset[0]);
    write_field(header, header_field::y_offset, offset[1]);
    write_field(header, header_field::z_offset, offset[2]);
}

void set_scales(std::uint8_t *header, const double scale[3]) {
    write_field(header, header_field::x_scale, scale[0]);
    write_field(header, header_field::y_scale, scale[1]);
    write_field(header, header_field::z_scale, scale[2]);
}

LasLayout require_layout(const std::uint8_t *header, std::size_t available, std::uint64_t fileSize) {
    LayoutOrProblem read = read_layout(header, available, fileSize);
    if (!read.layout) throw refused(std::move(read.problem.reason));
    return *read.layout;
}

}  // namespace tessvane
