// The certified way of reprojecting records against every point through
// PROJ, on one projected pair (Oregon Lambert feet to UTM zone 10N): for
// any box, count, scale factors and offsets of points, the same bytes, the
// same extremes written and the same fault.
//
// Input: 16 bytes of parameters, then any bytes, which seed the points.
//   0     points: 1024 + 97 * byte (up to some 26 000)
//   1     the box's width: 10^(byte % 7) feet (1 ft to 1000 km)
//   2     its height over its width: (1 + byte % 8) / 4
//   3     the input's scale factor: 0.1, 0.01, 0.001 or 0.0001 ft
//   4     the output's: 0.1, 0.01, 0.001, 0.0001 or 0.00001 m
//   5-6   the box's centre east of 637 000 ft, in 100 ft (signed)
//   7-8   and north of 849 000 ft
//   9-10  the output's X offset from a round number near the points, in
//         output units (signed, times 1000 when byte 13 is odd)
//   11-12 its Y offset likewise
//   13    flags: 1 far offsets; 2 points in a few clusters
//   14-15 unused
#include "motion/certified_map.h"
#include "crs/crs_definition.h"
#include "motion/crs_point_map.h"
#include "crs/crs_transform.h"
#include "fuzz_support.h"
#include "motion/point_map.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace tessvane;

const CrsPointMap &the_map() {
    static const std::unique_ptr<CrsPointMap> map = [] {
        crs::ProjContext ctx;
        return std::make_unique<CrsPointMap>(
            crs::CrsTransform(crs::crs_from_epsg(ctx, 2992), crs::crs_from_epsg(ctx, 26910)));
    }();
    return *map;
}

std::int16_t signed16(const std::uint8_t *p) {
    std::int16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

struct Draws {
    std::uint64_t state;
    double next() {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state >> 11) * 0x1.0p-53;
    }
};

constexpr std::size_t record_length = 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 16) return 0;
    const CrsPointMap &map = the_map();
    const std::size_t count = 1024 + 97 * std::size_t{data[0]};
    const double width = std::pow(10.0, data[1] % 7), height = width * (1 + data[2] % 8) / 4;
    const double inScales[] = {0.1, 0.01, 0.001, 0.0001};
    const double outScales[] = {0.1, 0.01, 0.001, 0.0001, 0.00001};
    Quantisation input, output;
    input.scale[0] = input.scale[1] = input.scale[2] = inScales[data[3] % 4];
    output.scale[0] = output.scale[1] = output.scale[2] = outScales[data[4] % 5];
    const double cx = 637000 + 100.0 * signed16(data + 5), cy = 849000 + 100.0 * signed16(data + 7);
    input.offset[0] = std::floor(cx - width / 2);
    input.offset[1] = std::floor(cy - height / 2);

    // Offsets near where the map takes the box's centre.
    double centre[3] = {cx, cy, 0};
    map.map(&centre[0], &centre[1], &centre[2], 1);
    if (!std::isfinite(centre[0]) || !std::isfinite(centre[1])) return 0;
    const double far = (data[13] & 1) != 0 ? 1000 : 1;
    output.offset[0] = std::round(centre[0] / 1000) * 1000 + far * signed16(data + 9) * output.scale[0];
    output.offset[1] = std::round(centre[1] / 1000) * 1000 + far * signed16(data + 11) * output.scale[1];
    output.offset[2] = 0;

    std::uint64_t seed = 0;
    for (std::size_t i = 16; i < size; ++i) seed = seed * 131 + data[i];
    Draws draws{seed};
    const bool clusters = (data[13] & 2) != 0;
    std::vector<std::uint8_t> records(count * record_length);
    for (std::size_t i = 0; i < count; ++i) {
        double u = draws.next(), v = draws.next();
        if (clusters) {
            u = std::floor(u * 4) / 4 + u / 1000;
            v = std::floor(v * 4) / 4 + v / 1000;
        }
        const auto stored = [](double c) {
            return static_cast<std::int32_t>(std::fmax(-2147483647.0, std::fmin(2147483647.0, std::round(c))));
        };
        const std::int32_t xyz[3] = {stored(u * width / input.scale[0]), stored(v * height / input.scale[1]),
                                     static_cast<std::int32_t>(i % 5000)};
        std::memcpy(records.data() + i * record_length, xyz, 12);
        for (std::size_t b = 12; b < record_length; ++b) records[i * record_length + b] = static_cast<std::uint8_t>(i + b);
    }

    std::vector<std::uint8_t> exact = records, certified = records;
    StoredExtremes exactWritten, certifiedWritten;
    const std::optional<QuantisationFault> exactFault =
        map_records_exact(map, input, output, exact.data(), count, record_length, exactWritten);
    MapTally tally;
    const std::optional<QuantisationFault> certifiedFault = map_records_certified(
        map, input, output, certified.data(), count, record_length, certifiedWritten, &tally, CertifiedOptions{});
    FUZZ_CHECK(exactFault.has_value() == certifiedFault.has_value());
    if (exactFault) FUZZ_CHECK(exactFault->record == certifiedFault->record && exactFault->axis == certifiedFault->axis);
    FUZZ_CHECK(exact == certified);
    FUZZ_CHECK(exactWritten.any == certifiedWritten.any);
    for (int axis = 0; axis < 3; ++axis)
        FUZZ_CHECK(exactWritten.min[axis] == certifiedWritten.min[axis] &&
                   exactWritten.max[axis] == certifiedWritten.max[axis]);
    FUZZ_CHECK(tally.exactPoints.load() <= count);
    return 0;
}
