#include "crs/crs_records.h"

#include "base/le_bytes.h"

#include <algorithm>
#include <cstring>

namespace tessvane::crs {

bool is_crs_record(const std::string &userId, std::uint16_t recordId) {
    if (userId == projectionUserId)
        return recordId == mathTransformWktId || recordId == coordinateSystemWktId ||
               (recordId >= geoKeyDirectoryId && recordId <= geoAsciiParamsId);
    return userId == "liblas" && recordId == coordinateSystemWktId;
}

const GeoKey *GeoKeyDirectory::find(std::uint16_t id) const {
    for (const GeoKey &key : keys)
        if (key.id == id) return &key;
    return nullptr;
}

std::optional<std::uint16_t> GeoKeyDirectory::short_value(std::uint16_t id) const {
    const GeoKey *key = find(id);
    if (key == nullptr) return std::nullopt;
    return key->shortValue;
}

namespace {

std::uint16_t word_at(const std::vector<std::uint8_t> &bytes, std::size_t index) {
    return tessvane::load<std::uint16_t>(bytes.data() + 2 * index);
}

void resolve_value(GeoKey &key, const std::vector<std::uint8_t> &directory, std::size_t directoryWords,
                   const std::vector<std::uint8_t> &doubles, const std::vector<std::uint8_t> &ascii) {
    const std::size_t first = key.valueOffset, count = key.count;
    switch (key.location) {
    case 0:
        // The value sits in the entry itself; a count other than 1 is harmless.
        key.shortValue = key.valueOffset;
        return;
    case geoKeyDirectoryId:
        // Shorts kept in the directory's own words, after the entries.
        if (count != 1 || first >= directoryWords) {
            key.problem = "its value lies outside the key directory";
            return;
        }
        key.shortValue = word_at(directory, first);
        return;
    case geoDoubleParamsId: {
        const std::size_t available = doubles.size() / 8;
        if (first > available || count > available - first) {
            key.problem = "its values lie outside the table of doubles (" + std::to_string(available) + " values)";
            return;
        }
        for (std::size_t i = 0; i < count; ++i) key.doubles.push_back(tessvane::load<double>(doubles.data() + 8 * (first + i)));
        return;
    }
    case geoAsciiParamsId: {
        if (first > ascii.size() || count > ascii.size() - first) {
            key.problem = "its text lies outside the ASCII table (" + std::to_string(ascii.size()) + " bytes)";
            return;
        }
        std::string text(reinterpret_cast<const char *>(ascii.data()) + first, count);
        // Each text ends in '|'; NULs inside are padding some writers leave.
        if (!text.empty() && text.back() == '|') text.pop_back();
        text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
        key.text = std::move(text);
        return;
    }
    default:
        key.problem = "its value is in an unknown table (" + std::to_string(key.location) + ")";
    }
}

}  // namespace

GeoKeyDirectory parse_geokeys(const std::vector<std::uint8_t> &directory, const std::vector<std::uint8_t> &doubles,
                              const std::vector<std::uint8_t> &ascii) {
    GeoKeyDirectory result;
    const std::size_t words = directory.size() / 2;
    if (words < 4) {
        result.problem = "the GeoTIFF key directory is " + std::to_string(directory.size()) +
                         " bytes long, shorter than its 8-byte header";
        return result;
    }
    result.version = word_at(directory, 0);
    result.revision = word_at(directory, 1);
    result.minor = word_at(directory, 2);
    std::size_t declared = word_at(directory, 3);
    const std::size_t room = (words - 4) / 4;
    if (result.version != 1)
        result.problem = "the GeoTIFF key directory has version " + std::to_string(result.version) + ", not 1";
    if (declared > room) {
        result.problem = "the GeoTIFF key directory announces " + std::to_string(declared) + " keys but holds only " +
                         std::to_string(room);
        declared = room;
    }
    result.keys.reserve(declared);
    for (std::size_t k = 0; k < declared; ++k) {
        const std::size_t at = 4 + 4 * k;
        GeoKey key;
        key.id = word_at(directory, at);
        key.location = word_at(directory, at + 1);
        key.count = word_at(directory, at + 2);
        key.valueOffset = word_at(directory, at + 3);
        resolve_value(key, directory, words, doubles, ascii);
        result.keys.push_back(std::move(key));
    }
    return result;
}

namespace {

// A CRS code key: absent, a code, or "user-defined". 0 means "undefined" in
// GeoTIFF and is treated as absent.
void code_key(const GeoKeyDirectory &directory, std::uint16_t id, const char *name, std::optional<int> &code,
              GeoKeyCodes &out) {
    const GeoKey *key = directory.find(id);
    if (key == nullptr) return;
    if (!key->shortValue) {
        if (out.problem.empty()) out.problem = std::string(name) + " cannot be read: " + key->problem;
        return;
    }
    if (*key->shortValue == geokey::userDefined) {
        out.userDefined = true;
        if (out.problem.empty())
            out.problem = std::string(name) + " is user-defined (32767): the GeoTIFF keys name no EPSG code";
        return;
    }
    if (*key->shortValue != 0) code = *key->shortValue;
}

}  // namespace

GeoKeyCodes geokey_codes(const GeoKeyDirectory &directory) {
    GeoKeyCodes out;
    if (auto model = directory.short_value(geokey::modelType)) out.modelType = *model;
    code_key(directory, geokey::projectedCsType, "ProjectedCSTypeGeoKey", out.projected, out);
    // A projected CRS with an EPSG code brings its geographic CRS along; a
    // user-defined geographic key under it does not matter.
    if (out.projected) {
        out.problem.clear();
        out.userDefined = false;
    } else {
        code_key(directory, geokey::geographicType, "GeographicTypeGeoKey", out.geographic, out);
    }
    code_key(directory, geokey::verticalCsType, "VerticalCSTypeGeoKey", out.vertical, out);
    if (auto units = directory.short_value(geokey::projLinearUnits)) out.linearUnits = *units;
    if (auto units = directory.short_value(geokey::verticalUnits)) out.verticalUnits = *units;
    if (const GeoKey *citation = directory.find(geokey::citation)) out.citation = citation->text;
    if (!directory.problem.empty() && out.problem.empty() && !out.projected && !out.geographic)
        out.problem = directory.problem;
    if (out.problem.empty() && !out.projected && !out.geographic) {
        if (out.modelType == 1)
            out.problem = "the GeoTIFF keys say the model is projected but carry no ProjectedCSTypeGeoKey";
        else if (out.modelType == 2)
            out.problem = "the GeoTIFF keys say the model is geographic but carry no GeographicTypeGeoKey";
        else if (!out.vertical)
            out.problem = "the GeoTIFF keys name no CRS";
    }
    return out;
}

std::string wkt_text(const std::vector<std::uint8_t> &payload) {
    const auto *begin = reinterpret_cast<const char *>(payload.data());
    const void *nul = payload.empty() ? nullptr : std::memchr(begin, 0, payload.size());
    std::size_t length = nul ? static_cast<std::size_t>(static_cast<const char *>(nul) - begin) : payload.size();
    std::string text(begin, length);
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && space(text.back())) text.pop_back();
    std::size_t lead = 0;
    while (lead < text.size() && space(text[lead])) ++lead;
    return text.substr(lead);
}

