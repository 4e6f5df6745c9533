// The certified way of mapping records against every point through the
// map, called directly: the same bytes, extremes and faults for boxes,
// scale factors and offsets of many kinds; and which chains may go that way,
// their heights computed apart exactly as the whole map computes them.
#include "motion/certified_map.h"
#include "motion/chain_point_map.h"
#include "crs/crs_definition.h"
#include "motion/crs_point_map.h"
#include "crs/crs_transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace tessvane;

std::shared_ptr<const CrsPointMap> crs_map(int from, int to) {
    crs::ProjContext ctx;
    return std::make_shared<const CrsPointMap>(
        crs::CrsTransform(crs::crs_from_epsg(ctx, from), crs::crs_from_epsg(ctx, to)));
}

constexpr std::size_t record_length = 24;

// `count` records of points drawn in the box from (x0, y0), w by h input
// units, stored against `input`; the bytes after X, Y and Z numbered.
std::vector<std::uint8_t> records_in(const Quantisation &input, double x0, double y0, double w, double h,
                                     std::size_t count) {
    std::vector<std::uint8_t> records(count * record_length);
    std::uint64_t state = 99;
    const auto next = [&] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state >> 11) * 0x1.0p-53;
    };
    for (std::size_t i = 0; i < count; ++i) {
        const std::int32_t xyz[3] = {
            static_cast<std::int32_t>(std::llround((x0 + w * next() - input.offset[0]) / input.scale[0])),
            static_cast<std::int32_t>(std::llround((y0 + h * next() - input.offset[1]) / input.scale[1])),
            static_cast<std::int32_t>(i % 3000)};
        std::memcpy(records.data() + i * record_length, xyz, 12);
        for (std::size_t b = 12; b < record_length; ++b) records[i * record_length + b] = static_cast<std::uint8_t>(i * b);
    }
    return records;
}

struct Case {
    const char *name;
    int from, to;
    double inScale, outScale;
    double x0, y0, w, h;  // the box, in the source's units
    double outOffset[2];
    std::size_t count;
    bool faults = false;  // the exact path refuses a record
};

TEST(CertifiedMap, SameBytesExtremesAndFaultsAsEveryPointThroughTheMap) {
    const Case cases[] = {
        {"a Lambert feet tile to UTM at 1 mm", 2992, 26910, 0.01, 0.001, 637000, 849000, 3000, 2000, {495000, 4878000},
         50000},
        {"a UTM tile to degrees at 1e-9", 32617, 4326, 0.001, 1e-9, 500000, 4400000, 1000, 1000, {-81, 39.7}, 30000},
        {"degrees to Web Mercator at 0.1 mm", 4326, 3857, 1e-7, 0.0001, -81.01, 39.70, 0.02, 0.02,
         {-9018000, 4820000}, 20000},
        {"a call too small for a lattice", 2992, 26910, 0.01, 0.01, 637000, 849000, 100, 100, {495000, 4878000}, 500},
        {"a box of a single point's width", 2992, 26910, 0.01, 0.001, 637000, 849000, 0, 0, {495000, 4878000}, 5000},
        {"outputs past 32 bits part of the way", 2992, 26910, 0.01, 0.00001, 637000, 849000, 200000, 200000,
         {490000, 4880000}, 20000, true},
        {"points beyond the poles", 4326, 3857, 1e-7, 0.01, -10, 85, 20, 10, {0, 12000000}, 20000, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::shared_ptr<const CrsPointMap> map = crs_map(c.from, c.to);
        Quantisation input, output;
        for (int axis = 0; axis < 3; ++axis) input.scale[axis] = output.scale[axis] = axis < 2 ? c.inScale : 0.01;
        input.offset[0] = std::floor(c.x0), input.offset[1] = std::floor(c.y0);
        output.scale[0] = output.scale[1] = c.outScale;
        output.offset[0] = c.outOffset[0], output.offset[1] = c.outOffset[1];
        const std::vector<std::uint8_t> records = records_in(input, c.x0, c.y0, c.w, c.h, c.count);
        std::vector<std::uint8_t> exact = records, certified = records;
        StoredExtremes exactWritten, certifiedWritten;
        const auto exactFault =
            map_records_exact(*map, input, output, exact.data(), c.count, record_length, exactWritten);
        MapTally tally;
        const auto certifiedFault = map_records_certified(*map, input, output, certified.data(), c.count,
                                                          record_length, certifiedWritten, &tally, CertifiedOptions{});
        ASSERT_EQ(exactFault.has_value(), c.faults);
        ASSERT_EQ(certifiedFault.has_value(), c.faults);
        if (exactFault) {
            EXPECT_EQ(exactFault->record, certifiedFault->record);
            EXPECT_EQ(exactFault->axis, certifiedFault->axis);
        }
        EXPECT_TRUE(exact == certified);
        EXPECT_EQ(exactWritten.any, certifiedWritten.any);
        for (int axis = 0; axis < 3; ++axis) {
            EXPECT_EQ(exactWritten.min[axis], certifiedWritten.min[axis]);
            EXPECT_EQ(exactWritten.max[axis], certifiedWritten.max[axis]);
        }
        EXPECT_LE(tally.exactPoints.load(), c.count);
    }
}

motion::Affine turn_and_shift(double dz) {
    motion::Affine a;
    a.L = {{{0.8, -0.6, 0}, {0.6, 0.8, 0}, {0, 0, 1.5}}};
    a.t = {10, -20, dz};
    return a;
}

TEST(CertifiedMap, ChainsWhoseHeightsStayApartGoTheCertifiedWay) {
    const auto lambert = crs_map(2992, 26910);
    motion::Affine tilt;
    tilt.L[0][2] = 0.001;
    motion::Affine lift;
    lift.L[2][0] = 0.001;
    struct Row {
        const char *name;
        std::vector<ChainPointMap::Stage> stages;
        bool planar;
    } rows[] = {
        {"a turn and shift around a change of CRS with its heights rescaled",
         {{turn_and_shift(3), nullptr, 1}, {std::nullopt, lambert, 0.3048}, {turn_and_shift(-1.25), nullptr, 1}},
         true},
        {"Z into X", {{tilt, nullptr, 1}, {std::nullopt, lambert, 1}}, false},
        {"X into Z", {{std::nullopt, lambert, 1}, {lift, nullptr, 1}}, false},
        {"a change of CRS that transforms heights", {{std::nullopt, crs_map(4978, 4979), 1}}, false},
    };
    for (Row &r : rows) {
        SCOPED_TRACE(r.name);
        const ChainPointMap chain(std::move(r.stages));
        EXPECT_EQ(chain.smooth_planar(), r.planar);
        EXPECT_EQ(certified_path_allowed(chain, 0), r.planar && !exact_crs_forced());
        EXPECT_FALSE(certified_path_allowed(chain, 28));  // wave packets go point by point
        if (!r.planar) continue;
        // Z apart, as the whole map gives it.
        double x[] = {637000, 638000.5, 640000.25}, y[] = {849000, 850000.75, 851000}, z[] = {0, -12.34, 1234.5678};
        double heights[3];
        std::memcpy(heights, z, sizeof z);
        chain.map_heights(heights, 3);
        ASSERT_EQ(chain.map(x, y, z, 3), 3u);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(heights[i], z[i]) << i;
    }
}

}  // namespace
