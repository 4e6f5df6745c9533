// The records written for a target CRS read back as that CRS, and the
// VLR list keeps everything but the old CRS records.
#include "crs/crs_read.h"
#include "crs_test_support.h"
#include "crs/crs_write.h"
#include "fixtures/las_fixture.h"
#include "format/vlr_records.h"

#include <gtest/gtest.h>

using namespace tessvane::crs;

namespace {

FileCrs written_and_read(const char *target, int versionMinor, const CrsWriteOptions &options = {}) {
    ProjContext ctx;
    const CrsRecordsOut out = crs_records_for(ctx, crs_from_user(target), versionMinor, options);
    EXPECT_EQ(out.refusal, "");
    return read_file_crs(out.records, out.wktBit);
}

TEST(CrsWrite, ReadsBackAsTheTarget) {
    struct Case {
        const char *target;
        int versionMinor;
        const char *source;
        int epsg, horizontal, vertical;
    };
    const std::vector<Case> cases = {
        {"EPSG:2992", 4, "wkt", 2992, 2992, 0},   {"EPSG:2992", 2, "geotiff", 2992, 2992, 0},
        {"EPSG:4269", 0, "geotiff", 4269, 4269, 0}, {"EPSG:26910", 3, "geotiff", 26910, 26910, 0},
        {"EPSG:2992+5703", 2, "geotiff", 0, 2992, 5703}, {"EPSG:2992+5703", 4, "wkt", 0, 2992, 5703},
        {"EPSG:4979", 4, "wkt", 4979, 4979, 0},  // WKT2: WKT1 has no 3D geographic CRS
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.target) + " in LAS 1." + std::to_string(c.versionMinor));
        const FileCrs crs = written_and_read(c.target, c.versionMinor);
        EXPECT_EQ(crs.problem, "");
        ASSERT_TRUE(crs.crs);
        EXPECT_EQ(crs.source, c.source);
        if (c.epsg != 0) {
            EXPECT_EQ(crs.crs->epsg, c.epsg);
        }
        EXPECT_EQ(crs.crs->horizontalEpsg, c.horizontal);
        EXPECT_EQ(crs.crs->verticalEpsg, c.vertical);
    }
}

// The EPSG code PROJ identifies a CRS by at full confidence (an identifier
// counts only where the CRS is equivalent to what the code names); 0 for
// none or more than one.
int identified_at_full_confidence(ProjContext &ctx, const PJ *crs) {
    int *confidence = nullptr;
    PjListPtr matches(proj_identify(ctx, crs, "EPSG", nullptr, &confidence));
    int found = 0;
    for (int i = 0; matches && i < proj_list_get_count(matches.get()); ++i) {
        if (confidence[i] < 100) continue;
        PjPtr match(proj_list_get(ctx, matches.get(), i));
        const int code = pj_epsg_code(match.get());
        found = found == 0 ? code : -1;
    }
    proj_int_list_destroy(confidence);
    return found;
}

