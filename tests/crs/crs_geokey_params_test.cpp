// GeoTIFF keys that spell a projected CRS out in parameters (ProjectedCSType
// 32767): keys written for known EPSG CRSs read to CRSs that put a point
// where the EPSG CRS does, and identify as it where PROJ finds them the
// same; keys that lack a parameter or contradict themselves are refused
// with the key named. Also the height unit VerticalUnitsGeoKey states.
#include "crs/crs_geokey_params.h"
#include "crs/crs_read.h"
#include "crs_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

using namespace tessvane::crs;

namespace {

// Short keys in the directory, number keys in the table of doubles.
struct Keys {
    std::map<std::uint16_t, std::uint16_t> shorts;
    std::map<std::uint16_t, double> numbers;
};

std::vector<VlrRecord> records_of(const Keys &keys) {
    std::vector<std::uint16_t> words = {1, 1, 0, static_cast<std::uint16_t>(keys.shorts.size() + keys.numbers.size())};
    std::vector<double> doubles;
    auto s = keys.shorts.begin();
    auto n = keys.numbers.begin();
    while (s != keys.shorts.end() || n != keys.numbers.end()) {  // in key order, as writers put them
        if (n == keys.numbers.end() || (s != keys.shorts.end() && s->first < n->first)) {
            words.insert(words.end(), {s->first, 0, 1, s->second});
            ++s;
        } else {
            words.insert(words.end(), {n->first, 34736, 1, static_cast<std::uint16_t>(doubles.size())});
            doubles.push_back(n->second);
            ++n;
        }
    }
    return {crstest::record(34735, crstest::words(words)), crstest::record(34736, crstest::doubles(doubles))};
}

GeoKeyDirectory directory_of(const Keys &keys) {
    const std::vector<VlrRecord> records = records_of(keys);
    return parse_geokeys(records[0].payload, records[1].payload, {});
}

// A projected model whose CRS is spelled out: method, parameters, geographic part.
Keys projected(std::uint16_t method, std::map<std::uint16_t, std::uint16_t> geographic,
               std::map<std::uint16_t, double> numbers, std::uint16_t linearUnit = 9001) {
    Keys keys;
    keys.shorts = {{1024, 1}, {1025, 1}, {3072, 32767}, {3074, 32767}, {3075, method}, {3076, linearUnit}};
    keys.shorts.insert(geographic.begin(), geographic.end());
    keys.numbers = std::move(numbers);
    return keys;
}

// Where a CRS puts a longitude and latitude on its base datum, in metres, easting first.
std::pair<double, double> placed(ProjContext &ctx, const PJ *base, const PJ *crs, double lon, double lat) {
    PjPtr raw(proj_create_crs_to_crs_from_pj(ctx, base, crs, nullptr, nullptr));
    EXPECT_TRUE(raw) << ctx.take_message();
    if (!raw) return {NAN, NAN};
    PjPtr op(proj_normalize_for_visualization(ctx, raw.get()));
    const PJ_COORD out = proj_trans(op.get(), PJ_FWD, proj_coord(lon, lat, 0, 0));
    PjPtr cs(proj_crs_get_coordinate_system(ctx, crs));
    double toMetre = 1;
    proj_cs_get_axis_info(ctx, cs.get(), 0, nullptr, nullptr, nullptr, &toMetre, nullptr, nullptr, nullptr);
    return {out.xy.x * toMetre, out.xy.y * toMetre};
}

TEST(CrsGeoKeyParams, ReadAsTheEpsgCrsTheyWereWrittenFor) {
    struct Case {
        const char *what;
        int epsg;          // the CRS the keys were written for
        bool identifies;   // PROJ finds the result equivalent to it
        Keys keys;
        double lon, lat;   // a test point
    };
    const std::vector<Case> cases = {
        {"UTM 17N as Transverse Mercator on EPSG:4326", 32617, true,
         projected(1, {{2048, 4326}}, {{3080, -81}, {3081, 0}, {3082, 500000}, {3083, 0}, {3092, 0.9996}}), -80.2, 38.9},
        {"Oregon Lambert in international feet, LCC 2SP on EPSG:4269", 2992, true,
         projected(8, {{2048, 4269}},
                   {{3078, 43}, {3079, 45.5}, {3084, -120.5}, {3085, 41.75}, {3086, 1312335.958}, {3087, 0}}, 9002),
         -122.6, 45.5},
        {"Conus Albers, its origin in the natural-origin keys, datum NAD83 and ellipsoid GRS 1980 by code", 5070, true,
         projected(11, {{2048, 32767}, {2050, 6269}, {2056, 7019}},
                   {{3078, 29.5}, {3079, 45.5}, {3080, -96}, {3081, 23}, {3082, 0}, {3083, 0}}),
         -100.1, 40.2},
        {"Jamaica grid as LCC 1SP on EPSG:4242", 24200, true,
         projected(9, {{2048, 4242}}, {{3080, -77}, {3081, 18}, {3082, 250000}, {3083, 150000}, {3092, 1}}), -76.8,
         18.1},
        {"Antarctic Polar Stereographic by its standard parallel, WGS 84 datum with the ellipsoid's axes", 3031, false,
         projected(15, {{2048, 32767}, {2050, 6326}, {2056, 32767}},
                   {{2057, 6378137}, {2059, 298.257223563}, {3081, -71}, {3082, 0}, {3083, 0}, {3095, 0}}),
         77.5, -75.1},
        {"UPS North by its scale at the pole, angles in radians", 32661, false,
         projected(15, {{2048, 4326}, {2054, 9101}},
                   {{3081, M_PI / 2}, {3082, 2000000}, {3083, 2000000}, {3092, 0.994}, {3095, 0}}),
         20.0, 80.0},
    };
    ProjContext ctx;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const CrsDefinition read = crs_from_geokeys(ctx, directory_of(c.keys));
        const CrsDefinition epsg = crs_from_epsg(ctx, c.epsg);
        if (c.identifies) {
            EXPECT_EQ(read.epsg, c.epsg) << read.name;
        }
        PjPtr expected = crs_object(ctx, epsg), got = crs_object(ctx, read);
        PjPtr base(proj_crs_get_geodetic_crs(ctx, expected.get()));
        const auto want = placed(ctx, base.get(), expected.get(), c.lon, c.lat);
        const auto have = placed(ctx, base.get(), got.get(), c.lon, c.lat);
        EXPECT_NEAR(have.first, want.first, 0.001);
        EXPECT_NEAR(have.second, want.second, 0.001);
    }
}

