// What a file's CRS records say of its CRS, read without PROJ: the EPSG
// codes of the GeoTIFF keys, and the name and identifier a WKT record gives
// its CRS and the parts of a compound CRS. A move that does not need the
// CRS itself (no change of CRS from the declared one) reports this, and so
// never opens PROJ's database. What only PROJ can say is left unsaid: the
// names of EPSG codes, the code of a WKT without an identifier, and whether
// a WKT record the text reader takes is a CRS PROJ can use.
//
// The WKT reader takes the outline of the text: each object's keyword, its
// name (a quoted first element) and its identifier (an AUTHORITY["EPSG","n"]
// of WKT1 or ID["EPSG",n] of WKT2 as its last element), and the objects
// inside it. It is bounded (depth, objects) and refuses text that is not
// well formed; it works on any bytes.
#pragma once

#include "crs/crs_records.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessvane::crs {

// One WKT object: KEYWORD[element, ...] (or with parentheses, as WKT1 allows).
struct WktObject {
    std::string keyword;  // as written
    std::string name;     // the first element when it is quoted text
    std::string authority, code;  // of its identifier, when its last element is one
    std::vector<WktObject> objects;  // the objects among its elements, in order
};

// The outermost object of `text`, or nothing with the reason in `problem`.
inline constexpr std::size_t wkt_max_depth = 32;
inline constexpr std::size_t wkt_max_objects = 100000;
std::optional<WktObject> read_wkt_outline(std::string_view text, std::string &problem);

struct StatedPart {
    std::string name;  // empty when the records give none (GeoTIFF keys give codes)
    int epsg = 0;      // 0 when the records give none
};

struct StatedCrs {
    std::string name;
    int epsg = 0;
    std::optional<StatedPart> horizontal, vertical;
};

// The CRS a WKT text states: unwrapped from COORDINATEMETADATA and BOUNDCRS,
// the parts of a compound CRS. Nothing, with `problem`, when the text is not
// well-formed WKT.
std::optional<StatedCrs> wkt_stated_crs(std::string_view text, std::string &problem);

// The CRS the GeoTIFF keys' codes state. Nothing, with `problem`, when they
// name no EPSG code (user-defined keys, damage).
std::optional<StatedCrs> geokeys_stated_crs(const GeoKeyDirectory &directory, std::string &problem);

struct StatedFileCrs {
    std::optional<StatedCrs> crs;
    std::string source;     // "wkt" or "geotiff": the records `crs` was read from
    std::string recordText; // the WKT record's text, when there is one
    std::string problem;    // what the records themselves show to be wrong
    std::vector<std::string> notes;
    bool hasCrsRecords = false;
};

// The CRS `records` state (every VLR and EVLR of the file), the header's
// WKT bit `wktBit` choosing the official records as the full reading does.
// Problems found: a WKT bit without a WKT record, a record that cannot be
// read, WKT and keys whose EPSG codes differ.
StatedFileCrs state_file_crs(const std::vector<VlrRecord> &records, bool wktBit);

}  // namespace tessvane::crs
