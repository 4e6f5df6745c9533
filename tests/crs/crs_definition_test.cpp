// A user's CRS in each accepted spelling, and the errors for the rest.
#include "crs/crs_definition.h"
#include "crs/crs_wkt_epoch.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace tessvane::crs;

namespace {

TEST(CrsDefinition, EverySpellingGivesTheSameCrs) {
    ProjContext ctx;
    const CrsDefinition byCode = crs_from_user("EPSG:2992");
    EXPECT_EQ(byCode.epsg, 2992);
    EXPECT_EQ(byCode.horizontalUnit, AxisUnit::internationalFoot);
    EXPECT_FALSE(byCode.geographic);
    EXPECT_FALSE(byCode.has_vertical());

    testsupport::TempDir dir;
    const std::string path = dir / "crs.wkt";
    std::ofstream(path) << crs_wkt(ctx, byCode, WktForm::wkt2) << "\n";
    std::string fromFile = "@";
    fromFile += path;
    const std::vector<std::string> spellings = {
        crs_wkt(ctx, byCode, WktForm::wkt1),
        crs_wkt(ctx, byCode, WktForm::wkt2),
        byCode.projjson,
        fromFile,
        "  EPSG:2992\n",
    };
    for (const std::string &text : spellings) {
        SCOPED_TRACE(text.substr(0, 40));
        const CrsDefinition crs = crs_from_user(text);
        EXPECT_EQ(crs.epsg, 2992);
        EXPECT_TRUE(crs_equivalent(ctx, crs, byCode));
    }
}

TEST(CrsDefinition, CompoundAndGeographic3D) {
    const CrsDefinition compound = crs_from_user("EPSG:2992+5703");
    EXPECT_EQ(compound.horizontalEpsg, 2992);
    EXPECT_EQ(compound.verticalEpsg, 5703);
    EXPECT_EQ(compound.verticalUnit, AxisUnit::metre);

    const CrsDefinition geographic3d = crs_from_user("EPSG:4979");
    EXPECT_TRUE(geographic3d.geographic);
    EXPECT_EQ(geographic3d.horizontalUnit, AxisUnit::degree);
    EXPECT_EQ(geographic3d.verticalUnit, AxisUnit::metre);

    EXPECT_TRUE(crs_from_user("EPSG:7912").dynamic);  // ITRF2014
    EXPECT_FALSE(crs_from_user("EPSG:4269").dynamic);  // NAD83
}

TEST(CrsDefinition, RefusalsSayWhatWasGiven) {
    struct Case {
        std::string text;
        const char *message;
    };
    const std::vector<Case> cases = {
        {"EPSG:999999", "the CRS \"EPSG:999999\" is not a CRS PROJ can read"},
        {"nonsense", "the CRS \"nonsense\" is not a CRS PROJ can read"},
        {"", "is empty: give EPSG:n, a WKT or PROJJSON text, or @FILE"},
        {"4326", "the CRS \"4326\" is a bare number: write EPSG:4326"},
        {" 2992\n", "the CRS \" 2992\n\" is a bare number: write EPSG:2992"},
        {"@/nonexistent/crs.wkt", "cannot read the CRS file /nonexistent/crs.wkt"},
        {"+proj=merc", "not a CRS"},
        {"PROJCS[\"x\",GEOGCS[", "not a CRS PROJ can read"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        try {
            crs_from_user(c.text);
            ADD_FAILURE() << "accepted";
        } catch (const CrsError &e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST(CrsDefinition, EpochInWktBothForms) {
    ProjContext ctx;
    const std::string wkt2 = crs_wkt(ctx, crs_from_user("EPSG:7912"), WktForm::wkt2);
    for (EpochForm form : {EpochForm::remark, EpochForm::coordinateMetadata}) {
        const CrsDefinition crs = crs_from_user(wkt_with_epoch(wkt2, 2023.25, form));
        EXPECT_EQ(crs.epsg, 7912);
        EXPECT_EQ(crs.epoch, 2023.25);
    }
    EXPECT_FALSE(crs_from_user(wkt2).epoch);
}

TEST(WktEpoch, TextForms) {
    const std::string crs = "GEOGCRS[\"a \"\"quoted\"\" name\",DATUM[\"d\"],REMARK[\"old\"]]";
    EXPECT_EQ(wkt_with_epoch(crs, 2020.5, EpochForm::remark),
              "GEOGCRS[\"a \"\"quoted\"\" name\",DATUM[\"d\"],REMARK[\"Coordinate epoch: 2020.5\"]]");
    EXPECT_EQ(wkt_with_epoch("GEOGCRS[\"a\"]", 2021, EpochForm::remark),
              "GEOGCRS[\"a\",REMARK[\"Coordinate epoch: 2021.0\"]]");
    EXPECT_EQ(wkt_with_epoch("GEOGCRS[\"a\"]", 2021, EpochForm::coordinateMetadata),
              "COORDINATEMETADATA[GEOGCRS[\"a\"],EPOCH[2021.0]]");
    EXPECT_EQ(split_wkt_epoch("COORDINATEMETADATA[GEOGCRS[\"a\"], EPOCH[2019.75]]").crs, "GEOGCRS[\"a\"]");
    EXPECT_EQ(split_wkt_epoch("COORDINATEMETADATA[GEOGCRS[\"a\"], EPOCH[2019.75]]").epoch, 2019.75);
    EXPECT_EQ(split_wkt_epoch("coordinatemetadata[GEOGCRS[\"a\"]]").crs, "GEOGCRS[\"a\"]");
    // Broken forms are passed on as they are, for PROJ to refuse.
    for (const char *text : {"COORDINATEMETADATA[GEOGCRS[\"a\"],EPOCH[x]]", "COORDINATEMETADATA[GEOGCRS[\"a\"",
                             "GEOGCRS[\"a\",REMARK[\"Coordinate epoch: soon\"]]", "]]][[["}) {
        EXPECT_FALSE(split_wkt_epoch(text).epoch) << text;
    }
}

}  // namespace
