// What a file's CRS records state, read without PROJ: the WKT outline
// reader on well-formed and broken text, and the stated CRS against what
// PROJ reads from the same records.
#include "crs/crs_read.h"
#include "crs/crs_stated.h"
#include "crs_test_support.h"
#include "crs/crs_write.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tessvane::crs;

namespace {

std::vector<std::uint8_t> bytes(const std::string &text) { return {text.begin(), text.end()}; }

TEST(StatedCrs, WktNamesAndTopLevelIdentifiers) {
    struct Case {
        const char *what;
        std::string wkt;
        const char *name;
        int epsg;
        const char *horizontal;
        int horizontalEpsg;
        const char *vertical;  // nullptr: no vertical part
        int verticalEpsg;
    };
    const std::string utm1 = R"w(PROJCS["WGS 84 / UTM zone 17N",GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563,AUTHORITY["EPSG","7030"]],AUTHORITY["EPSG","6326"]],PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433],AUTHORITY["EPSG","4326"]],PROJECTION["Transverse_Mercator"],PARAMETER["central_meridian",-81],UNIT["metre",1],AXIS["Easting",EAST],AUTHORITY["EPSG","32617"]])w";
    const std::string utm2 = R"w(PROJCRS["WGS 84 / UTM zone 17N",BASEGEOGCRS["WGS 84",DATUM["World Geodetic System 1984",ELLIPSOID["WGS 84",6378137,298.257223563]],ID["EPSG",4326]],CONVERSION["UTM zone 17N",METHOD["Transverse Mercator",ID["EPSG",9807]]],CS[Cartesian,2],AXIS["(E)",east],ID["EPSG",32617]])w";
    const std::string navd = R"w(VERT_CS["NAVD88 height",VERT_DATUM["North American Vertical Datum 1988",2005],UNIT["metre",1],AUTHORITY["EPSG","5703"]])w";
    const std::vector<Case> cases = {
        {"WKT1 projected", utm1, "WGS 84 / UTM zone 17N", 32617, "WGS 84 / UTM zone 17N", 32617, nullptr, 0},
        {"WKT2 projected", utm2, "WGS 84 / UTM zone 17N", 32617, "WGS 84 / UTM zone 17N", 32617, nullptr, 0},
        {"padded, parentheses", "  PROJCS ( \"x\" , UNIT(\"metre\",1), AUTHORITY(\"EPSG\", \"2992\") )  ", "x", 2992, "x",
         2992, nullptr, 0},
        {"WKT1 compound", "COMPD_CS[\"UTM + NAVD88\"," + utm1 + "," + navd + "]", "UTM + NAVD88", 0,
         "WGS 84 / UTM zone 17N", 32617, "NAVD88 height", 5703},
        {"WKT2 compound with its code", "COMPOUNDCRS[\"c\"," + utm2 + ",VERTCRS[\"v\",ID[\"EPSG\",5703]],ID[\"EPSG\",9999]]",
         "c", 9999, "WGS 84 / UTM zone 17N", 32617, "v", 5703},
        {"vertical alone", navd, "NAVD88 height", 5703, nullptr, 0, "NAVD88 height", 5703},
        {"coordinate metadata", "COORDINATEMETADATA[" + utm2 + ",EPOCH[2020.5]]", "WGS 84 / UTM zone 17N", 32617,
         "WGS 84 / UTM zone 17N", 32617, nullptr, 0},
        {"bound CRS: its source", "BOUNDCRS[SOURCECRS[" + utm2 + "],TARGETCRS[GEOGCRS[\"WGS 84\"]],"
                                  "ABRIDGEDTRANSFORMATION[\"t\",METHOD[\"m\"]]]",
         "WGS 84 / UTM zone 17N", 32617, "WGS 84 / UTM zone 17N", 32617, nullptr, 0},
        // Only the identifier that ends the outermost object names it.
        {"inner identifiers only", R"w(GEOGCS["g",DATUM["d",AUTHORITY["EPSG","6326"]],UNIT["degree",0.01]])w", "g", 0,
         "g", 0, nullptr, 0},
        {"identifier not last", R"w(GEOGCS["g",AUTHORITY["EPSG","4326"],UNIT["degree",0.01]])w", "g", 0, "g", 0,
         nullptr, 0},
        {"another authority", R"w(GEOGCS["g",AUTHORITY["ESRI","4326"]])w", "g", 0, "g", 0, nullptr, 0},
        {"EPSG among trailing ids", R"w(GEOGCRS["g",ID["ESRI",1],ID["EPSG",4326]])w", "g", 4326, "g", 4326, nullptr, 0},
        {"a code that is no number", R"w(GEOGCS["g",AUTHORITY["EPSG","43x6"]])w", "g", 0, "g", 0, nullptr, 0},
        {"quotes doubled in a name", R"w(GEOGCS["a ""b"" [c]",AUTHORITY["EPSG","4326"]])w", "a \"b\" [c]", 4326,
         "a \"b\" [c]", 4326, nullptr, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string problem;
        const std::optional<StatedCrs> stated = wkt_stated_crs(c.wkt, problem);
        ASSERT_TRUE(stated.has_value()) << problem;
        EXPECT_EQ(stated->name, c.name);
        EXPECT_EQ(stated->epsg, c.epsg);
        ASSERT_EQ(stated->horizontal.has_value(), c.horizontal != nullptr);
        if (c.horizontal) {
            EXPECT_EQ(stated->horizontal->name, c.horizontal);
            EXPECT_EQ(stated->horizontal->epsg, c.horizontalEpsg);
        }
        ASSERT_EQ(stated->vertical.has_value(), c.vertical != nullptr);
        if (c.vertical) {
            EXPECT_EQ(stated->vertical->name, c.vertical);
            EXPECT_EQ(stated->vertical->epsg, c.verticalEpsg);
        }
    }
}

TEST(StatedCrs, TextThatIsNotWellFormedWktIsRefusedWithTheReason) {
    std::string deep;
    for (int i = 0; i < 40; ++i) deep += "A[";
    deep += std::string(40, ']');
    struct Case {
        std::string wkt;
        const char *problem;
    };
    const std::vector<Case> cases = {
        {"", "a keyword is missing"},
        {"GEOGCS[\"g\"", "the text ends inside GEOGCS"},
        {"GEOGCS[\"g]", "no closing quote"},
        {"GEOGCS \"g\"]", "no bracket follows GEOGCS"},
        {"GEOGCS[\"g\"] x", "text follows the outermost object"},
        {"GEOGCS[\"g\" \"h\"]", "neither a comma nor the closing bracket"},
        {"GEOGCS[\"g\",]", "an element is missing"},
        {deep, "nested more than 32 deep"},
        {"UNIT[\"metre\",1]", "it is no CRS"},
        {"COORDINATEMETADATA[EPOCH[2020]]", "holds no CRS"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.wkt);
        std::string problem;
        EXPECT_FALSE(wkt_stated_crs(c.wkt, problem).has_value());
        EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    }
}

// The CRS records this engine writes for EPSG CRSs, read both ways: what
// the records state is what PROJ identifies, as far as they state it.
TEST(StatedCrs, AgreesWithProjOnTheRecordsWritten) {
    ProjContext ctx;
    for (const char *text : {"EPSG:32617", "EPSG:4326", "EPSG:2992", "EPSG:26910+5703"})
        for (const int minor : {2, 4}) {
            SCOPED_TRACE(std::string(text) + " LAS 1." + std::to_string(minor));
            const CrsDefinition crs = crs_from_user(text);
            const CrsRecordsOut out = crs_records_for(ctx, crs, minor);
            ASSERT_TRUE(out.refusal.empty()) << out.refusal;
            const FileCrs full = read_file_crs(ctx, out.records, out.wktBit);
            const FileCrs stated = stated_file_crs(out.records, out.wktBit);
            ASSERT_TRUE(full.crs.has_value()) << full.problem;
            ASSERT_TRUE(stated.stated.has_value()) << stated.problem;
            EXPECT_FALSE(stated.crs.has_value());
            EXPECT_EQ(stated.source, full.source);
            EXPECT_EQ(stated.problem, full.problem);
            const StatedCrs &s = *stated.stated;
            EXPECT_EQ(s.epsg, full.crs->epsg);
            if (stated.source == "wkt") EXPECT_EQ(s.name, full.crs->name);
            else EXPECT_EQ(s.name, "");  // the keys give codes, not names
            if (full.crs->verticalName.empty()) {
                EXPECT_FALSE(s.vertical.has_value());
                ASSERT_TRUE(s.horizontal.has_value());
                EXPECT_EQ(s.horizontal->epsg, full.crs->horizontalEpsg);
            } else {
                ASSERT_TRUE(s.vertical.has_value());
                EXPECT_EQ(s.vertical->epsg, full.crs->verticalEpsg);
            }
        }
}

TEST(StatedCrs, ProblemsTheRecordsShowThemselves) {
    const std::vector<std::uint8_t> keys32617 = geokey_directory_bytes({{1024, 1}, {3072, 32617}});
    const std::string wkt4326 = R"w(GEOGCS["WGS 84",AUTHORITY["EPSG","4326"]])w";
    const std::string wktNoCode = R"w(GEOGCS["somewhere"])w";
    struct Case {
        const char *what;
        std::vector<VlrRecord> records;
        bool wktBit;
        const char *source;
        int epsg;
        const char *problem;  // "" for none
    };
    const std::vector<Case> cases = {
        {"keys alone", {{"LASF_Projection", geoKeyDirectoryId, keys32617, false, ""}}, false, "geotiff", 32617, ""},
        {"WKT bit without WKT", {{"LASF_Projection", geoKeyDirectoryId, keys32617, false, ""}}, true, "geotiff", 32617,
         "the header's WKT bit is set but the file carries only GeoTIFF keys"},
        {"WKT and keys with different codes",
         {{"LASF_Projection", geoKeyDirectoryId, keys32617, false, ""},
          {"LASF_Projection", coordinateSystemWktId, bytes(wkt4326), false, ""}},
         true, "wkt", 4326, "the OGC WKT record describes \"WGS 84\" (EPSG:4326) but the GeoTIFF keys name EPSG:32617"},
        // Without a code in the WKT only PROJ could compare: nothing said.
        {"WKT without a code beside keys",
         {{"LASF_Projection", geoKeyDirectoryId, keys32617, false, ""},
          {"LASF_Projection", coordinateSystemWktId, bytes(wktNoCode), false, ""}},
         false, "geotiff", 32617, ""},
        {"WKT that is no WKT", {{"LASF_Projection", coordinateSystemWktId, bytes("hello"), false, ""}}, true, "", 0,
         "the OGC WKT record cannot be read as WKT"},
        {"keys that name nothing",
         {{"LASF_Projection", geoKeyDirectoryId, geokey_directory_bytes({{1024, 1}}), false, ""}}, false, "", 0,
         "ProjectedCSTypeGeoKey"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const FileCrs f = stated_file_crs(c.records, c.wktBit);
        EXPECT_EQ(f.source, c.source);
        EXPECT_EQ(f.stated ? f.stated->epsg : 0, c.epsg);
        if (*c.problem == '\0') EXPECT_EQ(f.problem, "");
        else EXPECT_NE(f.problem.find(c.problem), std::string::npos) << f.problem;
    }
}

}  // namespace
