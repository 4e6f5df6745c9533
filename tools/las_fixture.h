// Synthetic LAS files made by the project itself, for the sample, the tests
// and the benchmarks: any version 1.0-1.4, any point format 0-10 (in any
// pairing the caller asks for, valid or not), optional bytes between header
// and records, after the version's standard header and after each record's
// own fields, the internal waveform data packets of 1.3 and 1.4 and the
// extended variable-length records of 1.4, records with every attribute byte
// set.
//
// A Layout whose newer fields keep their defaults gives, for versions
// 1.0-1.2 and formats 0-3, the same bytes the writer has always given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lasfixture {

struct Layout {
    int versionMinor = 2;                     // 0-4
    int format = 3;                           // 0-10, with any version
    std::uint32_t variableLengthRecords = 0;  // announced count
    std::uint32_t gapBytes = 0;               // bytes between header and records
    double scale[3] = {0.01, 0.01, 0.01};
    double offset[3] = {0.0, 0.0, 0.0};

    // Bytes in each record after the format's own fields, drawn like the
    // other attribute bytes. Record length = record_length(format) + this.
    std::uint16_t extraBytes = 0;
    // Bytes after the version's standard header, in a pattern of their own
    // (0x70 + i % 47). Header size = standard_header_size(version) + this.
    std::uint16_t headerPadding = 0;
    // Formats 4, 5, 9 and 10: true gives each wave packet a descriptor index,
    // byte offset and size that are not zero and a return point location and
    // X(t), Y(t), Z(t) that are finite, not zero and differ from record to
    // record; false leaves those 29 bytes drawn like any other attribute
    // bytes (any bit pattern, NaN included). The other bytes of a record are
    // the same either way. No effect on the other formats, hence the default.
    bool waveformVectors = true;
    // 1.3 and 1.4: bytes of an internal waveform data packet record written
    // right after the records: its 60-byte header (the user id LAS reserves
    // for its own records, record id 65535), then 1 + i % 255. The header
    // points at it and sets global encoding bit 1; in 1.4 it is the first
    // extended record and counts among them. With bytes here, the wave
    // packets of the records point inside them. Ignored by 1.0-1.2.
    std::uint64_t waveformDataBytes = 0;
    // 1.4: extended variable-length records after the records and the
    // waveform data, each a 60-byte header (user id "TessvaneFixture",
    // record ids 1000, 1001, ...) and evlrBytes of payload (0x20 + (i + 11k)
    // % 95 for record k). Ignored by 1.0-1.3.
    std::uint32_t evlrCount = 0;
    std::uint64_t evlrBytes = 0;
    // Whole VLRs (as vlr() makes them) written right after the header,
    // before the gap bytes, and counted with variableLengthRecords.
    std::vector<std::vector<std::uint8_t>> vlrs;
};

// A VLR's bytes: its 54-byte header (user id, record id, length,
// description "tessvane fixture") and payload.
std::vector<std::uint8_t> vlr(const std::string &userId, std::uint16_t recordId, const std::vector<std::uint8_t> &payload);

// One 192-byte extra bytes descriptor (the payload of LASF_Spec 4 is a run
// of them) of `dataType`, named `name`, with `options`. The five value
// fields (no-data, min, max, scale, offset: 24 bytes each, three 8-byte
// elements in the deprecated array types 11-30) hold byte 0x10 x field +
// index, so that where each byte went can be seen; the description is
// "fixture".
std::vector<std::uint8_t> extra_bytes_descriptor(std::uint8_t dataType, const std::string &name,
                                                 std::uint8_t options = 0);

struct Point {
    std::int32_t X, Y, Z;
};

// Header fields of 1.3 and 1.4 past the 227 bytes of LAS12Header.
inline constexpr std::size_t waveformDataStartField = 227;  // u64, 1.3 and 1.4
inline constexpr std::size_t firstEvlrField = 235;          // u64, 1.4
inline constexpr std::size_t evlrCountField = 243;          // u32, 1.4
inline constexpr std::size_t pointCountField = 247;         // u64, 1.4
inline constexpr std::size_t pointsByReturnField = 255;     // 15 x u64, 1.4
// Global encoding bit of waveform data packets inside the file.
inline constexpr std::uint16_t waveformDataInternal = 2;
// Header of an extended variable-length record, and of the waveform data
// packet record: reserved u16, user id char[16], record id u16, length after
// header u64, description char[32].
inline constexpr std::size_t evlrHeaderSize = 60;
inline constexpr std::uint16_t firstEvlrRecordId = 1000;