CrsRecords gather_crs_records(const std::vector<VlrRecord> &records) {
    CrsRecords out;
    const VlrRecord *keys = nullptr, *doubles = nullptr, *ascii = nullptr;
    const auto once = [&](const VlrRecord *&slot, const VlrRecord &record, const char *what) {
        if (slot != nullptr) out.problems.push_back(std::string("more than one ") + what + " record; the first is used");
        else slot = &record;
    };
    const VlrRecord *wkt = nullptr, *math = nullptr;
    for (const VlrRecord &record : records) {
        if (record.userId != projectionUserId) continue;
        switch (record.recordId) {
        case coordinateSystemWktId: once(wkt, record, "OGC WKT coordinate system"); break;
        case mathTransformWktId: once(math, record, "OGC WKT math transform"); break;
        case geoKeyDirectoryId: once(keys, record, "GeoTIFF key directory"); break;
        case geoDoubleParamsId: once(doubles, record, "GeoTIFF double parameters"); break;
        case geoAsciiParamsId: once(ascii, record, "GeoTIFF ASCII parameters"); break;
        default: break;
        }
    }
    if (wkt != nullptr) {
        out.wkt = wkt_text(wkt->payload);
        if (out.wkt->empty()) out.problems.push_back("the OGC WKT coordinate system record is empty");
    }
    if (math != nullptr) out.mathTransform = wkt_text(math->payload);
    static const std::vector<std::uint8_t> none;
    if (keys != nullptr) {
        out.geokeys = parse_geokeys(keys->payload, doubles ? doubles->payload : none, ascii ? ascii->payload : none);
        if (!out.geokeys->problem.empty()) out.problems.push_back(out.geokeys->problem);
    } else if (doubles != nullptr || ascii != nullptr) {
        out.problems.push_back("GeoTIFF parameter records without a key directory");
    }
    return out;
}

std::vector<std::uint8_t> geokey_directory_bytes(std::vector<GeoKeyValue> keys) {
    std::stable_sort(keys.begin(), keys.end(), [](const GeoKeyValue &a, const GeoKeyValue &b) { return a.id < b.id; });
    std::vector<std::uint8_t> bytes(8 * (keys.size() + 1));
    const auto put = [&](std::size_t word, std::uint16_t value) { tessvane::store(bytes.data() + 2 * word, value); };
    put(0, 1);  // key directory version
    put(1, 1);  // key revision 1.0
    put(2, 0);
    put(3, static_cast<std::uint16_t>(keys.size()));
    for (std::size_t k = 0; k < keys.size(); ++k) {
        put(4 + 4 * k, keys[k].id);
        put(5 + 4 * k, 0);  // value held in the entry
        put(6 + 4 * k, 1);
        put(7 + 4 * k, keys[k].value);
    }
    return bytes;
}

}  // namespace tessvane::crs
