// PROJ's list of operations and the choice of one: the list as PROJ ranks
// it with the grids this machine lacks marked, the text each line reads,
// the ways a choice is written, the operation each choice gives (with the
// checks the best one gets), and the refusal of a missing grid naming what
// is installed instead.
//
// The grids: Debian's proj-data has ntf_r93.gsb (NTF to RGF93) but neither
// the NADCON grids (NAD27 to NAD83) nor fr_ign_gr3df97a.tif.
#include "crs/crs_operations.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tessvane::crs;

namespace {

const LonLatBox kansas{-99.0, 38.0, -98.0, 39.0};
const LonLatBox paris{2.0, 48.0, 3.0, 49.0};

std::vector<OperationCandidate> listed(const char *source, const char *target, std::optional<LonLatBox> area) {
    return list_operations(crs_from_user(source), crs_from_user(target), area);
}

const OperationCandidate *with_name(const std::vector<OperationCandidate> &list, const std::string &name) {
    for (const OperationCandidate &c : list)
        if (c.name == name) return &c;
    return nullptr;
}

TEST(CrsOperations, ListsTheGridCandidatesAndWhatIsInstalled) {
    const std::vector<OperationCandidate> nad = listed("EPSG:4267", "EPSG:4269", kansas);
    ASSERT_GE(nad.size(), 2u);
    for (std::size_t i = 0; i < nad.size(); ++i) EXPECT_EQ(nad[i].index, i);
    // The best is NADCON's conus grid, which is not here.
    EXPECT_EQ(nad[0].name, "NAD27 to NAD83 (1)");
    EXPECT_EQ(nad[0].ids, std::vector<std::string>{"EPSG:1241"});
    EXPECT_EQ(nad[0].accuracy, 0.15);
    ASSERT_EQ(nad[0].grids.size(), 1u);
    EXPECT_EQ(nad[0].grids[0].name, "us_noaa_conus.tif");
    EXPECT_FALSE(nad[0].grids[0].installed);
    EXPECT_FALSE(nad[0].ballpark);
    // What can be used here is the ballpark offset, with no grid and no code.
    std::size_t installed = 0;
    for (const OperationCandidate &c : nad)
        if (c.grids_installed()) {
            ++installed;
            EXPECT_TRUE(c.ballpark) << c.name;
            EXPECT_TRUE(c.ids.empty()) << c.name;
            EXPECT_EQ(c.accuracy, -1);
        }
    EXPECT_GE(installed, 1u);

    // NTF to RGF93: the best needs a grid that is not here, the next one
    // (the inverse of RGF93 to NTF (2), EPSG:15958) reads ntf_r93.gsb, which is.
    const std::vector<OperationCandidate> ntf = listed("EPSG:4275", "EPSG:4171", paris);
    ASSERT_GE(ntf.size(), 2u);
    EXPECT_FALSE(ntf[0].grids_installed());
    const OperationCandidate *inverse = with_name(ntf, "Inverse of RGF93 v1 to NTF (2)");
    ASSERT_NE(inverse, nullptr);
    EXPECT_EQ(inverse->ids, std::vector<std::string>{"EPSG:15958"});
    EXPECT_TRUE(inverse->grids_installed());
    ASSERT_EQ(inverse->grids.size(), 1u);
    EXPECT_EQ(inverse->grids[0].name, "fr_ign_ntf_r93.tif");
}

TEST(CrsOperations, ChainsBetweenProjectedCrssNameTheirTransformation) {
    // UTM 17N on NAD27 to UTM 17N on NAD83, in Ohio: the projections'
    // conversions are steps of every candidate, and are left out.
    const std::vector<OperationCandidate> utm = listed("EPSG:26717", "EPSG:26917", LonLatBox{-83, 40, -82, 41});
    ASSERT_FALSE(utm.empty());
    EXPECT_EQ(utm[0].name, "Inverse of UTM zone 17N + NAD27 to NAD83 (1) + UTM zone 17N");
    EXPECT_EQ(utm[0].ids, std::vector<std::string>{"EPSG:1241"});
    EXPECT_EQ(utm[0].grids.size(), 1u);
}

TEST(CrsOperations, LinesReadTheSameEveryTime) {
    OperationCandidate grid{0, "NAD27 to NAD83 (1)", 0.15, {{"us_noaa_conus.tif", false}}, false, {"EPSG:1241"}};
    OperationCandidate ballpark{2, "Ballpark geographic offset from NAD27 to NAD83", -1, {}, true, {}};
    OperationCandidate chain{3, "A + B", 10, {{"a.tif", true}, {"b.gsb", false}}, false, {"EPSG:1", "EPSG:2"}};
    EXPECT_EQ(format_operation(grid),
              "[0] NAD27 to NAD83 (1)  EPSG:1241  accuracy 0.15 m  grids: us_noaa_conus.tif (not installed)");
    EXPECT_EQ(format_operation(ballpark), "[2] Ballpark geographic offset from NAD27 to NAD83  accuracy unknown  ballpark");
    EXPECT_EQ(format_operation(chain),
              "[3] A + B  EPSG:1 + EPSG:2  accuracy 10 m  grids: a.tif (installed), b.gsb (not installed)");
    EXPECT_EQ(format_operations({grid, ballpark}), format_operation(grid) + "\n" + format_operation(ballpark) + "\n");
    EXPECT_EQ(format_operations({}), "");
}

TEST(CrsOperations, ChoicesAreReadFromText) {
    using Kind = OperationChoice::Kind;
    struct Case {
        const char *text;
        Kind kind;
        std::size_t index;
        const char *authority, *code;
    } cases[] = {
        {"0", Kind::index, 0, "", ""},
        {"12", Kind::index, 12, "", ""},
        {"EPSG:15958", Kind::code, 0, "EPSG", "15958"},
        {"epsg:1241", Kind::code, 0, "EPSG", "1241"},
        {"+proj=pipeline +step +proj=affine +xoff=1", Kind::pipeline, 0, "", ""},
        {"proj=pipeline step proj=affine xoff=1", Kind::pipeline, 0, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const OperationChoice choice = operation_choice(c.text);
        EXPECT_EQ(choice.kind, c.kind);
        EXPECT_EQ(choice.text, c.text);
        EXPECT_EQ(choice.index, c.index);
        EXPECT_EQ(choice.authority, c.authority);
        EXPECT_EQ(choice.code, c.code);
        EXPECT_EQ(choice.pipeline, c.kind == Kind::pipeline ? std::string(c.text) : "");
    }
    for (const char *bad : {"", "-1", "1.5", "EPSG:", "EPSG:12a", ":12", "best", "9999999999", "EPSG 1241"})
        EXPECT_THROW(operation_choice(bad), CrsError) << bad;
}

struct Chosen {
    std::optional<CrsTransform> transform;
    std::string refusal;
};

Chosen choose(const char *source, const char *target, std::optional<LonLatBox> area, const std::string &choice,
              bool allowBallpark = false) {
    TransformOptions options;
    options.area = area;
    options.allowBallpark = allowBallpark;
    if (!choice.empty()) options.operation = operation_choice(choice);
    Chosen chosen;
    try {
        chosen.transform.emplace(crs_from_user(source), crs_from_user(target), options);
    } catch (const CrsError &e) {
        chosen.refusal = e.what();
    }
    return chosen;
}

// Each way of choosing, and the checks a chosen operation still gets.
TEST(CrsOperations, ChoosingGivesThatOperationOrSaysWhyNot) {
    const std::string ntfPipeline = "+proj=pipeline +step +proj=unitconvert +xy_in=deg +xy_out=rad "
                                    "+step +proj=hgridshift +grids=ntf_r93.gsb "
                                    "+step +proj=unitconvert +xy_in=rad +xy_out=deg";
    struct Case {
        const char *what, *source, *target;
        std::optional<LonLatBox> area;
        std::string choice;
        bool allowBallpark;
        const char *name;     // of the operation taken, or nothing when refused
        const char *refusal;  // what the refusal says
    } cases[] = {
        {"by index", "EPSG:4275", "EPSG:4171", paris, "1", false, "Inverse of RGF93 v1 to NTF (2)", ""},
        {"by code", "EPSG:4275", "EPSG:4171", paris, "EPSG:15958", false, "Inverse of RGF93 v1 to NTF (2)", ""},
        {"by a step's code", "EPSG:26717", "EPSG:26917", LonLatBox{-83, 40, -82, 41}, "EPSG:1241", false, nullptr,
         "needs the grid us_noaa_conus.tif"},
        {"by pipeline", "EPSG:4275", "EPSG:4171", std::nullopt, ntfPipeline, false, "", ""},
        {"ballpark by index", "EPSG:4267", "EPSG:4269", kansas, "1", true,
         "Ballpark geographic offset from NAD27 to NAD83", ""},
        {"ballpark not allowed", "EPSG:4267", "EPSG:4269", kansas, "1", false, nullptr,
         "the chosen operation from EPSG:4267 (NAD27) to EPSG:4269 (NAD83) is a ballpark transformation"},
        {"index past the list", "EPSG:4275", "EPSG:4171", paris, "7", false, nullptr,
         "there is no operation [7] from EPSG:4275 (NTF) to EPSG:4171 (RGF93 v1): PROJ lists 3 (0 to 2) for the "
         "area of the data"},
        {"code no candidate uses", "EPSG:4267", "EPSG:4269", kansas, "EPSG:1173", false, nullptr,
         "no operation PROJ lists from EPSG:4267 (NAD27) to EPSG:4269 (NAD83) for the area of the data uses "
         "EPSG:1173"},
        {"chosen grid missing", "EPSG:4275", "EPSG:4171", paris, "EPSG:9327", false, nullptr,
         "(\"NTF to RGF93 v1 (1)\") needs the grid fr_ign_gr3df97a.tif, which is not installed"},
        {"pipeline PROJ cannot make", "EPSG:4275", "EPSG:4171", paris, "+proj=no_such_thing", false, nullptr,
         "PROJ cannot make an operation of the pipeline given"},
        {"pipeline that is a CRS", "EPSG:4275", "EPSG:4171", paris, "+proj=longlat +type=crs", false, nullptr,
         "it is a CRS"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Chosen chosen = choose(c.source, c.target, c.area, c.choice, c.allowBallpark);
        if (c.name == nullptr) {
            EXPECT_FALSE(chosen.transform.has_value());
            EXPECT_NE(chosen.refusal.find(c.refusal), std::string::npos) << chosen.refusal;
            // Alternatives are offered only in place of PROJ's own best.
            EXPECT_EQ(chosen.refusal.find("--operation"), std::string::npos) << chosen.refusal;
            continue;
        }
        ASSERT_TRUE(chosen.transform.has_value()) << chosen.refusal;
        EXPECT_EQ(chosen.transform->operation_name(), *c.name ? std::string(c.name) : c.choice);
    }

    // The same operation whichever way it was chosen: its numbers, and
    // what the report says of it.
    const Chosen byIndex = choose("EPSG:4275", "EPSG:4171", paris, "1");
    const Chosen byPipeline = choose("EPSG:4275", "EPSG:4171", paris, ntfPipeline);
    ASSERT_TRUE(byIndex.transform && byPipeline.transform);
    EXPECT_EQ(byIndex.transform->accuracy_m(), 1);
    EXPECT_EQ(byIndex.transform->grids(), std::vector<std::string>{"fr_ign_ntf_r93.tif"});
    EXPECT_EQ(byPipeline.transform->accuracy_m(), -1);
    EXPECT_EQ(byPipeline.transform->pipeline(), ntfPipeline);
    auto a = byIndex.transform->worker(), b = byPipeline.transform->worker();
    double x1 = 2.35, y1 = 48.85, x2 = x1, y2 = y1;
    ASSERT_EQ(a.transform(&x1, &y1, nullptr, 1), 1u);
    ASSERT_EQ(b.transform(&x2, &y2, nullptr, 1), 1u);
    EXPECT_EQ(x1, x2);
    EXPECT_EQ(y1, y2);
    // At Paris the RGF93 coordinates of a point lie some 50 m west and 7 m
    // south of its NTF ones: the shift is neither nothing nor the inverse's.
    EXPECT_NEAR(x1, 2.349296, 2e-6);
    EXPECT_NEAR(y1, 48.849934, 2e-6);

    // A pipeline is used on the numbers as they are: an affine shift in degrees.
    const Chosen shifted = choose("EPSG:4275", "EPSG:4171", paris, "+proj=affine +xoff=0.5 +yoff=-0.25");
    ASSERT_TRUE(shifted.transform) << shifted.refusal;
    auto worker = shifted.transform->worker();
    double x = 2.0, y = 48.0;
    ASSERT_EQ(worker.transform(&x, &y, nullptr, 1), 1u);
    EXPECT_EQ(x, 2.5);
    EXPECT_EQ(y, 47.75);
}

// PROJ's best needs a grid that is not here: the refusal keeps naming the
// grid, and goes on with what is installed and how to pick it.
TEST(CrsOperations, MissingGridRefusalNamesTheInstalledAlternatives) {
    const Chosen ntf = choose("EPSG:4275", "EPSG:4171", paris, "");
    ASSERT_FALSE(ntf.transform);
    EXPECT_NE(ntf.refusal.find("(\"NTF to RGF93 v1 (1)\") needs the grid fr_ign_gr3df97a.tif, which is not installed"),
              std::string::npos)
        << ntf.refusal;
    EXPECT_NE(ntf.refusal.find("pick an installed one of PROJ's other operations with --operation=N (see "
                               "--list-operations): [1] Inverse of RGF93 v1 to NTF (2) (accuracy 1 m); [2] Ballpark "
                               "geographic offset from NTF to RGF93 v1 (accuracy unknown, ballpark)"),
              std::string::npos)
        << ntf.refusal;

    const Chosen nad = choose("EPSG:4267", "EPSG:4269", kansas, "", true);
    EXPECT_NE(nad.refusal.find("needs the grid us_noaa_conus.tif"), std::string::npos) << nad.refusal;
    EXPECT_NE(nad.refusal.find("[1] Ballpark geographic offset from NAD27 to NAD83 (accuracy unknown, ballpark)"),
              std::string::npos)
        << nad.refusal;
    // The grid-based ones that are not here either are not offered.
    EXPECT_EQ(nad.refusal.find("NAD27 to NAD83 (7)"), std::string::npos) << nad.refusal;
}

}  // namespace
