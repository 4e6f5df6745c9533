// What the engine knows of the LAS format, versions 1.0 to 1.4: the header
// fields every version shares, the fields 1.3 and 1.4 add after them, and
// the point record layout of formats 0 to 10. Pure functions over byte images.
#pragma once

#include "format/las_fields.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tessvane {

// Standard header sizes past 1.0-1.2's header_size_las10 (las_fields.h); a
// header may be larger (its own extension follows).
inline constexpr std::uint16_t header_size_las13 = 235;
inline constexpr std::uint16_t header_size_las14 = 375;

std::uint16_t standard_header_size(unsigned versionMinor);

// The largest header image the engine reads: everything up to the end of
// the LAS 1.4 fields.
inline constexpr std::size_t header_image_size = header_size_las14;

// The coordinate axes by index, as messages name them.
inline constexpr char axis_names[3] = {'X', 'Y', 'Z'};

// Where the parts of a point record of one format lie. X, Y and Z are the
// first twelve bytes of every format.
struct PointFormat {
    unsigned id;
    std::uint16_t size;               // bytes of the format's own fields
    std::uint16_t waveVectorOffset;   // offset of X(t), Y(t) following it; 0 without a wave packet
};

inline constexpr unsigned highest_point_format = 10;

// Formats 0-3 as in LAS 1.0-1.2, 4 and 5 add a 29-byte wave packet to 1 and
// 3, 6-10 are LAS 1.4's (9 and 10 add the wave packet to 6 and 8). In the
// wave packet, X(t) and Y(t) lie 17 and 21 bytes in.
inline constexpr PointFormat point_formats[] = {
    {0, 20, 0},  {1, 28, 0},  {2, 26, 0},  {3, 34, 0},  {4, 57, 28 + 17}, {5, 63, 34 + 17},
    {6, 30, 0},  {7, 36, 0},  {8, 38, 0},  {9, 59, 30 + 17}, {10, 67, 38 + 17},
};
static_assert(sizeof point_formats / sizeof point_formats[0] == highest_point_format + 1);
static_assert(point_formats[0].size == point_field::format0_size && point_formats[1].size == format1_field::record_size);
static_assert(point_formats[2].size == format2_field::record_size && point_formats[3].size == format3_field::record_size);
static_assert(point_formats[4].waveVectorOffset == 45 && point_formats[5].waveVectorOffset == 51);
static_assert(point_formats[9].waveVectorOffset == 47 && point_formats[10].waveVectorOffset == 55);

// The layout of format `id`, or nullptr for a format LAS does not define.
constexpr const PointFormat *point_format(unsigned id) {
    return id <= highest_point_format ? &point_formats[id] : nullptr;
}

// The format byte of a compressed (LAZ) file has its top bits set.
inline constexpr std::uint8_t compressed_format_bits = 0xC0;

// The header facts that say what the file holds and where.
struct LasLayout {
    unsigned versionMajor = 1;
    unsigned versionMinor = 0;
    std::uint16_t headerSize = 0;
    std::uint32_t offsetToData = 0;
    std::uint32_t variableLengthRecords = 0;
    const PointFormat *format = nullptr;
    std::uint16_t recordLength = 0;
    std::uint64_t recordCount = 0;

    // One past the last byte of the records.
    std::uint64_t records_end() const { return offsetToData + recordCount * recordLength; }
};

// Why a header cannot be used: a sentence that does not name the file.
struct LayoutProblem {
    std::string reason;
};

// Reads the layout of the header image `header` (at least `available`
// bytes of it are the file's; `header_image_size` bytes are readable, the
// rest zero) of a file of `fileSize` bytes, and checks that the file can
// hold what the header announces. Any version 1.0 to 1.4, any point format
// 0 to 10 whose fields fit in the record length.
struct LayoutOrProblem {
    std::optional<LasLayout> layout;
    LayoutProblem problem;
};
LayoutOrProblem read_layout(const std::uint8_t *header, std::size_t available, std::uint64_t fileSize);

// The layout read_layout finds; throws Error (refused) with its problem.
LasLayout require_layout(const std::uint8_t *header, std::size_t available, std::uint64_t fileSize);

// The bounding box of a header: min and max per axis.
struct Box {
    double min[3];
    double max[3];
};

Box box_of(const std::uint8_t *header);
void set_box(std::uint8_t *header, const Box &box);
void set_offsets(std::uint8_t *header, const double offset[3]);
void set_scales(std::uint8_t *header, const double scale[3]);

}  // namespace tessvane
