#include "crs_read.h"

namespace tessvane::crs {

CrsDefinition crs_from_geokeys(ProjContext &ctx, const GeoKeyDirectory &directory) {
    const GeoKeyCodes codes = geokey_codes(directory);
    if (!codes.problem.empty()) throw CrsError(codes.problem);
    std::optional<CrsDefinition> horizontal, vertical;
    if (codes.projected) horizontal = crs_from_epsg(ctx, *codes.projected);
    else if (codes.geographic) horizontal = crs_from_epsg(ctx, *codes.geographic);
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

std::string described(const CrsDefinition &crs) {
    std::string text = "\"" + crs.name + "\"";
    if (crs.epsg != 0) text += " (EPSG:" + std::to_string(crs.epsg) + ")";
    return text;
}

}  // namespace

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

    std::optional<CrsDefinition> fromWkt, fromKeys;
    std::string wktError, keyError;
    if (hasWkt) {
        try {
            fromWkt = crs_from_text(ctx, *found.wkt, "the OGC WKT record");
        } catch (const CrsError &e) {
            wktError = e.what();
        }
    }
    if (hasKeys) {
        try {
            fromKeys = crs_from_geokeys(ctx, *found.geokeys);
        } catch (const CrsError &e) {
            keyError = e.what();
        }
    }

    const auto take = [&](const std::optional<CrsDefinition> &crs, const char *source) {
        out.crs = crs;
        out.source = source;
    };
    if (wktBit && !hasWkt) {
        out.problem = hasKeys ? "the header's WKT bit is set but the file carries only GeoTIFF keys, no OGC WKT record"
                              : "the header's WKT bit is set but the file carries no OGC WKT record";
        if (fromKeys) take(fromKeys, "geotiff");
    } else if (wktBit || !hasKeys) {
        // The WKT record is official (or the only record there is).
        if (hasWkt) {
            if (fromWkt) take(fromWkt, "wkt");
            else out.problem = wktError;
        }
        if (fromWkt && fromKeys && !same_crs(ctx, *fromWkt, *fromKeys))
            out.problem = "the OGC WKT record describes " + described(*fromWkt) + " but the GeoTIFF keys name " +
                          described(*fromKeys);
    } else {
        // GeoTIFF keys are official; a WKT record beside them must agree.
        if (fromKeys) {
            take(fromKeys, "geotiff");
            if (fromWkt && !same_crs(ctx, *fromKeys, *fromWkt))
                out.problem = "the GeoTIFF keys name " + described(*fromKeys) + " but the OGC WKT record describes " +
                              described(*fromWkt);
        } else if (fromWkt) {
            // User-defined keys spell the CRS out in parameters; the WKT record says the same in a form PROJ reads.
            take(fromWkt, "wkt");
            out.notes.push_back("the GeoTIFF keys name no EPSG code (" + keyError + "); the OGC WKT record is used");
        } else {
            out.problem = keyError;
            if (hasWkt) out.problem += "; and " + wktError;
        }
    }
    return out;
}

}  // namespace tessvane::crs
