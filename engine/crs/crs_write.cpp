#include "crs_write.h"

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

std::string wkt_for(ProjContext &ctx, const CrsDefinition &target, const CrsWriteOptions &options) {
    const bool withEpoch = options.epoch && target.dynamic;
    if (!withEpoch) {
        try {
            return crs_wkt(ctx, target, WktForm::wkt1);
        } catch (const CrsError &) {
            // Not expressible in WKT1: WKT2 below.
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
