#include "crs/crs_write.h"
#include "crs/proj_library.h"

namespace tessvane::crs {

namespace {

VlrRecord projection_record(std::uint16_t id, std::vector<std::uint8_t> payload, std::string description) {
    VlrRecord record;
    record.userId = std::string(projectionUserId);
    record.recordId = id;
    record.payload = std::move(payload);
    record.description = std::move(description);
    return record;
}

std::optional<std::uint16_t> unit_code(AxisUnit unit) {
    switch (unit) {
    case AxisUnit::metre: return 9001;
    case AxisUnit::internationalFoot: return 9002;
    case AxisUnit::usSurveyFoot: return 9003;
    case AxisUnit::degree: return 9102;
    default: return std::nullopt;
    }
}

// The EPSG code a CRS read back from text identifies as: its identifier,
// or the one EPSG CRS proj_identify finds at full confidence.
int identified_code(ProjContext &ctx, const PJ *crs) {
    if (const int code = pj_epsg_code(crs)) return code;
    int *confidence = nullptr;
    PjListPtr matches(proj().identify(ctx, crs, "EPSG", nullptr, &confidence));
    int found = 0;
    const int count = matches ? proj().list_get_count(matches.get()) : 0;
    for (int i = 0; i < count && found >= 0; ++i) {
        if (confidence[i] < 100) continue;
        PjPtr match(proj().list_get(ctx, matches.get(), i));
        const int code = pj_epsg_code(match.get());
        found = found == 0 || found == code ? code : -1;  // two candidates: neither
    }
    proj().int_list_destroy(confidence);
    ctx.take_message();
    return found > 0 ? found : 0;
}

// Whether a WKT text, read back by PROJ, is the target: equivalent to it
// (a geographic CRS's axis order aside, which WKT1 leaves unsaid), and
// identified by the target's EPSG code, or for a compound without one, by
// the codes of its two parts. A WKT1 text that states an EPSG identifier
// but leaves out what makes the CRS that one (the northing-first axes of
// EPSG:2193) fails here, and so do texts whose datum lost its name.
bool reads_back_as(ProjContext &ctx, const std::string &wkt, const PJ *target, const CrsDefinition &definition) {
    PjPtr back(proj().create(ctx, wkt.c_str()));
    ctx.take_message();
    if (!back) return false;
    if (!proj().is_equivalent_to_with_ctx(ctx, back.get(), target, PJ_COMP_EQUIVALENT_EXCEPT_AXIS_ORDER_GEOGCRS))
        return false;
    if (definition.epsg != 0) return identified_code(ctx, back.get()) == definition.epsg;
    if (proj().get_type(back.get()) == PJ_TYPE_COMPOUND_CRS) {
        PjPtr horizontal(proj().crs_get_sub_crs(ctx, back.get(), 0)), vertical(proj().crs_get_sub_crs(ctx, back.get(), 1));
        return horizontal && vertical && identified_code(ctx, horizontal.get()) == definition.horizontalEpsg &&
               identified_code(ctx, vertical.get()) == definition.verticalEpsg;
    }
    return true;  // a CRS without an EPSG code: equivalence is all there is to check
}

std::string wkt_text_of(ProjContext &ctx, const PJ *crs, PJ_WKT_TYPE type, bool withAxes) {
    const char *options[] = {"MULTILINE=NO", withAxes ? "OUTPUT_AXIS=YES" : "OUTPUT_AXIS=AUTO", nullptr};
    const char *wkt = proj().as_wkt(ctx, crs, type, options);
    ctx.take_message();
    return wkt == nullptr ? std::string() : std::string(wkt);
}

// WKT1 as GDAL writes it where that text reads back as the target; WKT1
// with its axes stated where only they were missing (a projected CRS with
// northing first); WKT2:2019, with the target's identifiers, otherwise.
std::string wkt_for(ProjContext &ctx, const CrsDefinition &target, const CrsWriteOptions &options) {
    const bool withEpoch = options.epoch && target.dynamic;
    if (!withEpoch) {
        PjPtr crs = crs_object(ctx, target);
        for (const bool withAxes : {false, true}) {
            const std::string wkt1 = wkt_text_of(ctx, crs.get(), PJ_WKT1_GDAL, withAxes);
            if (!wkt1.empty() && reads_back_as(ctx, wkt1, crs.get(), target)) return wkt1;
        }
    }
    const std::string wkt2 = crs_wkt(ctx, target, WktForm::wkt2);
    return withEpoch ? wkt_with_epoch(wkt2, *options.epoch, options.epochForm) : wkt2;
}

std::string geokey_refusal(const CrsDefinition &target, const std::string &why) {
    return "the CRS \"" + target.name + "\" cannot be written as GeoTIFF keys for LAS 1.0-1.3: " + why +
           "; write LAS 1.4 (COPC, --to=copc, is LAS 1.4), which describes the CRS in WKT";
}

}  // namespace

CrsRecordsOut crs_records_for(ProjContext &ctx, const CrsDefinition &target, int versionMinor,
                              const CrsWriteOptions &options) {
    CrsRecordsOut out;
    if (versionMinor >= 4) {
        std::string wkt = wkt_for(ctx, target, options);
        std::vector<std::uint8_t> payload(wkt.begin(), wkt.end());
        payload.push_back(0);
        out.records.push_back(projection_record(coordinateSystemWktId, std::move(payload), "OGC WKT Coordinate System"));
        out.wktBit = true;
        return out;
    }

    const bool hasHorizontal = !target.horizontalName.empty();
    if (!hasHorizontal) {
        out.refusal = geokey_refusal(target, "it has no horizontal part");
        return out;
    }
    if (target.horizontalEpsg == 0) {
        out.refusal = geokey_refusal(target, "its horizontal CRS has no EPSG code");
        return out;
    }
    const bool hasVertical = !target.verticalName.empty();
    if (hasVertical && target.verticalEpsg == 0) {
        out.refusal = geokey_refusal(target, "its vertical CRS \"" + target.verticalName + "\" has no EPSG code");
        return out;
    }
    const auto fits = [](int code) { return code > 0 && code < geokey::userDefined; };
    if (!fits(target.horizontalEpsg) || (hasVertical && !fits(target.verticalEpsg))) {
        out.refusal = geokey_refusal(target, "its EPSG code does not fit a GeoTIFF key");
        return out;
    }
    if (options.epoch && target.dynamic) {
        out.refusal = geokey_refusal(target, "GeoTIFF keys cannot carry the coordinate epoch of a dynamic CRS");
        return out;
    }

    std::vector<GeoKeyValue> keys;
    keys.push_back({geokey::rasterType, 1});  // pixel is area
    const auto code = static_cast<std::uint16_t>(target.horizontalEpsg);
    if (target.geocentric) {
        // GeoTIFF 1.1 names a geocentric CRS by the key that names a geographic one.
        keys.push_back({geokey::modelType, 3});
        keys.push_back({geokey::geographicType, code});
    } else if (target.geographic) {
        keys.push_back({geokey::modelType, 2});
        keys.push_back({geokey::geographicType, code});
        keys.push_back({geokey::geogAngularUnits, 9102});
    } else {
        keys.push_back({geokey::modelType, 1});
        keys.push_back({geokey::projectedCsType, code});
        if (auto unit = unit_code(target.horizontalUnit)) keys.push_back({geokey::projLinearUnits, *unit});
    }
    if (hasVertical) {
        keys.push_back({geokey::verticalCsType, static_cast<std::uint16_t>(target.verticalEpsg)});
        if (auto unit = unit_code(target.verticalUnit)) keys.push_back({geokey::verticalUnits, *unit});
    }
    out.records.push_back(
        projection_record(geoKeyDirectoryId, geokey_directory_bytes(std::move(keys)), "GeoTIFF GeoKeyDirectoryTag"));
    return out;
}

std::vector<NewVlr> as_new_vlrs(const CrsRecordsOut &out) {
    std::vector<NewVlr> vlrs;
    for (const VlrRecord &record : out.records)
        vlrs.push_back(NewVlr{record.userId, record.recordId, record.description, record.payload});
    return vlrs;
}

std::vector<VlrRecord> replace_crs_records(const std::vector<VlrRecord> &existing, const std::vector<VlrRecord> &fresh) {
    std::vector<VlrRecord> out;
    out.reserve(existing.size() + fresh.size());
    bool placed = false;
    const auto place = [&] {
        if (placed) return;
        for (const VlrRecord &record : fresh) {
            out.push_back(record);
            out.back().extended = false;
        }
        placed = true;
    };
    for (const VlrRecord &record : existing) {
        if (record.extended) place();  // after the last VLR
        if (is_crs_record(record)) {
            if (!record.extended) place();
            continue;
        }
        out.push_back(record);
    }
    place();
    return out;
}

}  // namespace tessvane::crs
