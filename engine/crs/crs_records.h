// The CRS records of a LAS file as bytes: the GeoTIFF keys (a key directory
// of 16-bit words, a table of doubles and a table of ASCII text, records
// 34735-34737 of "LASF_Projection") and the OGC WKT text (records 2112 and
// 2111). Pure parsing, no PROJ: every length, offset and count in a payload
// is checked against the payload before it is used, since files in the wild
// carry truncated and inconsistent key directories.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessvane::crs {

// One VLR or EVLR as the VLR walk hands it over.
struct VlrRecord {
    std::string userId;  // up to 16 bytes, without the NUL padding
    std::uint16_t recordId = 0;
    std::vector<std::uint8_t> payload;
    bool extended = false;  // an EVLR (after the points)
    std::string description;  // written with the records this engine makes; not read
};

inline constexpr std::string_view projectionUserId = "LASF_Projection";
inline constexpr std::uint16_t mathTransformWktId = 2111;
inline constexpr std::uint16_t coordinateSystemWktId = 2112;
inline constexpr std::uint16_t geoKeyDirectoryId = 34735;
inline constexpr std::uint16_t geoDoubleParamsId = 34736;
inline constexpr std::uint16_t geoAsciiParamsId = 34737;

// Whether a record is one of the CRS records (LASF_Projection 2111, 2112,
// 34735-34737), or the copy of the WKT some writers keep under their own
// user id ("liblas" 2112), which goes stale as soon as the CRS changes.
bool is_crs_record(const std::string &userId, std::uint16_t recordId);
inline bool is_crs_record(const VlrRecord &record) { return is_crs_record(record.userId, record.recordId); }

// GeoKey ids this engine reads or writes.
namespace geokey {
inline constexpr std::uint16_t modelType = 1024;          // 1 projected, 2 geographic, 3 geocentric
inline constexpr std::uint16_t rasterType = 1025;         // 1 pixel is area
inline constexpr std::uint16_t citation = 1026;
inline constexpr std::uint16_t geographicType = 2048;     // EPSG code of the geographic CRS
inline constexpr std::uint16_t geogCitation = 2049;
inline constexpr std::uint16_t geogAngularUnits = 2054;
inline constexpr std::uint16_t projectedCsType = 3072;    // EPSG code of the projected CRS
inline constexpr std::uint16_t projLinearUnits = 3076;
inline constexpr std::uint16_t verticalCsType = 4096;     // EPSG code of the vertical CRS
inline constexpr std::uint16_t verticalUnits = 4099;
inline constexpr std::uint16_t userDefined = 32767;
}  // namespace geokey

// One key of the directory with its value resolved.
struct GeoKey {
    std::uint16_t id = 0;
    std::uint16_t location = 0;  // 0: the value is the short itself; 34736 doubles; 34737 text
    std::uint16_t count = 0;
    std::uint16_t valueOffset = 0;
    std::optional<std::uint16_t> shortValue;  // location 0
    std::vector<double> doubles;              // location 34736
    std::string text;                         // location 34737, without the '|' that ends it
    std::string problem;                      // why the value could not be resolved
};

struct GeoKeyDirectory {
    std::uint16_t version = 0, revision = 0, minor = 0;
    std::vector<GeoKey> keys;  // in directory order
    std::string problem;       // damage to the directory itself; keys that could be read are kept
    const GeoKey *find(std::uint16_t id) const;
    // The key's short value when it has a usable one.
    std::optional<std::uint16_t> short_value(std::uint16_t id) const;
};

// Parses a key directory with its double and ASCII tables (either may be
// empty when the file has no such record).
GeoKeyDirectory parse_geokeys(const std::vector<std::uint8_t> &directory, const std::vector<std::uint8_t> &doubles,
                              const std::vector<std::uint8_t> &ascii);

// What the GeoTIFF keys name, before any CRS database is asked.
struct GeoKeyCodes {
    int modelType = 0;                  // 0 when absent
    std::optional<int> projected;       // EPSG code from ProjectedCSTypeGeoKey
    std::optional<int> geographic;      // EPSG code from GeographicTypeGeoKey
    std::optional<int> vertical;        // EPSG code from VerticalCSTypeGeoKey
    std::optional<int> linearUnits;     // ProjLinearUnitsGeoKey
    std::optional<int> verticalUnits;   // VerticalUnitsGeoKey
    bool userDefined = false;           // a CRS key says 32767: the CRS is spelled out in parameters
    std::string citation;               // GTCitationGeoKey text, when there is one
    std::string problem;                // why no EPSG code can be named, empty when one can
};
GeoKeyCodes geokey_codes(const GeoKeyDirectory &directory);

// The text of a WKT record: up to the first NUL, or the whole payload when
// no NUL ends it; surrounding white space trimmed.
std::string wkt_text(const std::vector<std::uint8_t> &payload);

// The CRS records of a file, gathered from its VLRs and EVLRs (an EVLR
// counts as the same record as a VLR of the same ids).
struct CrsRecords {
    std::optional<std::string> wkt;             // 2112
    std::optional<std::string> mathTransform;   // 2111
    std::optional<GeoKeyDirectory> geokeys;     // 34735 with 34736 and 34737
    std::vector<std::string> problems;          // duplicates, empty texts, damaged keys
};
CrsRecords gather_crs_records(const std::vector<VlrRecord> &records);

// Key directory images for writing, keys sorted by id as readers expect.
struct GeoKeyValue {
    std::uint16_t id;
    std::uint16_t value;  // short values only: codes and units
};
std::vector<std::uint8_t> geokey_directory_bytes(std::vector<GeoKeyValue> keys);

}  // namespace tessvane::crs
