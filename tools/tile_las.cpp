// tile_las: a large LAS 1.4 file (formats 6-10) made of a small real one's
// records laid out as tiles of a survey: copy k of the records is shifted
// by whole tiles east and north (a grid of about as many rows as columns)
// and flown later (GPS time shifted past the last copy's), so the file reads
// like a tiled flight of many strips, for the LAZ benchmarks.
//
//   tile_las INPUT.las OUTPUT.las RECORDS
#include "lidar/las_bytes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// LAS 1.4 header fields.
constexpr std::size_t offset_to_data_at = 96, format_at = 104, length_at = 105, legacy_count_at = 107;
constexpr std::size_t scale_at = 131, offset_at = 155, max_x_at = 179, count_at = 247;

}  // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fputs("usage: tile_las INPUT.las OUTPUT.las RECORDS\n", stderr);
        return 2;
    }
    std::FILE *in = std::fopen(argv[1], "rb");
    if (in == nullptr) return std::perror(argv[1]), 1;
    std::vector<std::uint8_t> file;
    std::uint8_t block[1 << 16];
    for (std::size_t n; (n = std::fread(block, 1, sizeof block, in)) > 0;) file.insert(file.end(), block, block + n);
    std::fclose(in);
    const auto dataAt = tessvane::load<std::uint32_t>(file.data() + offset_to_data_at);
    const unsigned format = file[format_at] & 0x3F;
    const auto length = tessvane::load<std::uint16_t>(file.data() + length_at);
    if (file.size() < 375 || format < 6 || format > 10 || length == 0) {
        std::fputs("tile_las: the input must be LAS 1.4 of point format 6 to 10\n", stderr);
        return 1;
    }
    const std::size_t count = (file.size() - dataAt) / length;
    const std::uint64_t records = std::strtoull(argv[3], nullptr, 10);
    if (count == 0) return 1;

    // The extent of one copy in stored units, and the GPS time it spans.
    std::int32_t lo[2] = {INT32_MAX, INT32_MAX}, hi[2] = {INT32_MIN, INT32_MIN};
    double t0 = INFINITY, t1 = -INFINITY;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t *r = file.data() + dataAt + i * length;
        for (int a = 0; a < 2; ++a) {
            const auto v = tessvane::load<std::int32_t>(r + 4 * a);
            lo[a] = std::min(lo[a], v);
            hi[a] = std::max(hi[a], v);
        }
        const auto t = tessvane::load<double>(r + 22);
        t0 = std::min(t0, t);
        t1 = std::max(t1, t);
    }
    const std::uint64_t copies = (records + count - 1) / count;
    const auto columns = static_cast<std::uint64_t>(std::ceil(std::sqrt(static_cast<double>(copies))));
    const std::int64_t step[2] = {std::int64_t{hi[0]} - lo[0] + 1, std::int64_t{hi[1]} - lo[1] + 1};
    const double span = t1 - t0 + 1.0;

    std::vector<std::uint8_t> header(file.begin(), file.begin() + dataAt);
    tessvane::store<std::uint32_t>(header.data() + legacy_count_at, 0);
    tessvane::store<std::uint64_t>(header.data() + count_at, records);
    for (int k = 0; k < 15; ++k) tessvane::store<std::uint64_t>(header.data() + count_at + 8 + 8 * k, 0);
    const std::uint64_t rows = (copies + columns - 1) / columns;
    for (int a = 0; a < 2; ++a) {
        const double scale = tessvane::load<double>(header.data() + scale_at + 8 * a);
        const double offset = tessvane::load<double>(header.data() + offset_at + 8 * a);
        const double extra = static_cast<double>(step[a]) * static_cast<double>((a == 0 ? columns : rows) - 1);
        tessvane::store(header.data() + max_x_at + 16 * a, (hi[a] + extra) * scale + offset);
        tessvane::store(header.data() + max_x_at + 16 * a + 8, lo[a] * scale + offset);
    }
    std::FILE *out = std::fopen(argv[2], "wb");
    if (out == nullptr) return std::perror(argv[2]), 1;
    bool ok = std::fwrite(header.data(), 1, header.size(), out) == header.size();
    std::vector<std::uint8_t> copy(count * length);
    for (std::uint64_t k = 0, written = 0; ok && written < records; ++k) {
        const std::int64_t dx = step[0] * static_cast<std::int64_t>(k % columns);
        const std::int64_t dy = step[1] * static_cast<std::int64_t>(k / columns);
        std::copy_n(file.data() + dataAt, copy.size(), copy.data());
        for (std::size_t i = 0; i < count; ++i) {
            std::uint8_t *r = copy.data() + i * length;
            tessvane::store(r, static_cast<std::int32_t>(tessvane::load<std::int32_t>(r) + dx));
            tessvane::store(r + 4, static_cast<std::int32_t>(tessvane::load<std::int32_t>(r + 4) + dy));
            tessvane::store(r + 22, tessvane::load<double>(r + 22) + span * static_cast<double>(k));
        }
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, records - written));
        ok = std::fwrite(copy.data(), length, n, out) == n;
        written += n;
    }
    return std::fclose(out) == 0 && ok ? 0 : 1;
}