// Other software reads the LAS 1.4 WKT record with PROJ and names the CRS
// by the EPSG code it identifies there: the text must carry what makes the
// CRS that code (EPSG:2193's northing-first axes, which WKT1 leaves out
// unless asked), or be WKT2.
TEST(CrsWrite, WktRecordIdentifiesAsTheTargetCode) {
    struct Case {
        const char *target;
        int epsg;                  // of the whole CRS; 0 for a compound without one
        int horizontal, vertical;  // of the parts of such a compound
        const char *opening;       // the WKT keyword the record starts with
    };
    const std::vector<Case> cases = {
        {"EPSG:4326", 4326, 0, 0, "GEOGCS["},
        {"EPSG:4979", 4979, 0, 0, "GEOGCRS["},  // WKT1 has no 3D geographic CRS
        {"EPSG:32610", 32610, 0, 0, "PROJCS["},
        {"EPSG:2193", 2193, 0, 0, "PROJCS["},  // northing first: written with its axes
        {"EPSG:2154", 2154, 0, 0, "PROJCS["},
        {"EPSG:3857", 3857, 0, 0, "PROJCS["},
        {"EPSG:6340", 6340, 0, 0, "PROJCS["},
        {"EPSG:2992", 2992, 0, 0, "PROJCS["},
        {"EPSG:7415", 7415, 0, 0, "COMPD_CS["},
        {"EPSG:6340+5703", 0, 6340, 5703, "COMPD_CS["},
        {"EPSG:32610+5773", 0, 32610, 5773, "COMPD_CS["},
    };
    ProjContext ctx;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target);
        const CrsRecordsOut out = crs_records_for(ctx, crs_from_user(c.target), 4);
        ASSERT_EQ(out.records.size(), 1u);
        const std::string wkt = wkt_text(out.records[0].payload);
        EXPECT_EQ(wkt.rfind(c.opening, 0), 0u) << wkt;
        PjPtr back(proj_create(ctx, wkt.c_str()));
        ASSERT_TRUE(back) << wkt;
        if (c.epsg != 0) {
            EXPECT_EQ(identified_at_full_confidence(ctx, back.get()), c.epsg) << wkt;
            continue;
        }
        ASSERT_EQ(proj_get_type(back.get()), PJ_TYPE_COMPOUND_CRS);
        PjPtr horizontal(proj_crs_get_sub_crs(ctx, back.get(), 0)), vertical(proj_crs_get_sub_crs(ctx, back.get(), 1));
        EXPECT_EQ(identified_at_full_confidence(ctx, horizontal.get()), c.horizontal) << wkt;
        EXPECT_EQ(identified_at_full_confidence(ctx, vertical.get()), c.vertical) << wkt;
    }
}

TEST(CrsWrite, GeoKeysForFeetAndDegrees) {
    ProjContext ctx;
    const CrsRecordsOut feet = crs_records_for(ctx, crs_from_user("EPSG:2992"), 2);
    ASSERT_EQ(feet.records.size(), 1u);
    EXPECT_FALSE(feet.wktBit);
    EXPECT_EQ(feet.records[0].userId, "LASF_Projection");
    EXPECT_EQ(feet.records[0].recordId, 34735);
    const std::vector<std::uint8_t> expected = crstest::words({1, 1, 0, 4,        //
                                                               1024, 0, 1, 1,     // projected
                                                               1025, 0, 1, 1,     // pixel is area
                                                               3072, 0, 1, 2992,  //
                                                               3076, 0, 1, 9002});  // international foot
    EXPECT_EQ(feet.records[0].payload, expected);

    const CrsRecordsOut degrees = crs_records_for(ctx, crs_from_user("EPSG:4269"), 2);
    const GeoKeyDirectory keys = parse_geokeys(degrees.records[0].payload, {}, {});
    EXPECT_EQ(keys.short_value(1024), 2);
    EXPECT_EQ(keys.short_value(2048), 4269);
    EXPECT_EQ(keys.short_value(2054), 9102);
}

TEST(CrsWrite, WktRecordIsWkt1EndedByNul) {
    ProjContext ctx;
    const CrsRecordsOut out = crs_records_for(ctx, crs_from_user("EPSG:2992"), 4);
    ASSERT_EQ(out.records.size(), 1u);
    EXPECT_TRUE(out.wktBit);
    EXPECT_EQ(out.records[0].recordId, 2112);
    const auto &payload = out.records[0].payload;
    EXPECT_EQ(payload.back(), 0);
    EXPECT_EQ(std::string(payload.begin(), payload.begin() + 8), "PROJCS[\"");
}

TEST(CrsWrite, GeoKeysRefuseCrsWithoutEpsgCode) {
    ProjContext ctx;
    const CrsDefinition custom =
        crs_from_user("PROJCS[\"custom\",GEOGCS[\"NAD83\",DATUM[\"North_American_Datum_1983\",SPHEROID[\"GRS 1980\","
                      "6378137,298.257222101]],PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]],"
                      "PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"latitude_of_origin\",0],PARAMETER["
                      "\"central_meridian\",-121.3],PARAMETER[\"scale_factor\",0.9996],PARAMETER[\"false_easting\","
                      "500000],PARAMETER[\"false_northing\",0],UNIT[\"metre\",1]]");
    EXPECT_EQ(custom.epsg, 0);
    const CrsRecordsOut out = crs_records_for(ctx, custom, 2);
    EXPECT_TRUE(out.records.empty());
    EXPECT_NE(out.refusal.find("has no EPSG code"), std::string::npos) << out.refusal;
    EXPECT_NE(out.refusal.find("write LAS 1.4 (COPC, --to=copc, is LAS 1.4)"), std::string::npos) << out.refusal;
    EXPECT_EQ(crs_records_for(ctx, custom, 4).refusal, "");
}

