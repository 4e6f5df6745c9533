// Transformations: reference values, round trips, heights, epochs, and the
// refusals for a missing grid and for ballpark-only transformations.
#include "crs/crs_transform.h"
#include "crs/crs_wkt_epoch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

using namespace tessvane::crs;

namespace {

CrsTransform between(const char *source, const char *target, TransformOptions options = {}) {
    return CrsTransform(crs_from_user(source), crs_from_user(target), options);
}

std::string refusal(const char *source, const char *target, TransformOptions options = {}) {
    try {
        between(source, target, options);
    } catch (const CrsError &e) {
        return e.what();
    }
    return "";
}

// The worked example of the EPSG guidance note for Transverse Mercator:
// OSGB 1936 / British National Grid, 50°30'N 0°30'E.
TEST(CrsTransform, BritishNationalGridWorkedExample) {
    CrsTransform transform = between("EPSG:4277", "EPSG:27700");
    auto worker = transform.worker();
    double x = 0.5, y = 50.5;  // longitude first
    EXPECT_EQ(worker.transform(&x, &y, nullptr, 1), 1u);
    EXPECT_NEAR(x, 577274.99, 0.01);
    EXPECT_NEAR(y, 69740.50, 0.01);
    EXPECT_FALSE(transform.ballpark());
    EXPECT_TRUE(transform.grids().empty());
}

TEST(CrsTransform, UtmAndGeographicRoundTrip) {
    auto forward = between("EPSG:4326", "EPSG:32633").worker();
    auto back = between("EPSG:32633", "EPSG:4326").worker();
    std::vector<double> x = {15.0, 12.5, 17.9}, y = {52.0, -33.3, 0.1};
    const auto x0 = x, y0 = y;
    ASSERT_EQ(forward.transform(x.data(), y.data(), nullptr, 3), 3u);
    EXPECT_NEAR(x[0], 500000.0, 1e-6);  // on the central meridian
    ASSERT_EQ(back.transform(x.data(), y.data(), nullptr, 3), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(x[i], x0[i], 1e-9);
        EXPECT_NEAR(y[i], y0[i], 1e-9);
    }
}

// Oregon GIC Lambert in international feet (the autzen samples' projection)
// to UTM 10N on the same datum; reference from pyproj.
TEST(CrsTransform, StatePlaneFeetToUtm) {
    CrsTransform transform = between("EPSG:2992", "EPSG:26910");
    auto worker = transform.worker();
    // Interleaved records, as points are held: x, y, z per point.
    std::vector<double> xyz = {637000.0, 850000.0, 400.0, 637000.0, 850000.0, -5.0};
    ASSERT_EQ(worker.transform(&xyz[0], &xyz[1], &xyz[2], 2, 3 * sizeof(double)), 2u);
    EXPECT_NEAR(xyz[0], 494415.870, 0.001);
    EXPECT_NEAR(xyz[1], 4877751.459, 0.001);
    EXPECT_EQ(xyz[2], 400.0);  // no vertical CRS: heights untouched
    EXPECT_EQ(xyz[3], xyz[0]);
    EXPECT_EQ(xyz[5], -5.0);
    EXPECT_FALSE(transform.transforms_heights());
}

TEST(CrsTransform, CompoundTargetMovesHeights) {
    // Ellipsoidal heights to EGM96 heights: the geoid grid (egm96_15.gtx)
    // comes with Debian's proj-data.
    CrsTransform transform = between("EPSG:4979", "EPSG:4326+5773");
    EXPECT_TRUE(transform.transforms_heights());
    EXPECT_FALSE(transform.ballpark());
    auto worker = transform.worker();
    double x = 0, y = 0, z = 100;
    ASSERT_EQ(worker.transform(&x, &y, &z, 1), 1u);
    EXPECT_NEAR(z, 100 - 17.16, 0.05);  // EGM96 lies 17.16 m above the ellipsoid at 0°, 0°
}

TEST(CrsTransform, EpochDrivesTimeDependentOperations) {
    TransformOptions at2010, at2020;
    at2010.epoch = 2010.0;
    at2020.epoch = 2020.0;
    auto early = between("EPSG:7912", "EPSG:7931", at2010).worker();  // ITRF2014 to ETRF2000
    auto late = between("EPSG:7912", "EPSG:7931", at2020).worker();
    double x1 = 10, y1 = 50, z1 = 0, x2 = 10, y2 = 50, z2 = 0;
    early.transform(&x1, &y1, &z1, 1);
    late.transform(&x2, &y2, &z2, 1);
    // The frames drift apart by about 2.5 cm a year in Europe.
    const double metres = std::hypot((x2 - x1) * 111320 * std::cos(50 * M_PI / 180), (y2 - y1) * 111320);
    EXPECT_GT(metres, 0.15);
    EXPECT_LT(metres, 0.4);
}

TEST(CrsTransform, TimeDependentOperationNeedsAnEpoch) {
    const std::string message = refusal("EPSG:7912", "EPSG:7931");
    EXPECT_NE(message.find("depends on time: give the coordinate epoch of the points (--epoch YEAR)"),
              std::string::npos)
        << message;
    // An epoch carried by the source definition serves.
    ProjContext ctx;
    const std::string wkt = wkt_with_epoch(crs_wkt(ctx, crs_from_user("EPSG:7912"), WktForm::wkt2), 2015.0,
                                           EpochForm::coordinateMetadata);
    EXPECT_EQ(CrsTransform(crs_from_user(wkt), crs_from_user("EPSG:7931")).epoch(), 2015.0);
}

TEST(CrsTransform, UntransformablePointsAreFoundAndMasked) {
    auto worker = between("EPSG:4326", "EPSG:32633").worker();
    std::vector<double> x = {15, 15, 15, 15}, y = {50, 95, 50, -100};
    auto xs = x, ys = y;
    EXPECT_EQ(worker.transform(x.data(), y.data(), nullptr, 4), 1u);
    std::vector<std::uint8_t> ok;
    EXPECT_EQ(worker.transform(xs.data(), ys.data(), nullptr, 4, ok), 2u);
    EXPECT_EQ(ok, (std::vector<std::uint8_t>{1, 0, 1, 0}));
    EXPECT_EQ(xs[2], x[2]);
}

TEST(CrsTransform, MissingGridIsNamed) {
    // OSGB36 to ETRS89 is best done with OSTN15, which proj-data lacks.
    const std::string message = refusal("EPSG:4277", "EPSG:4258");
    EXPECT_NE(message.find("needs the grid uk_os_OSTN15_NTv2_OSGBtoETRS.tif"), std::string::npos) << message;
    EXPECT_NE(message.find("EPSG:4277 (OSGB36)"), std::string::npos) << message;
}

TEST(CrsTransform, BallparkOnlyIsRefusedUnlessAllowed) {
    // GDA94 and ETRS89 have no transformation between them in the EPSG database.
    const std::string message = refusal("EPSG:4283", "EPSG:4258");
    EXPECT_NE(message.find("only a ballpark transformation from EPSG:4283 (GDA94) to EPSG:4258 (ETRS89)"),
              std::string::npos)
        << message;
    EXPECT_NE(message.find("--allow-ballpark"), std::string::npos);
    TransformOptions allow;
    allow.allowBallpark = true;
    EXPECT_TRUE(between("EPSG:4283", "EPSG:4258", allow).ballpark());
}

TEST(CrsTransform, MissingGridForTheAreaOfTheDataIsNamed) {
    // NAD27 to NAD83 in Kansas is the NADCON conus grid's job; Debian's
    // proj-data lacks it, and the ballpark offset PROJ would fall back to
    // is not taken in its place, even when ballparks are allowed.
    TransformOptions kansas;
    kansas.area = LonLatBox{-99.0, 38.0, -98.0, 39.0};
    kansas.allowBallpark = true;
    const std::string message = refusal("EPSG:4267", "EPSG:4269", kansas);
    EXPECT_NE(message.find("needs the grid us_noaa_conus.tif"), std::string::npos) << message;
}

TEST(CrsTransform, InstalledGridIsUsedAndListed) {
    const CrsTransform transform = between("EPSG:4979", "EPSG:4326+5773");
    ASSERT_EQ(transform.grids().size(), 1u);
    EXPECT_NE(transform.grids()[0].find("egm96_15"), std::string::npos) << transform.grids()[0];
}

TEST(CrsTransform, WorkersOnThreadsAgree) {
    const CrsTransform transform = between("EPSG:2992", "EPSG:26910");
    std::vector<double> results(8, 0.0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            auto worker = transform.worker();  // its own context
            double x = 637000.0, y = 850000.0;
            for (int i = 0; i < 200; ++i) {
                x = 637000.0;
                y = 850000.0;
                worker.transform(&x, &y, nullptr, 1);
            }
            results[2 * t] = x;
            results[2 * t + 1] = y;
        });
    for (auto &thread : threads) thread.join();
    for (int t = 1; t < 4; ++t) {
        EXPECT_EQ(results[2 * t], results[0]);
        EXPECT_EQ(results[2 * t + 1], results[1]);
    }
}

}  // namespace
