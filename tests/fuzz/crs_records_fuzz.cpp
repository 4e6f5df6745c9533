// The CRS record parsers on any bytes: the GeoTIFF key directory with its
// double and ASCII tables, the reading of keys that define a CRS by
// parameters, the WKT record text, the gathering of records, the
// coordinate epoch forms of WKT text, and what the records state read
// without PROJ (the WKT outline reader, the stated CRS). No PROJ: what is checked is
// that every length, offset and count is honoured (the sanitizers catch a
// read outside a payload) and that what comes back is consistent.
//
// Input: two little-endian 16-bit lengths, then the key directory, the
// table of doubles, and the rest is the ASCII table (and the WKT text).
#include "crs/crs_geokey_params.h"
#include "crs/crs_records.h"
#include "crs/crs_stated.h"
#include "crs/crs_wkt_epoch.h"
#include "fuzz_support.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using fuzzsupport::Bytes;
using namespace tessvane::crs;

Bytes take(const std::uint8_t *&data, std::size_t &size, std::size_t wanted) {
    const std::size_t n = wanted < size ? wanted : size;
    Bytes part(data, data + n);
    data += n;
    size -= n;
    return part;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 4) return 0;
    const std::size_t directoryLength = data[0] | (data[1] << 8);
    const std::size_t doublesLength = data[2] | (data[3] << 8);
    data += 4;
    size -= 4;
    // Each payload in a vector of its own size, so that a read past one is seen.
    const Bytes directory = take(data, size, directoryLength);
    const Bytes doubles = take(data, size, doublesLength);
    const Bytes ascii = take(data, size, size);

    const GeoKeyDirectory keys = parse_geokeys(directory, doubles, ascii);
    FUZZ_CHECK(keys.keys.size() <= (directory.size() >= 8 ? (directory.size() / 2 - 4) / 4 : 0));
    for (const GeoKey &key : keys.keys) {
        if (!key.problem.empty()) continue;
        if (key.location == geoDoubleParamsId) FUZZ_CHECK(key.doubles.size() == key.count);
        if (key.location == geoAsciiParamsId) FUZZ_CHECK(key.text.size() <= key.count);
        if (key.location == 0 || key.location == geoKeyDirectoryId) FUZZ_CHECK(key.shortValue.has_value());
    }
    const GeoKeyCodes codes = geokey_codes(keys);
    FUZZ_CHECK(!(codes.projected && *codes.projected == geokey::userDefined));
    FUZZ_CHECK(!codes.problem.empty() || codes.projected || codes.geographic || codes.vertical);

    // Keys read as a CRS by parameters: a result within the bounds the
    // reader promises, or a reason.
    FUZZ_CHECK(!(geokeys_define_projection(keys) && codes.projected));
    const GeoKeyProjectionRead projection = geokey_projection(keys);
    if (projection.problem.empty()) {
        const GeoKeyProjection &p = projection.projection;
        FUZZ_CHECK(p.linearUnit.size >= 0 && std::isfinite(p.linearUnit.size) && p.geographic.angularUnit.size > 0);
        if (!p.conversionCode) {
            FUZZ_CHECK(std::fabs(p.latitudeOfOrigin) <= 90 && std::fabs(p.standardParallel1) <= 90 &&
                       std::fabs(p.standardParallel2) <= 90);
            FUZZ_CHECK(p.scale > 0 && std::isfinite(p.falseEasting) && std::isfinite(p.falseNorthing));
            FUZZ_CHECK(std::string(method_name(p.method)) != "unknown");
        }
        const GeoKeyGeographic &g = p.geographic;
        FUZZ_CHECK(g.crsCode || g.datumCode || g.ellipsoidCode || g.semiMajor > 0);
        FUZZ_CHECK(g.semiMajor == 0 || (std::isfinite(g.semiMajor) && std::isfinite(g.inverseFlattening) &&
                                          g.inverseFlattening >= 0));
        FUZZ_CHECK(std::isfinite(p.longitudeOfOrigin) && std::isfinite(g.primeMeridianLongitude));
    } else {
        FUZZ_CHECK(projection.problem.size() < 1000);
    }
    const GeoKeyGeographicRead geographic = geokey_geographic(keys);
    FUZZ_CHECK(!geographic.problem.empty() || geographic.geographic.crsCode || geographic.geographic.datumCode ||
               geographic.geographic.ellipsoidCode || geographic.geographic.semiMajor > 0);

    const std::string text = wkt_text(ascii);
    FUZZ_CHECK(text.size() <= ascii.size());
    const WktWithEpoch split = split_wkt_epoch(text);
    if (split.epoch) {
        // What was read, written again in the remark form, reads back the same.
        const WktWithEpoch again = split_wkt_epoch(wkt_with_epoch(split.crs, *split.epoch, EpochForm::remark));
        FUZZ_CHECK(!again.epoch || *again.epoch == *split.epoch || *split.epoch != *split.epoch);
    }

    std::vector<VlrRecord> records = {
        {"LASF_Projection", geoKeyDirectoryId, directory, false, ""},
        {"LASF_Projection", geoDoubleParamsId, doubles, false, ""},
        {"LASF_Projection", geoAsciiParamsId, ascii, true, ""},
        {"LASF_Projection", coordinateSystemWktId, ascii, false, ""},
    };
    const CrsRecords found = gather_crs_records(records);
    FUZZ_CHECK(found.geokeys.has_value() && found.wkt.has_value());

    // The WKT outline: an object, or a reason; names and codes from the text.
    std::string problem;
    const std::optional<WktObject> outline = read_wkt_outline(text, problem);
    FUZZ_CHECK(outline.has_value() == problem.empty());
    if (outline) FUZZ_CHECK(outline->name.size() <= text.size() && outline->code.size() <= text.size());
    std::string statedProblem;
    const std::optional<StatedCrs> fromWkt = wkt_stated_crs(text, statedProblem);
    FUZZ_CHECK(fromWkt.has_value() == statedProblem.empty());
    if (fromWkt) FUZZ_CHECK(fromWkt->epsg >= 0 && fromWkt->name.size() <= text.size());
    for (const bool wktBit : {false, true}) {
        const StatedFileCrs stated = state_file_crs(records, wktBit);
        FUZZ_CHECK(stated.hasCrsRecords);
        FUZZ_CHECK(stated.crs.has_value() == !stated.source.empty());
        FUZZ_CHECK(stated.crs.has_value() || !stated.problem.empty());
    }
    return 0;
}