// Size of the standard header of LAS 1.<versionMinor>: 227 up to 1.2, 235 for
// 1.3, 375 for 1.4.
std::uint16_t standard_header_size(int versionMinor);
// The header size a layout writes: standard size and padding.
std::uint16_t header_size(const Layout &layout);

// Size of a record's own fields in format 0-10, 0 for any other format.
std::uint16_t record_length(int format);
// Record length of a layout: the format's size and the extra bytes.
std::uint16_t record_length(const Layout &layout);

// Offset in a record of format 4, 5, 9 or 10 of its wave packet (the
// descriptor index), and of the X(t) of that packet (Y(t) and Z(t) follow
// 4 and 8 bytes on); 0 for the formats without one.
std::size_t wave_packet_offset(int format);
std::size_t waveform_vector_offset(int format);

// Where the sections of a file of `records` records begin, and its size. The
// waveform data and extended records offsets are 0 when there are none.
std::uint64_t point_data_offset(const Layout &layout);
std::uint64_t waveform_data_offset(const Layout &layout, std::uint64_t records);
std::uint64_t first_evlr_offset(const Layout &layout, std::uint64_t records);
// The 1.4 count of extended records: the waveform data record among them.
std::uint32_t evlr_count(const Layout &layout);
std::uint64_t file_size(const Layout &layout, std::uint64_t records);

// The header (standard size and padding) for `records` records, with bounds
// from `points` (or zero bounds when empty) and counts by return filled in,
// and, for 1.3 and 1.4, where the waveform data and the extended records
// are. 1.4 takes the 64-bit counts; its 32-bit ones equal them for formats
// 0-5 when they fit, and are 0 otherwise. Before 1.4 the count is stored in
// 32 bits, whatever it is.
std::vector<std::uint8_t> make_header(const Layout &layout, std::uint64_t records,
                                      const std::vector<Point> &points);

// One record: the coordinates given, every other byte derived from `seed`
// so that no attribute byte is zero and neighbouring records differ. The
// return number (1-5) is in the low three bits of byte 14 for formats 0-5,
// in its low four bits for formats 6-10; the other bits stay as drawn.
// This one writes record_length(format) bytes, wave packets as a default
// Layout has them.
void fill_record(std::uint8_t *record, int format, const Point &p, std::uint64_t seed);
// The same for a layout: record_length(layout) bytes, the extra bytes drawn
// like the others, the wave packets as the layout asks.
void fill_record(std::uint8_t *record, const Layout &layout, const Point &p, std::uint64_t seed);

// The bytes between header and records: a recognisable pattern.
std::vector<std::uint8_t> make_gap(std::uint32_t bytes);

// What follows the records: the waveform data packet record and the
// extended records, as the layout's version has them.
std::vector<std::uint8_t> make_trailer(const Layout &layout);

// A whole file image.
std::vector<std::uint8_t> make_las(const Layout &layout, const std::vector<Point> &points);

// A pseudo-random cloud of `count` points in a 1000 x 1000 x 100 unit block
// near (500000, 4000000, 100) in file units, deterministic for a seed.
std::vector<Point> random_points(std::size_t count, std::uint64_t seed, const Layout &layout);

// A cloud of `count` points shaped like an airborne scan of a 500 x 500 m
// block near (500000, 4000000) in metres, deterministic for a seed: rolling
// terrain on a slope (about 100 to 140 m), patches of vegetation up to 20 m
// tall over about a third of it. The points come in the order a scanner
// writes them: flight lines one after the other, pulses across each line
// (back and forth), the returns of a pulse highest first; a pulse into
// vegetation returns from the canopy, often from inside it and from the
// ground, elsewhere once from the ground.
std::vector<Point> scan_points(std::size_t count, std::uint64_t seed, const Layout &layout);

// Writes a file of `count` pseudo-random records in constant memory, any
// version and format. False (with errno) on a failed write.
bool write_random_las(const std::string &path, const Layout &layout, std::uint64_t count, std::uint64_t seed);

bool write_file(const std::string &path, const std::vector<std::uint8_t> &bytes);
std::vector<std::uint8_t> read_file(const std::string &path);

}  // namespace lasfixture
