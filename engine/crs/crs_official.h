// Which of a file's CRS records is official, as the cheap reading and the
// reading through PROJ both decide it: the OGC WKT record when the header's
// WKT bit is set (or when it is the only record), the GeoTIFF keys
// otherwise; a record beside the official one must agree with it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tessvane::crs {

// What each record said, read one way (`Crs` a CRS as that reading gives it).
template <typename Crs>
struct RecordReadings {
    bool wktBit = false, hasWkt = false, hasKeys = false;
    std::optional<Crs> fromWkt, fromKeys;
    std::string wktError, keyError;  // why a record present could not be read
};

// The decision, written into `out` (crs, source, problem, notes): `differ`
// tells two readings that disagree, `described` names one in messages.
template <typename Crs, typename Out, typename Differ, typename Described>
void choose_official(const RecordReadings<Crs> &r, Out &out, Differ differ, Described described) {
    const auto take = [&](const std::optional<Crs> &crs, const char *source) {
        out.crs = crs;
        out.source = source;
    };
    if (r.wktBit && !r.hasWkt) {
        out.problem = r.hasKeys ? "the header's WKT bit is set but the file carries only GeoTIFF keys, no OGC WKT record"
                                : "the header's WKT bit is set but the file carries no OGC WKT record";
        if (r.fromKeys) take(r.fromKeys, "geotiff");
    } else if (r.wktBit || !r.hasKeys) {
        // The WKT record is official (or the only record there is).
        if (r.hasWkt) {
            if (r.fromWkt) take(r.fromWkt, "wkt");
            else out.problem = r.wktError;
        }
        if (r.fromWkt && r.fromKeys && differ(*r.fromWkt, *r.fromKeys))
            out.problem = "the OGC WKT record describes " + described(*r.fromWkt) + " but the GeoTIFF keys name " +
                          described(*r.fromKeys);
    } else if (r.fromKeys) {
        // GeoTIFF keys are official; a WKT record beside them must agree.
        take(r.fromKeys, "geotiff");
        if (r.fromWkt && differ(*r.fromKeys, *r.fromWkt))
            out.problem = "the GeoTIFF keys name " + described(*r.fromKeys) + " but the OGC WKT record describes " +
                          described(*r.fromWkt);
    } else if (r.fromWkt) {
        // Keys that cannot be read beside a WKT record that can: the WKT is used.
        take(r.fromWkt, "wkt");
        out.notes.push_back("the GeoTIFF keys name no EPSG code (" + r.keyError + "); the OGC WKT record is used");
    } else {
        out.problem = r.keyError;
        if (r.hasWkt) out.problem += "; and " + r.wktError;
    }
}

}  // namespace tessvane::crs
