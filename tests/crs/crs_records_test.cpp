// The GeoTIFF key directory and WKT record parsing, PROJ not involved:
// damaged payloads are read without straying outside them, and what the
// keys name is derived as GeoTIFF defines it.
#include "crs/crs_records.h"
#include "crs_test_support.h"

#include <gtest/gtest.h>

using namespace tessvane::crs;
using crstest::words;

namespace {

const std::vector<std::uint8_t> noBytes;

TEST(GeoKeys, ReadsShortDoubleAndTextValues) {
    const auto directory = words({1, 1, 0, 4,                        //
                                  1024, 0, 1, 1,                     // model: projected
                                  1026, 34737, 6, 0,                 // citation text
                                  3072, 0, 1, 26915,                 // projected CRS
                                  3078, 34736, 1, 1});               // a double
    const auto table = crstest::doubles({0.5, 43.25});
    const auto ascii = crstest::text_bytes("NAD83|more|", false);
    const GeoKeyDirectory keys = parse_geokeys(directory, table, ascii);
    EXPECT_EQ(keys.problem, "");
    ASSERT_EQ(keys.keys.size(), 4u);
    EXPECT_EQ(keys.short_value(1024), 1);
    EXPECT_EQ(keys.find(1026)->text, "NAD83");
    EXPECT_EQ(keys.find(3078)->doubles, std::vector<double>{43.25});
    const GeoKeyCodes codes = geokey_codes(keys);
    EXPECT_EQ(codes.projected, 26915);
    EXPECT_EQ(codes.citation, "NAD83");
    EXPECT_EQ(codes.problem, "");
}

// Each damage is caught where it is, keys before it still read, nothing
// read outside the payloads (the sanitizer build would see it).
TEST(GeoKeys, DamagedPayloadsAreReportedNotOverread) {
    struct Case {
        const char *what;
        std::vector<std::uint8_t> directory, table, ascii;
        std::size_t keysRead;
        const char *directoryProblem;  // in the directory's problem ("" none)
        const char *keyProblem;        // in the last key's problem ("" none)
    };
    const std::vector<Case> cases = {
        {"shorter than its header", words({1, 1, 0}), noBytes, noBytes, 0, "shorter than its 8-byte header", ""},
        {"odd length", {1, 0, 1, 0, 0, 0, 1}, noBytes, noBytes, 0, "shorter than its 8-byte header", ""},
        {"more keys announced than held", words({1, 1, 0, 3, 1024, 0, 1, 1, 3072, 0, 1}), noBytes, noBytes, 1,
         "announces 3 keys but holds only 1", ""},
        {"text past the ASCII table", words({1, 1, 0, 1, 1026, 34737, 10, 4}), noBytes,
         crstest::text_bytes("abc|", false), 1, "", "outside the ASCII table (4 bytes)"},
        {"text offset past the table", words({1, 1, 0, 1, 1026, 34737, 1, 65535}), noBytes,
         crstest::text_bytes("abc|", false), 1, "", "outside the ASCII table"},
        {"doubles past their table", words({1, 1, 0, 1, 3078, 34736, 2, 1}), crstest::doubles({1.0, 2.0}), noBytes, 1,
         "", "outside the table of doubles (2 values)"},
        {"doubles with no table", words({1, 1, 0, 1, 3078, 34736, 1, 0}), noBytes, noBytes, 1, "",
         "outside the table of doubles (0 values)"},
        {"short past the directory", words({1, 1, 0, 1, 3072, 34735, 1, 200}), noBytes, noBytes, 1, "",
         "outside the key directory"},
        {"unknown table", words({1, 1, 0, 1, 3072, 12345, 1, 0}), noBytes, noBytes, 1, "", "unknown table (12345)"},
        {"wrong version", words({2, 1, 0, 0}), noBytes, noBytes, 0, "version 2, not 1", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const GeoKeyDirectory keys = parse_geokeys(c.directory, c.table, c.ascii);
        EXPECT_EQ(keys.keys.size(), c.keysRead);
        EXPECT_NE(keys.problem.find(c.directoryProblem), std::string::npos) << keys.problem;
        if (*c.keyProblem) {
            ASSERT_FALSE(keys.keys.empty());
            EXPECT_NE(keys.keys.back().problem.find(c.keyProblem), std::string::npos) << keys.keys.back().problem;
        }
    }
}

TEST(GeoKeys, NamesCodesOrSaysWhyNot) {
    struct Case {
        const char *what;
        std::vector<std::uint16_t> entries;  // after the header
        std::optional<int> projected, geographic, vertical;
        const char *problem;
    };
    const std::vector<Case> cases = {
        {"projected", {1024, 0, 1, 1, 3072, 0, 1, 2992, 3076, 0, 1, 9002}, 2992, {}, {}, ""},
        {"geographic", {1024, 0, 1, 2, 2048, 0, 1, 4269}, {}, 4269, {}, ""},
        {"projected with vertical", {1024, 0, 1, 1, 3072, 0, 1, 26910, 4096, 0, 1, 5703}, 26910, {}, 5703, ""},
        {"user-defined projected", {1024, 0, 1, 1, 2048, 0, 1, 32767, 3072, 0, 1, 32767}, {}, {}, {},
         "ProjectedCSTypeGeoKey is user-defined (32767)"},
        {"EPSG projected over a user-defined geographic", {2048, 0, 1, 32767, 3072, 0, 1, 32617}, 32617, {}, {}, ""},
        {"user-defined geographic", {1024, 0, 1, 2, 2048, 0, 1, 32767}, {}, {}, {}, "GeographicTypeGeoKey is user-defined"},
        {"projected model without its key", {1024, 0, 1, 1}, {}, {}, {}, "carry no ProjectedCSTypeGeoKey"},
        {"no CRS key", {1025, 0, 1, 1}, {}, {}, {}, "name no CRS"},
        {"unreadable projected key", {3072, 34735, 1, 99}, {}, {}, {}, "ProjectedCSTypeGeoKey cannot be read"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint16_t> all = {1, 1, 0, static_cast<std::uint16_t>(c.entries.size() / 4)};
        all.insert(all.end(), c.entries.begin(), c.entries.end());
        const GeoKeyCodes codes = geokey_codes(parse_geokeys(words(all), noBytes, noBytes));
        EXPECT_EQ(codes.projected, c.projected);
        EXPECT_EQ(codes.geographic, c.geographic);
        EXPECT_EQ(codes.vertical, c.vertical);
        if (*c.problem) EXPECT_NE(codes.problem.find(c.problem), std::string::npos) << codes.problem;
        else EXPECT_EQ(codes.problem, "");
    }
}

TEST(GeoKeys, WrittenDirectoryReadsBackSorted) {
    const auto bytes = geokey_directory_bytes({{3072, 2992}, {1024, 1}, {3076, 9002}, {1025, 1}});
    const GeoKeyDirectory keys = parse_geokeys(bytes, noBytes, noBytes);
    EXPECT_EQ(keys.problem, "");
    ASSERT_EQ(keys.keys.size(), 4u);
    EXPECT_EQ(keys.keys[0].id, 1024);
    EXPECT_EQ(keys.keys[1].id, 1025);
    EXPECT_EQ(keys.keys[2].id, 3072);
    EXPECT_EQ(keys.keys[3].id, 3076);
    EXPECT_EQ(keys.short_value(3072), 2992);
}

TEST(WktRecord, TextEndsAtTheFirstNulOrThePayload) {
    EXPECT_EQ(wkt_text(crstest::text_bytes("GEOGCS[\"x\"]")), "GEOGCS[\"x\"]");
    EXPECT_EQ(wkt_text(crstest::text_bytes("GEOGCS[\"x\"]", false)), "GEOGCS[\"x\"]");
    EXPECT_EQ(wkt_text({'A', 0, 'B', 0}), "A");
    EXPECT_EQ(wkt_text(crstest::text_bytes("  GEOGCS[]\n\r ")), "GEOGCS[]");
    EXPECT_EQ(wkt_text({}), "");
}

TEST(CrsRecords, GathersVlrsAndEvlrsAndNotesDuplicates) {
    using crstest::record;
    const std::vector<VlrRecord> records = {
        record(2112, crstest::text_bytes("first")),
        record(2112, crstest::text_bytes("copy"), "liblas"),  // not the official record
        record(34735, words({1, 1, 0, 0})),
        record(2112, crstest::text_bytes("second"), "LASF_Projection", true),
    };
    const CrsRecords found = gather_crs_records(records);
    EXPECT_EQ(found.wkt, "first");
    ASSERT_TRUE(found.geokeys);
    ASSERT_EQ(found.problems.size(), 1u);
    EXPECT_EQ(found.problems[0], "more than one OGC WKT coordinate system record; the first is used");

    const CrsRecords orphan = gather_crs_records({record(34737, crstest::text_bytes("x|"))});
    EXPECT_FALSE(orphan.geokeys);
    ASSERT_EQ(orphan.problems.size(), 1u);
}

}  // namespace