TEST(CrsGeoKeyParams, VerticalKeyJoinsTheParameterCrs) {
    Keys keys = projected(1, {{2048, 4326}}, {{3080, -81}, {3081, 0}, {3082, 500000}, {3083, 0}, {3092, 0.9996}});
    keys.shorts[4096] = 5773;
    const FileCrs file = read_file_crs(records_of(keys), false);
    ASSERT_TRUE(file.crs) << file.problem;
    EXPECT_EQ(file.source, "geotiff");
    EXPECT_EQ(file.crs->horizontalEpsg, 32617);
    EXPECT_EQ(file.crs->verticalEpsg, 5773);
}

TEST(CrsGeoKeyParams, ProjectedCodeBesideParametersWins) {
    Keys keys = projected(1, {{2048, 4326}}, {{3080, 0}});  // parameters of no use: the code says it all
    keys.shorts[3072] = 26910;
    const FileCrs file = read_file_crs(records_of(keys), false);
    ASSERT_TRUE(file.crs) << file.problem;
    EXPECT_EQ(file.crs->epsg, 26910);
}

TEST(CrsGeoKeyParams, RefusedNamingWhatIsWrong) {
    const std::map<std::uint16_t, double> utm = {{3080, -81}, {3081, 0}, {3082, 500000}, {3083, 0}, {3092, 0.9996}};
    const auto without = [](std::map<std::uint16_t, double> numbers, std::uint16_t id) {
        numbers.erase(id);
        return numbers;
    };
    struct Case {
        const char *what;
        Keys keys;
        const char *named;
    };
    std::vector<Case> cases = {
        {"scale missing", projected(1, {{2048, 4326}}, without(utm, 3092)), "ProjScaleAtNatOriginGeoKey (3092)"},
        {"false easting missing", projected(1, {{2048, 4326}}, without(utm, 3082)), "ProjFalseEastingGeoKey (3082)"},
        {"second standard parallel missing",
         projected(8, {{2048, 4269}}, {{3078, 43}, {3084, -120.5}, {3085, 41.75}, {3086, 0}, {3087, 0}}),
         "ProjStdParallel2GeoKey (3079)"},
        {"unknown method", projected(7, {{2048, 4326}}, utm), "names the method 7"},
        {"no geographic part", projected(1, {}, utm), "GeographicTypeGeoKey (2048)"},
        {"axes that disagree",
         projected(1, {{2048, 32767}, {2056, 32767}}, [&] {
             auto numbers = utm;
             numbers.insert({{2057, 6378137}, {2058, 6356000}, {2059, 298.257223563}});
             return numbers;
         }()),
         "describe different ellipsoids"},
        {"standard parallel with a scale other than 1",
         projected(15, {{2048, 4326}}, {{3081, -71}, {3082, 0}, {3083, 0}, {3092, 0.99}, {3095, 0}}),
         "the keys disagree"},
        {"unknown datum code", projected(1, {{2048, 32767}, {2050, 1}}, utm), "EPSG:1"},
        {"user-defined linear unit without its size", projected(1, {{2048, 4326}}, utm, 32767),
         "ProjLinearUnitSizeGeoKey (3077)"},
    };
    Keys noMethod = projected(1, {{2048, 4326}}, utm);
    noMethod.shorts.erase(3075);
    cases.push_back({"no method", noMethod, "ProjCoordTransGeoKey (3075)"});
    Keys shortScale = projected(1, {{2048, 4326}}, without(utm, 3092));
    shortScale.shorts[3092] = 1;  // a parameter in the directory's own words, not among the doubles
    cases.push_back({"parameter out of the table of doubles", shortScale, "3092) holds no number"});

    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const FileCrs file = read_file_crs(records_of(c.keys), false);
        EXPECT_FALSE(file.crs);
        EXPECT_NE(file.problem.find(c.named), std::string::npos) << file.problem;
        EXPECT_NE(file.problem.find("by parameters"), std::string::npos) << file.problem;
    }
}

