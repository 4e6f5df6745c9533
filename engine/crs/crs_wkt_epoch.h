// The coordinate epoch of a dynamic CRS in WKT text, two ways:
//  - WKT2:2019's COORDINATEMETADATA[<crs>, EPOCH[<year>]], the standard form,
//    which CRS readers that want a CRS alone (pyproj's CRS, so laspy's
//    parse_crs) refuse;
//  - the CRS alone with a top-level REMARK["Coordinate epoch: <year>"], which
//    every WKT2 reader takes as the CRS it is and from which this engine
//    reads the epoch back.
// Pure text work, no PROJ.
#pragma once

#include <optional>
#include <string>

namespace tessvane::crs {

struct WktWithEpoch {
    std::string crs;              // the CRS text alone
    std::optional<double> epoch;  // when the text carried one
};

// The CRS and epoch of a text in either form; any other text comes back as
// it is, with no epoch.
WktWithEpoch split_wkt_epoch(const std::string &text);

// A WKT2 CRS text with the epoch: COORDINATEMETADATA around it, or the
// remark put in (replacing a top-level remark already there).
enum class EpochForm { remark, coordinateMetadata };
std::string wkt_with_epoch(const std::string &crsWkt, double epoch, EpochForm form);

// The epoch as WKT writes it: the shortest decimal that reads back the same.
std::string epoch_text(double epoch);

}  // namespace tessvane::crs
