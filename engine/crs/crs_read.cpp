#include "crs/crs_read.h"
#include "crs/proj_library.h"

#include "crs/crs_geokey_crs.h"
#include "crs/crs_geokey_params.h"
#include "crs/crs_official.h"

namespace tessvane::crs {

namespace {

// A vertical CRS key that names no EPSG code stops the reading even where
// the horizontal CRS is spelled out in parameters.
void check_vertical_key(const GeoKeyDirectory &directory) {
    const GeoKey *vertical = directory.find(geokey::verticalCsType);
    if (vertical == nullptr) return;
    if (!vertical->shortValue) throw CrsError("VerticalCSTypeGeoKey cannot be read: " + vertical->problem);
    if (*vertical->shortValue == geokey::userDefined)
        throw CrsError("VerticalCSTypeGeoKey is user-defined (32767): the GeoTIFF keys name no EPSG code");
}

// The horizontal CRS the keys spell out in parameters, when they do.
std::optional<CrsDefinition> defined_by_parameters(ProjContext &ctx, const GeoKeyDirectory &directory,
                                                   const GeoKeyCodes &codes) {
    const auto damage = [&] { return directory.problem.empty() ? "" : " (" + directory.problem + ")"; };
    if (!codes.projected && geokeys_define_projection(directory)) {
        const GeoKeyProjectionRead read = geokey_projection(directory);
        const std::string refused = "ProjectedCSTypeGeoKey is user-defined (32767) and the projected CRS the keys "
                                    "define by parameters cannot be read: ";
        if (!read.problem.empty()) throw CrsError(refused + read.problem + damage());
        try {
            return crs_from_geokey_projection(ctx, read.projection);
        } catch (const CrsError &e) {
            throw CrsError(refused + e.what());
        }
    }
    const bool geographicUserDefined = directory.short_value(geokey::geographicType) == geokey::userDefined;
    if (!codes.projected && codes.modelType != 1 && geographicUserDefined) {
        const GeoKeyGeographicRead read = geokey_geographic(directory);
        const std::string refused = "GeographicTypeGeoKey is user-defined (32767) and the geographic CRS the keys "
                                    "define by parameters cannot be read: ";
        if (!read.problem.empty()) throw CrsError(refused + read.problem + damage());
        try {
            return crs_from_geokey_geographic(ctx, read.geographic);
        } catch (const CrsError &e) {
            throw CrsError(refused + e.what());
        }
    }
    return std::nullopt;
}

}  // namespace

CrsDefinition crs_from_geokeys(ProjContext &ctx, const GeoKeyDirectory &directory) {
    const GeoKeyCodes codes = geokey_codes(directory);
    std::optional<CrsDefinition> horizontal = defined_by_parameters(ctx, directory, codes);
    if (horizontal) check_vertical_key(directory);
    else if (!codes.problem.empty()) throw CrsError(codes.problem);
    std::optional<CrsDefinition> vertical;
    if (!horizontal && codes.projected) horizontal = crs_from_epsg(ctx, *codes.projected);
    else if (!horizontal && codes.geographic) horizontal = crs_from_epsg(ctx, *codes.geographic);
    if (codes.vertical) vertical = crs_from_epsg(ctx, *codes.vertical);
    if (horizontal && vertical) return crs_compound(ctx, *horizontal, *vertical);
    return horizontal ? *horizontal : *vertical;
}

namespace {

// Same CRS by their EPSG codes where both sides have them, else by PROJ's comparison.
bool same_crs(ProjContext &ctx, const CrsDefinition &a, const CrsDefinition &b) {
    bool horizontalSame;
    if (a.horizontalEpsg != 0 && b.horizontalEpsg != 0) horizontalSame = a.horizontalEpsg == b.horizontalEpsg;
    else horizontalSame = crs_equivalent(ctx, a, b);
    // WKT1 records often leave out the vertical CRS the keys name: only two
    // named vertical CRSs can disagree.
    const bool verticalSame = a.verticalEpsg == 0 || b.verticalEpsg == 0 || a.verticalEpsg == b.verticalEpsg;
    return horizontalSame && verticalSame;
}

// The height unit VerticalUnitsGeoKey states beside no vertical CRS.
void take_stated_height_unit(ProjContext &ctx, const GeoKeyDirectory &directory, FileCrs &out) {
    const GeoKeyCodes codes = geokey_codes(directory);
    if (!codes.verticalUnits || codes.vertical || *codes.verticalUnits == 0) return;
    const int code = *codes.verticalUnits;
    switch (code) {
    case 9001: out.statedHeightUnit = AxisUnit::metre; out.statedHeightUnitToSi = 1.0; return;
    case 9002: out.statedHeightUnit = AxisUnit::internationalFoot; out.statedHeightUnitToSi = 0.3048; return;
    case 9003: out.statedHeightUnit = AxisUnit::usSurveyFoot; out.statedHeightUnitToSi = 1200.0 / 3937.0; return;
    default: break;
    }
    const char *category = nullptr;
    double factor = 0;
    const bool found = code != geokey::userDefined &&
                       proj().uom_get_info_from_database(ctx, "EPSG", std::to_string(code).c_str(), nullptr, &factor,
                                                       &category) != 0;
    ctx.take_message();
    if (found && category != nullptr && std::string(category) == "linear" && factor > 0) {
        out.statedHeightUnit = AxisUnit::other;
        out.statedHeightUnitToSi = factor;
        return;
    }
    out.notes.push_back("VerticalUnitsGeoKey names the unit " + std::to_string(code) +
                        ", which is no length unit PROJ's database knows; the heights' unit is left unsaid");
}

std::string described(const CrsDefinition &crs) {
    std::string text = "\"" + crs.name + "\"";
    if (crs.epsg != 0) text += " (EPSG:" + std::to_string(crs.epsg) + ")";
    return text;
}

}  // namespace

FileCrs stated_file_crs(const std::vector<VlrRecord> &records, bool wktBit) {
    StatedFileCrs stated = state_file_crs(records, wktBit);
    FileCrs out;
    out.stated = std::move(stated.crs);
    out.source = std::move(stated.source);
    out.recordText = std::move(stated.recordText);
    out.problem = std::move(stated.problem);
    out.notes = std::move(stated.notes);
    out.has_crs_records = stated.hasCrsRecords;
    return out;
}

FileCrs read_file_crs(const std::vector<VlrRecord> &records, bool wktBit) {
    ProjContext ctx;
    return read_file_crs(ctx, records, wktBit);
}

FileCrs read_file_crs(ProjContext &ctx, const std::vector<VlrRecord> &records, bool wktBit) {
    FileCrs out;
    const CrsRecords found = gather_crs_records(records);
    out.notes = found.problems;
    const bool hasWkt = found.wkt && !found.wkt->empty();
    const bool hasKeys = found.geokeys.has_value();
    out.has_crs_records = hasWkt || hasKeys;
    if (hasWkt) out.recordText = *found.wkt;

    RecordReadings<CrsDefinition> readings{wktBit, hasWkt, hasKeys, {}, {}, {}, {}};
    if (hasWkt) {
        try {
            readings.fromWkt = crs_from_text(ctx, *found.wkt, "the OGC WKT record");
        } catch (const CrsError &e) {
            readings.wktError = e.what();
        }
    }
    if (hasKeys) {
        take_stated_height_unit(ctx, *found.geokeys, out);
        try {
            readings.fromKeys = crs_from_geokeys(ctx, *found.geokeys);
        } catch (const CrsError &e) {
            readings.keyError = e.what();
        }
    }

    const auto differ = [&ctx](const CrsDefinition &a, const CrsDefinition &b) { return !same_crs(ctx, a, b); };
    choose_official(readings, out, differ, [](const CrsDefinition &c) { return described(c); });
    return out;
}

}  // namespace tessvane::crs