TEST(CrsGeoKeyParams, StatedHeightUnitWithoutVerticalCrs) {
    struct Case {
        std::optional<std::uint16_t> units, vertical;
        AxisUnit unit;
        double toSi;
        bool noted;
    };
    const std::vector<Case> cases = {
        {9001, {}, AxisUnit::metre, 1.0, false},
        {9002, {}, AxisUnit::internationalFoot, 0.3048, false},
        {9003, {}, AxisUnit::usSurveyFoot, 1200.0 / 3937.0, false},
        {9036, {}, AxisUnit::other, 1000.0, false},  // kilometre, sized by PROJ's database
        {32767, {}, AxisUnit::none, 0, true},
        {9102, {}, AxisUnit::none, 0, true},  // a degree is no height unit
        {9002, 5703, AxisUnit::none, 0, false},  // the vertical CRS says its unit itself
        {{}, {}, AxisUnit::none, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.units.value_or(0)) + " beside vertical " + std::to_string(c.vertical.value_or(0)));
        Keys keys;
        keys.shorts = {{1024, 1}, {3072, 26910}};
        if (c.units) keys.shorts[4099] = *c.units;
        if (c.vertical) keys.shorts[4096] = *c.vertical;
        const FileCrs file = read_file_crs(records_of(keys), false);
        EXPECT_TRUE(file.crs) << file.problem;
        EXPECT_EQ(file.statedHeightUnit, c.unit);
        EXPECT_NEAR(file.statedHeightUnitToSi, c.toSi, 1e-12);
        bool noted = false;
        for (const std::string &note : file.notes) noted = noted || note.find("VerticalUnitsGeoKey") != std::string::npos;
        EXPECT_EQ(noted, c.noted);
    }
}

}  // namespace