TEST(CrsWrite, EpochOfDynamicTargetGoesIntoTheWkt) {
    for (EpochForm form : {EpochForm::remark, EpochForm::coordinateMetadata}) {
        CrsWriteOptions options;
        options.epoch = 2024.5;
        options.epochForm = form;
        const FileCrs crs = written_and_read("EPSG:7912", 4, options);
        ASSERT_TRUE(crs.crs) << crs.problem;
        EXPECT_EQ(crs.crs->epsg, 7912);
        EXPECT_EQ(crs.crs->epoch, 2024.5);
    }
    // A static frame has no coordinate epoch: none is written.
    CrsWriteOptions options;
    options.epoch = 2024.5;
    EXPECT_FALSE(written_and_read("EPSG:2992", 4, options).crs->epoch);
    ProjContext ctx;
    EXPECT_NE(crs_records_for(ctx, crs_from_user("EPSG:7912"), 2, options).refusal.find("coordinate epoch"),
              std::string::npos);
}

TEST(CrsWrite, ReplacingKeepsEverythingElseInOrder) {
    using crstest::record;
    const std::vector<VlrRecord> existing = {
        record(1, {1}, "other"),
        record(34735, {2}),
        record(34736, {3}),
        record(7, {4}, "other"),
        record(2112, {5}, "liblas"),
        record(34737, {6}),
        record(2112, {7}, "LASF_Projection", true),
        record(9, {8}, "other", true),
    };
    const std::vector<VlrRecord> fresh = {record(2112, {42})};
    const std::vector<VlrRecord> out = replace_crs_records(existing, fresh);
    std::vector<std::uint8_t> order;
    for (const VlrRecord &r : out) order.push_back(r.payload[0]);
    EXPECT_EQ(order, (std::vector<std::uint8_t>{1, 42, 4, 8}));
    EXPECT_FALSE(out[1].extended);
    EXPECT_TRUE(out[3].extended);

    // No CRS record before: the new ones follow the last VLR.
    const std::vector<VlrRecord> plain = {record(1, {1}, "other"), record(9, {8}, "other", true)};
    order.clear();
    for (const VlrRecord &r : replace_crs_records(plain, fresh)) order.push_back(r.payload[0]);
    EXPECT_EQ(order, (std::vector<std::uint8_t>{1, 42, 8}));
}

// With the engine's prefix editor: the old CRS records out, the new in,
// the other VLR kept, and what is read back is the new CRS.
TEST(CrsWrite, ThroughThePrefixEditor) {
    lasfixture::Layout layout;
    const std::vector<std::uint8_t> las = lasfixture::make_las(layout, {{1, 2, 3}});
    tessvane::RecordPrefix prefix(std::vector<std::uint8_t>(
        las.begin(), las.begin() + static_cast<std::ptrdiff_t>(lasfixture::point_data_offset(layout))));
    prefix.add({"LASF_Projection", 34735, "", geokey_directory_bytes({{1024, 1}, {3072, 26915}})});
    prefix.add({"other", 7, "kept", {1, 2, 3}});
    prefix.add({"LASF_Projection", 34737, "", crstest::text_bytes("NAD83 / UTM zone 15N|")});

    ProjContext ctx;
    const CrsRecordsOut out = crs_records_for(ctx, crs_from_user("EPSG:2992"), 2);
    prefix.remove_if([](const tessvane::VlrPlace &vlr) { return is_crs_record(vlr.userId, vlr.recordId); });
    for (const tessvane::NewVlr &vlr : as_new_vlrs(out)) prefix.add(vlr);

    std::vector<VlrRecord> records;
    for (const tessvane::VlrPlace &vlr : prefix.vlrs())
        records.push_back(crstest::record(vlr.recordId, prefix.payload(vlr), vlr.userId));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].userId, "other");
    const FileCrs crs = read_file_crs(records, false);
    ASSERT_TRUE(crs.crs) << crs.problem;
    EXPECT_EQ(crs.crs->epsg, 2992);
}

}  // namespace
