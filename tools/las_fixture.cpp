#include "tools/las_fixture.h"

#include "lidar/LiDAR.h"
#include "lidar/las_bytes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>

namespace lasfixture {

namespace {

std::uint64_t mix(std::uint64_t x) {
    // splitmix64: cheap, well spread, deterministic
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

struct Extremes {
    std::int32_t min[3] = {INT32_MAX, INT32_MAX, INT32_MAX};
    std::int32_t max[3] = {INT32_MIN, INT32_MIN, INT32_MIN};
    std::uint64_t byReturn[15] = {};
};

int return_number(std::uint64_t seed) { return static_cast<int>(mix(seed) % 5) + 1; }

void add_point(Extremes &e, const Point &p, std::uint64_t i) {
    const std::int32_t v[3] = {p.X, p.Y, p.Z};
    for (int a = 0; a < 3; ++a) {
        e.min[a] = std::min(e.min[a], v[a]);
        e.max[a] = std::max(e.max[a], v[a]);
    }
    e.byReturn[return_number(i) - 1]++;
}

// The record count and the counts by return, in the fields the version has:
// 1.4 keeps its 32-bit fields for readers of 1.3 and earlier, and only for
// the formats they know and counts they can hold.
void set_counts(std::uint8_t *h, const Layout &layout, std::uint64_t records, const Extremes &e) {
    const bool legacy = layout.versionMinor < 4 || (layout.format <= 5 && records <= UINT32_MAX);
    LAS_SET(h, LAS12Header, NumberOfPointReturns, legacy ? static_cast<std::uint32_t>(records) : 0u);
    for (int k = 0; k < 5; ++k)
        tessvane::store(h + offsetof(LAS12Header, NumberOfPointsByReturn) + 4 * k,
                     legacy ? static_cast<std::uint32_t>(e.byReturn[k]) : 0u);
    if (layout.versionMinor < 4) return;
    tessvane::store(h + pointCountField, records);
    for (int k = 0; k < 15; ++k) tessvane::store(h + pointsByReturnField + 8 * k, e.byReturn[k]);
}

void set_bounds(std::uint8_t *h, const Layout &layout, const Extremes &e, bool any) {
    auto file = [&](int axis, std::int32_t v) { return layout.scale[axis] * v + layout.offset[axis]; };
    LAS_SET(h, LAS12Header, MinX, any ? file(0, e.min[0]) : 0.0);
    LAS_SET(h, LAS12Header, MaxX, any ? file(0, e.max[0]) : 0.0);
    LAS_SET(h, LAS12Header, MinY, any ? file(1, e.min[1]) : 0.0);
    LAS_SET(h, LAS12Header, MaxY, any ? file(1, e.max[1]) : 0.0);
    LAS_SET(h, LAS12Header, MinZ, any ? file(2, e.min[2]) : 0.0);
    LAS_SET(h, LAS12Header, MaxZ, any ? file(2, e.max[2]) : 0.0);
}

bool has_waveform_data(const Layout &layout) { return layout.versionMinor >= 3 && layout.waveformDataBytes > 0; }
std::uint32_t extended_records(const Layout &layout) { return layout.versionMinor >= 4 ? layout.evlrCount : 0; }

// A value in [low, high) with a sign drawn from the top bit: never zero.
float signed_between(std::uint64_t bits, double low, double high) {
    const double unit = static_cast<double>(bits & 0xFFFFFF) / 16777216.0;
    const double magnitude = low + unit * (high - low);
    return static_cast<float>((bits >> 63) != 0 ? -magnitude : magnitude);
}

// A wave packet a reader can follow: descriptor 1-255, samples inside the
// layout's waveform data when it has some (offsets count from the start of
// that record, its header included), a return point 1-61 ns along the pulse
// and a direction of about 0.15 mm/ps, tilted.
void fill_wave_packet(std::uint8_t *packet, std::uint64_t waveformDataBytes, std::uint64_t seed) {
    const std::uint64_t a = mix(seed ^ 0x3A7E5EEDull), b = mix(a), c = mix(b), d = mix(c);
    packet[0] = static_cast<std::uint8_t>(1 + a % 255);
    std::uint64_t offset = evlrHeaderSize + (a >> 8) % (1u << 20);
    std::uint32_t size = static_cast<std::uint32_t>(1 + (a >> 32) % 4096);
    if (waveformDataBytes > 0) {
        const std::uint64_t start = (a >> 8) % waveformDataBytes;
        offset = evlrHeaderSize + start;
        size = static_cast<std::uint32_t>(1 + (b >> 24) % std::min<std::uint64_t>(waveformDataBytes - start, 4096));
    }
    tessvane::store(packet + 1, offset);
    tessvane::store(packet + 9, size);
    tessvane::store(packet + 13, static_cast<float>(1000.0 + static_cast<double>(b & 0xFFFFFF) / 16777216.0 * 60000.0));
    tessvane::store(packet + 17, signed_between(c, 2.0e-6, 5.0e-5));
    tessvane::store(packet + 21, signed_between(d, 2.0e-6, 5.0e-5));
    tessvane::store(packet + 25, signed_between(mix(d), 1.0e-4, 1.5e-4));
}

void fill(std::uint8_t *record, int format, std::size_t length, bool waveformVectors,
          std::uint64_t waveformDataBytes, const Point &p, std::uint64_t seed) {
    std::uint64_t bits = mix(seed ^ 0x5EEDull);
    for (std::size_t i = 12; i < length; ++i) {
        if ((i - 12) % 8 == 0) bits = mix(bits);
        const auto byte = static_cast<std::uint8_t>(bits >> (8 * ((i - 12) % 8)));
        record[i] = byte == 0 ? 0xA5 : byte;
    }
    // Return number in the low three bits (four from format 6 on); the high
    // bits stay as drawn.
    if (format >= 6)
        record[14] = static_cast<std::uint8_t>((record[14] & 0xF0) | return_number(seed));
    else
        record[14] = static_cast<std::uint8_t>((record[14] & 0xF8) | return_number(seed));
    const std::size_t packet = wave_packet_offset(format);
    if (packet != 0 && waveformVectors) fill_wave_packet(record + packet, waveformDataBytes, seed);
    tessvane::store(record + 0, p.X);
    tessvane::store(record + 4, p.Y);
    tessvane::store(record + 8, p.Z);
}

// A 60-byte header of an extended record (or of the waveform data record).
void put_evlr_header(std::vector<std::uint8_t> &out, const char *userId, std::uint16_t recordId,
                     std::uint64_t length, const std::string &description) {
    const std::size_t at = out.size();
    out.resize(at + evlrHeaderSize, 0);
    std::uint8_t *h = out.data() + at;
    std::memcpy(h + 2, userId, std::min<std::size_t>(std::strlen(userId), 16));
    tessvane::store(h + 18, recordId);
    tessvane::store(h + 20, length);
    std::memcpy(h + 28, description.data(), std::min<std::size_t>(description.size(), 32));
}

using Sink = std::function<bool(const std::uint8_t *, std::size_t)>;

// Hands the trailer to `sink` piece by piece, none larger than 64 KiB past
// a header, so that a file of any size is written in constant memory.
bool emit_trailer(const Layout &layout, const Sink &sink) {
    std::vector<std::uint8_t> piece;
    auto payload = [&](std::uint64_t bytes, auto byte) {
        constexpr std::uint64_t perPiece = 65536;
        for (std::uint64_t first = 0; first < bytes; first += perPiece) {
            const std::uint64_t n = std::min(perPiece, bytes - first);
            piece.resize(n);
            for (std::uint64_t i = 0; i < n; ++i) piece[i] = byte(first + i);
            if (!sink(piece.data(), piece.size())) return false;
        }
        return true;
    };
    if (has_waveform_data(layout)) {
        piece.clear();
        put_evlr_header(piece, "LASF_Spec", 65535, layout.waveformDataBytes, "fixture waveform data packets");
        if (!sink(piece.data(), piece.size())) return false;
        if (!payload(layout.waveformDataBytes, [](std::uint64_t i) { return static_cast<std::uint8_t>(1 + i % 255); }))
            return false;
    }
    for (std::uint32_t k = 0; k < extended_records(layout); ++k) {
        piece.clear();
        put_evlr_header(piece, "TessvaneFixture", static_cast<std::uint16_t>(firstEvlrRecordId + k), layout.evlrBytes,
                        "fixture extended record " + std::to_string(k));
        if (!sink(piece.data(), piece.size())) return false;
        if (!payload(layout.evlrBytes,
                     [k](std::uint64_t i) { return static_cast<std::uint8_t>(0x20 + (i + 11ull * k) % 95); }))
            return false;
    }
    return true;
}

}  // namespace

std::uint16_t standard_header_size(int versionMinor) {
    return versionMinor >= 4 ? 375 : versionMinor == 3 ? 235 : LAS_HEADER_SIZE;
}

std::uint16_t header_size(const Layout &layout) {
    return static_cast<std::uint16_t>(standard_header_size(layout.versionMinor) + layout.headerPadding);
}

std::uint16_t record_length(int format) {
    // Formats 0-3 as LiDAR.h lays them out; 4 and 5 add a 29-byte wave packet
    // to 1 and 3; 6-8 are the 30-byte base of 1.4 with colour and
    // near-infrared; 9 and 10 add the wave packet to 6 and 8.
    static constexpr std::uint16_t sizes[] = {20, 28, 26, 34, 57, 63, 30, 36, 38, 59, 67};
    if (format >= 0 && format <= 3) return static_cast<std::uint16_t>(lidar::point_record_size(static_cast<unsigned>(format)));
    return format >= 0 && format <= 10 ? sizes[format] : 0;
}

std::uint16_t record_length(const Layout &layout) {
    return static_cast<std::uint16_t>(record_length(layout.format) + layout.extraBytes);
}

std::size_t wave_packet_offset(int format) {
    switch (format) {
    case 4: return 28;
    case 5: return 34;
    case 9: return 30;
    case 10: return 38;
    default: return 0;
    }
}

std::size_t waveform_vector_offset(int format) {
    const std::size_t packet = wave_packet_offset(format);
    return packet == 0 ? 0 : packet + 17;
}

namespace {

std::uint64_t vlr_bytes(const Layout &layout) {
    std::uint64_t n = 0;
    for (const std::vector<std::uint8_t> &v : layout.vlrs) n += v.size();
    return n;
}

// The VLRs and the gap bytes: what lies between the header and the records.
std::vector<std::uint8_t> before_records(const Layout &layout) {
    std::vector<std::uint8_t> out;
    for (const std::vector<std::uint8_t> &v : layout.vlrs) out.insert(out.end(), v.begin(), v.end());
    const std::vector<std::uint8_t> gap = make_gap(layout.gapBytes);
    out.insert(out.end(), gap.begin(), gap.end());
    return out;
}

}  // namespace

std::vector<std::uint8_t> vlr(const std::string &userId, std::uint16_t recordId, const std::vector<std::uint8_t> &payload) {
    std::vector<std::uint8_t> out(54 + payload.size(), 0);
    std::memcpy(out.data() + 2, userId.data(), std::min<std::size_t>(userId.size(), 16));
    tessvane::store(out.data() + 18, recordId);
    tessvane::store(out.data() + 20, static_cast<std::uint16_t>(payload.size()));
    std::memcpy(out.data() + 22, "tessvane fixture", 16);
    if (!payload.empty()) std::memcpy(out.data() + 54, payload.data(), payload.size());
    return out;
}

std::vector<std::uint8_t> extra_bytes_descriptor(std::uint8_t dataType, const std::string &name, std::uint8_t options) {
    std::vector<std::uint8_t> d(192, 0);
    d[2] = dataType;
    d[3] = options;
    std::memcpy(d.data() + 4, name.data(), std::min<std::size_t>(name.size(), 32));
    for (std::size_t field = 0; field < 5; ++field)
        for (std::size_t i = 0; i < 24; ++i) d[40 + 24 * field + i] = static_cast<std::uint8_t>(0x10 * (field + 1) + i);
    std::memcpy(d.data() + 160, "fixture", 7);
    return d;
}

std::uint64_t point_data_offset(const Layout &layout) {
    return std::uint64_t{header_size(layout)} + vlr_bytes(layout) + layout.gapBytes;
}

std::uint64_t waveform_data_offset(const Layout &layout, std::uint64_t records) {
    return has_waveform_data(layout) ? point_data_offset(layout) + records * record_length(layout) : 0;
}

std::uint64_t first_evlr_offset(const Layout &layout, std::uint64_t records) {
    if (layout.versionMinor < 4 || evlr_count(layout) == 0) return 0;
    return point_data_offset(layout) + records * record_length(layout);
}

std::uint32_t evlr_count(const Layout &layout) {
    return layout.versionMinor < 4 ? 0 : layout.evlrCount + (has_waveform_data(layout) ? 1 : 0);
}

std::uint64_t file_size(const Layout &layout, std::uint64_t records) {
    std::uint64_t size = point_data_offset(layout) + records * record_length(layout);
    if (has_waveform_data(layout)) size += evlrHeaderSize + layout.waveformDataBytes;
    return size + std::uint64_t{extended_records(layout)} * (evlrHeaderSize + layout.evlrBytes);
}

std::vector<std::uint8_t> make_header(const Layout &layout, std::uint64_t records, const std::vector<Point> &points) {
    const std::uint16_t standard = standard_header_size(layout.versionMinor);
    std::vector<std::uint8_t> h(standard, 0);
    for (std::uint16_t i = 0; i < layout.headerPadding; ++i) h.push_back(static_cast<std::uint8_t>(0x70 + i % 47));
    std::uint8_t *p = h.data();
    std::memcpy(p, "LASF", 4);
    LAS_SET(p, LAS12Header, FileSourceID, std::uint16_t{7});
    if (has_waveform_data(layout)) LAS_SET(p, LAS12Header, GlobalEncoding, waveformDataInternal);
    LAS_SET(p, LAS12Header, GUIDData1, 0x01234567u);
    LAS_SET(p, LAS12Header, VersionMajor, std::uint8_t{1});
    LAS_SET(p, LAS12Header, VersionMinor, static_cast<std::uint8_t>(layout.versionMinor));
    std::memcpy(p + offsetof(LAS12Header, SystemIdentifier), "tessvane fixture", 16);
    std::memcpy(p + offsetof(LAS12Header, GeneratingSoftware), "mklas", 5);
    LAS_SET(p, LAS12Header, FileCreationDay, std::uint16_t{345});
    LAS_SET(p, LAS12Header, FileCreationYear, std::uint16_t{2026});
    LAS_SET(p, LAS12Header, HeaderSize, header_size(layout));
    LAS_SET(p, LAS12Header, OffsetToData, static_cast<std::uint32_t>(point_data_offset(layout)));
    LAS_SET(p, LAS12Header, NumberOfVariableLengthRecords,
            static_cast<std::uint32_t>(layout.variableLengthRecords + layout.vlrs.size()));
    LAS_SET(p, LAS12Header, PointDataFormatID, static_cast<std::uint8_t>(layout.format));
    LAS_SET(p, LAS12Header, PointDataRecordLength, record_length(layout));
    LAS_SET(p, LAS12Header, XScaleFactor, layout.scale[0]);
    LAS_SET(p, LAS12Header, YScaleFactor, layout.scale[1]);
    LAS_SET(p, LAS12Header, ZScaleFactor, layout.scale[2]);
    LAS_SET(p, LAS12Header, XOffset, layout.offset[0]);
    LAS_SET(p, LAS12Header, YOffset, layout.offset[1]);
    LAS_SET(p, LAS12Header, ZOffset, layout.offset[2]);
    if (layout.versionMinor >= 3) tessvane::store(p + waveformDataStartField, waveform_data_offset(layout, records));
    if (layout.versionMinor >= 4) {
        tessvane::store(p + firstEvlrField, first_evlr_offset(layout, records));
        tessvane::store(p + evlrCountField, evlr_count(layout));
    }
    Extremes e;
    for (std::size_t i = 0; i < points.size(); ++i) add_point(e, points[i], i);
    set_counts(p, layout, records, e);
    set_bounds(p, layout, e, !points.empty());
    return h;
}

void fill_record(std::uint8_t *record, int format, const Point &p, std::uint64_t seed) {
    fill(record, format, record_length(format), true, 0, p, seed);
}

void fill_record(std::uint8_t *record, const Layout &layout, const Point &p, std::uint64_t seed) {
    fill(record, layout.format, record_length(layout), layout.waveformVectors,
         has_waveform_data(layout) ? layout.waveformDataBytes : 0, p, seed);
}

std::vector<std::uint8_t> make_gap(std::uint32_t bytes) {
    std::vector<std::uint8_t> gap(bytes);
    for (std::uint32_t i = 0; i < bytes; ++i) gap[i] = static_cast<std::uint8_t>(0xC0 + i % 61);
    return gap;
}

std::vector<std::uint8_t> make_trailer(const Layout &layout) {
    std::vector<std::uint8_t> trailer;
    emit_trailer(layout, [&](const std::uint8_t *bytes, std::size_t n) {
        trailer.insert(trailer.end(), bytes, bytes + n);
        return true;
    });
    return trailer;
}

std::vector<std::uint8_t> make_las(const Layout &layout, const std::vector<Point> &points) {
    std::vector<std::uint8_t> file = make_header(layout, points.size(), points);
    const std::vector<std::uint8_t> gap = before_records(layout);
    file.insert(file.end(), gap.begin(), gap.end());
    const std::size_t length = record_length(layout);
    for (std::size_t i = 0; i < points.size(); ++i) {
        const std::size_t at = file.size();
        file.resize(at + length);
        fill_record(file.data() + at, layout, points[i], i);
    }
    const std::vector<std::uint8_t> trailer = make_trailer(layout);
    file.insert(file.end(), trailer.begin(), trailer.end());
    return file;
}

namespace {

Point random_point(std::uint64_t seed, std::uint64_t i, const Layout &layout) {
    const std::uint64_t r = mix(seed * 0x100000001B3ull + i);
    const double x = 500000.0 + static_cast<double>(r & 0xFFFFF) / 1048576.0 * 1000.0;
    const double y = 4000000.0 + static_cast<double>((r >> 20) & 0xFFFFF) / 1048576.0 * 1000.0;
    const double z = 100.0 + static_cast<double>((r >> 40) & 0xFFFFF) / 1048576.0 * 100.0;
    auto stored = [&](int axis, double v) {
        return static_cast<std::int32_t>(std::llround((v - layout.offset[axis]) / layout.scale[axis]));
    };
    return {stored(0, x), stored(1, y), stored(2, z)};
}

}  // namespace

std::vector<Point> random_points(std::size_t count, std::uint64_t seed, const Layout &layout) {
    std::vector<Point> points(count);
    for (std::size_t i = 0; i < count; ++i) points[i] = random_point(seed, i, layout);
    return points;
}

std::vector<Point> scan_points(std::size_t count, std::uint64_t seed, const Layout &layout) {
    std::vector<Point> points;
    points.reserve(count);
    if (count == 0) return points;
    const double side = 500.0;
    // About 1.5 returns a pulse: pulses spaced to cover the block once.
    const double spacing = side / std::sqrt(static_cast<double>(count) / 1.5);
    const auto across = static_cast<std::uint64_t>(side / spacing) + 1;
    std::uint64_t draw = mix(seed ^ 0x5CA7ull);
    auto uniform = [&draw] {
        draw = mix(draw + 0x9E3779B97F4A7C15ull);
        return static_cast<double>(draw >> 11) / 9007199254740992.0;
    };
    auto stored = [&](int axis, double v) {
        return static_cast<std::int32_t>(std::llround((v - layout.offset[axis]) / layout.scale[axis]));
    };
    auto emit = [&](double x, double y, double z) {
        if (points.size() < count) points.push_back({stored(0, 500000.0 + x), stored(1, 4000000.0 + y), stored(2, z)});
    };
    for (std::uint64_t line = 0; points.size() < count; ++line) {
        for (std::uint64_t k = 0; k < across && points.size() < count; ++k) {
            const std::uint64_t p = line % 2 ? across - 1 - k : k;
            const double x = std::fmod((static_cast<double>(p) + 0.3 * uniform()) * spacing, side);
            const double y = std::fmod((static_cast<double>(line) + 0.3 * uniform()) * spacing, side);
            const double ground = 100.0 + 15.0 * std::sin(x / 70.0) * std::cos(y / 90.0) + 0.04 * x;
            const double v = std::sin(x / 37.0) * std::sin(y / 29.0) + 0.6 * std::sin((x + 2 * y) / 53.0);
            if (v > 0.4) {
                const double height = std::min(20.0, 8.0 + 12.0 * (v - 0.4));
                emit(x, y, ground + height * (0.75 + 0.25 * uniform()));
                if (uniform() < 0.6) emit(x, y, ground + height * 0.7 * uniform());
                if (uniform() < 0.7) emit(x, y, ground + 0.05 * uniform());
            } else {
                emit(x, y, ground + 0.05 * uniform());
            }
        }
    }
    return points;
}

bool write_random_las(const std::string &path, const Layout &layout, std::uint64_t count, std::uint64_t seed) {
    std::FILE *out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return false;
    // Bounds and counts by return come from a first pass over the same sequence.
    Extremes e;
    for (std::uint64_t i = 0; i < count; ++i) add_point(e, random_point(seed, i, layout), i);
    std::vector<std::uint8_t> header = make_header(layout, count, {});
    set_counts(header.data(), layout, count, e);
    set_bounds(header.data(), layout, e, count > 0);
    const std::vector<std::uint8_t> gap = before_records(layout);
    bool ok = std::fwrite(header.data(), 1, header.size(), out) == header.size() &&
              (gap.empty() || std::fwrite(gap.data(), 1, gap.size(), out) == gap.size());
    const std::size_t length = record_length(layout);
    std::vector<std::uint8_t> block;
    constexpr std::uint64_t perBlock = 32768;
    for (std::uint64_t first = 0; ok && first < count; first += perBlock) {
        const std::uint64_t n = std::min(perBlock, count - first);
        block.assign(n * length, 0);
        for (std::uint64_t k = 0; k < n; ++k)
            fill_record(block.data() + k * length, layout, random_point(seed, first + k, layout), first + k);
        ok = std::fwrite(block.data(), 1, block.size(), out) == block.size();
    }
    ok = ok && emit_trailer(layout, [out](const std::uint8_t *bytes, std::size_t n) {
             return std::fwrite(bytes, 1, n, out) == n;
         });
    return std::fclose(out) == 0 && ok;
}

bool write_file(const std::string &path, const std::vector<std::uint8_t> &bytes) {
    std::FILE *out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return false;
    const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    return std::fclose(out) == 0 && ok;
}

std::vector<std::uint8_t> read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace lasfixture
