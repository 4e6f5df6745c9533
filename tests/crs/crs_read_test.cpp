// The CRS a file declares: the real samples' records, and records that
// contradict each other or the header's WKT bit.
#include "crs/crs_read.h"
#include "crs/crs_transform.h"
#include "crs_test_support.h"
#include "fixtures/las_fixture.h"
#include "test_support.h"

#include <gtest/gtest.h>

using namespace tessvane::crs;

namespace {

TEST(FileCrs, RealSamples) {
    struct Case {
        std::optional<std::string> dir;
        const char *file;
        const char *source;
        int epsg;
        AxisUnit unit;
        const char *name;
    };
    const std::vector<Case> cases = {
        {testsupport::sample_dir(), "v1.2_0.las", "geotiff", 26915, AxisUnit::metre, "NAD83 / UTM zone 15N"},
        {testsupport::sample_dir(), "test_utm17.las", "geotiff", 32617, AxisUnit::metre, "WGS 84 / UTM zone 17N"},
        {testsupport::sample_dir(), "no-points.las", "geotiff", 4269, AxisUnit::degree, "NAD83"},
        // User-defined GeoTIFF keys (LCC 2SP on the NAD83(HARN) datum, in feet) beside an ESRI-style WKT:
        // the keys are official and read by their parameters, which PROJ finds equivalent to EPSG:2994.
        {testsupport::las14_sample_dir(), "autzen_v1.4_f1.las", "geotiff", 2994, AxisUnit::internationalFoot,
         "NAD83(HARN) / Oregon GIC Lambert (ft)"},
        {testsupport::las14_sample_dir(), "test1_4.las", "wkt", 2903, AxisUnit::usSurveyFoot,
         "NAD83(HARN) / New Mexico Central (ftUS)"},
        // WKT bit set, WKT and GeoTIFF keys agreeing.
        {testsupport::laz_sample_dir(), "las_with_several_extra_byte_bloc.laz", "wkt", 2154, AxisUnit::metre,
         "RGF93 / Lambert-93"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        if (!c.dir) GTEST_SKIP() << "no sample folders (LAS_SAMPLE_DIR unset)";
        const auto file = crstest::las_records(*c.dir + "/" + c.file);
        const FileCrs crs = read_file_crs(file.records, file.wktBit);
        EXPECT_EQ(crs.problem, "");
        ASSERT_TRUE(crs.crs);
        EXPECT_EQ(crs.source, c.source);
        EXPECT_EQ(crs.crs->epsg, c.epsg);
        EXPECT_EQ(crs.crs->name, c.name);
        EXPECT_EQ(crs.crs->horizontalUnit, c.unit);
        ProjContext ctx;
        const std::string wkt = crs_wkt(ctx, *crs.crs, WktForm::wkt2);
        EXPECT_EQ(wkt.rfind("PROJCRS[", 0) == 0 || wkt.rfind("GEOGCRS[", 0) == 0, true) << wkt;
    }
}

TEST(FileCrs, SamplesWithoutCrsRecords) {
    const auto dir = testsupport::sample_dir();
    if (!dir) GTEST_SKIP() << "no sample folder (LAS_SAMPLE_DIR unset)";
    const auto file = crstest::las_records(*dir + "/simple.las");
    const FileCrs crs = read_file_crs(file.records, file.wktBit);
    EXPECT_FALSE(crs.has_crs_records);
    EXPECT_FALSE(crs.crs);
    EXPECT_EQ(crs.problem, "");
}

// The same for the project's own files, which carry no CRS record: one of
// LAS 1.2, and one of LAS 1.4 whose extended records are of a user id of its
// own.
TEST(FileCrs, GeneratedFilesWithoutCrsRecords) {
    for (const int minor : {2, 4}) {
        SCOPED_TRACE(testing::Message() << "LAS 1." << minor);
        lasfixture::Layout layout;
        layout.versionMinor = minor;
        layout.format = minor == 4 ? 6 : 3;
        if (minor == 4) {
            layout.evlrCount = 2;
            layout.evlrBytes = 100;
        }
        testsupport::TempDir dir;
        testsupport::write_bytes(dir / "generated.las",
                                 lasfixture::make_las(layout, lasfixture::random_points(10, 3, layout)));
        const auto file = crstest::las_records(dir / "generated.las");
        const FileCrs crs = read_file_crs(file.records, file.wktBit);
        EXPECT_FALSE(crs.has_crs_records);
        EXPECT_FALSE(crs.crs);
        EXPECT_EQ(crs.problem, "");
    }
}

std::vector<std::uint8_t> keys_naming(std::uint16_t projected) {
    return geokey_directory_bytes({{1024, 1}, {1025, 1}, {3072, projected}});
}

std::string wkt1_of(int epsg) {
    ProjContext ctx;
    return crs_wkt(ctx, crs_from_epsg(ctx, epsg), WktForm::wkt1);
}

// The same WKT with every AUTHORITY clause taken out, as many writers leave it.
std::string without_ids(std::string wkt) {
    for (std::size_t at; (at = wkt.find(",AUTHORITY[")) != std::string::npos;)
        wkt.erase(at, wkt.find(']', at) + 1 - at);
    return wkt;
}

TEST(FileCrs, RecordsThatDisagreeAreAProblem) {
    using crstest::record;
    struct Case {
        const char *what;
        std::vector<VlrRecord> records;
        bool wktBit;
        const char *problem;  // "" none
        int epsg;             // of the CRS read anyway, 0 none
    };
    const std::vector<Case> cases = {
        {"WKT bit with GeoTIFF keys only", {record(34735, keys_naming(26915))}, true,
         "the header's WKT bit is set but the file carries only GeoTIFF keys", 26915},
        {"WKT bit with no record", {}, true, "carries no OGC WKT record", 0},
        {"keys and WKT naming different CRSs, keys official",
         {record(34735, keys_naming(26915)), record(2112, crstest::text_bytes(wkt1_of(32617)))}, false,
         "the GeoTIFF keys name \"NAD83 / UTM zone 15N\" (EPSG:26915) but the OGC WKT record describes \"WGS 84 / UTM "
         "zone 17N\" (EPSG:32617)",
         26915},
        {"keys and WKT naming different CRSs, WKT official",
         {record(34735, keys_naming(26915)), record(2112, crstest::text_bytes(wkt1_of(32617)))}, true,
         "the OGC WKT record describes \"WGS 84 / UTM zone 17N\" (EPSG:32617) but the GeoTIFF keys name", 32617},
        {"keys and WKT agreeing", {record(34735, keys_naming(26915)), record(2112, crstest::text_bytes(wkt1_of(26915)))},
         false, "", 26915},
        {"WKT PROJ cannot read", {record(2112, crstest::text_bytes("PROJCS[\"broken\",GEOGCS["))}, true,
         "the OGC WKT record is not a CRS PROJ can read", 0},
        {"user-defined keys alone", {record(34735, keys_naming(32767))}, false, "user-defined (32767)", 0},
        {"keys naming an unknown code", {record(34735, keys_naming(1))}, false, "EPSG:1 is no CRS", 0},
        {"damaged key directory", {record(34735, crstest::words({1, 1, 0, 9, 3072, 0, 1}))}, false,
         "announces 9 keys but holds only 0", 0},
        {"WKT without terminating NUL", {record(2112, crstest::text_bytes(wkt1_of(2992), false))}, false, "", 2992},
        {"WKT without identifiers, agreeing with the keys",
         {record(34735, keys_naming(26915)), record(2112, crstest::text_bytes(without_ids(wkt1_of(26915))))}, false, "",
         26915},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const FileCrs crs = read_file_crs(c.records, c.wktBit);
        if (*c.problem) EXPECT_NE(crs.problem.find(c.problem), std::string::npos) << crs.problem;
        else EXPECT_EQ(crs.problem, "");
        EXPECT_EQ(crs.crs ? crs.crs->epsg : 0, c.epsg);
    }
}

TEST(FileCrs, WktWithoutIdentifiersIsNamed) {
    const std::string wkt = without_ids(wkt1_of(26915));
    ASSERT_EQ(wkt.find("AUTHORITY"), std::string::npos);
    const FileCrs crs = read_file_crs({crstest::record(2112, crstest::text_bytes(wkt))}, true);
    ASSERT_TRUE(crs.crs) << crs.problem;
    EXPECT_EQ(crs.crs->epsg, 26915);
}

TEST(FileCrs, CompoundFromKeysKeepsBothParts) {
    const auto keys = geokey_directory_bytes({{1024, 1}, {3072, 2992}, {4096, 5703}});
    const FileCrs crs = read_file_crs({crstest::record(34735, keys)}, false);
    ASSERT_TRUE(crs.crs) << crs.problem;
    EXPECT_EQ(crs.crs->horizontalEpsg, 2992);
    EXPECT_EQ(crs.crs->verticalEpsg, 5703);
    EXPECT_EQ(crs.crs->verticalName, "NAVD88 height");
    EXPECT_EQ(crs.crs->verticalUnit, AxisUnit::metre);
}

}  // namespace

namespace {

// The autzen samples' ESRI-style WKT names no EPSG code but is the same CRS
// as EPSG:2994 (NAD83(HARN) / Oregon GIC Lambert (ft)): moving between the
// two is an exact conversion, not a ballpark across "different" datums,
// and changes nothing beyond the rounding of the file's false easting.
TEST(FileCrs, SampleWktTransformsLikeItsEpsgTwin) {
    const auto dir = testsupport::las14_sample_dir();
    if (!dir) GTEST_SKIP() << "no sample folders (LAS_SAMPLE_DIR unset)";
    const auto file = crstest::las_records(*dir + "/autzen_v1.4_f1.las");
    const FileCrs crs = read_file_crs(file.records, file.wktBit);
    ASSERT_TRUE(crs.crs) << crs.problem;
    auto worker = CrsTransform(*crs.crs, crs_from_user("EPSG:2994")).worker();
    double x = 637000.0, y = 850000.0;
    ASSERT_EQ(worker.transform(&x, &y, nullptr, 1), 1u);
    EXPECT_NEAR(x, 637000.0, 1e-4);
    EXPECT_NEAR(y, 850000.0, 1e-4);
}

}  // namespace
