// The CRS a LAS file declares, from its CRS records: the OGC WKT record or
// the GeoTIFF keys, whichever the header's WKT bit makes official, checked
// against the other when both are there.
#pragma once

#include "crs/crs_definition.h"
#include "crs/crs_records.h"
#include "crs/crs_stated.h"

#include <optional>
#include <string>
#include <vector>

namespace tessvane::crs {

struct FileCrs {
    std::optional<CrsDefinition> crs;  // the CRS the file declares, when one can be named
    // What the records say of the CRS, when it was read without PROJ
    // (stated_file_crs); `crs` is then empty.
    std::optional<StatedCrs> stated;
    std::string source;                // "wkt" or "geotiff": the records `crs` was read from; "" when none
    std::string recordText;            // the WKT record's text as found, when there is one
    // Why the file's CRS cannot be trusted: its records contradict each
    // other or the header, or cannot be read. A move that needs the source
    // CRS refuses the file with this reason. Empty when all is well.
    std::string problem;
    std::vector<std::string> notes;    // harmless oddities (duplicate records, a user-defined key beside a WKT)
    // The unit of the heights as VerticalUnitsGeoKey (4099) states it where
    // the keys name no vertical CRS: metre, foot or US survey foot, other
    // with its size for another EPSG length unit, none (with a note) for a
    // code that is no known length unit; none when the key is absent.
    AxisUnit statedHeightUnit = AxisUnit::none;
    double statedHeightUnitToSi = 0;  // metres per unit, 0 when none
    bool has_crs_records = false;
};

// `records`: every VLR and EVLR of the file; `wktBit`: bit 4 of the
// header's global encoding. Never throws for what a file holds.
FileCrs read_file_crs(const std::vector<VlrRecord> &records, bool wktBit);

// The same with the caller's context (one per thread).
FileCrs read_file_crs(ProjContext &ctx, const std::vector<VlrRecord> &records, bool wktBit);

// What the records say without asking PROJ (see crs_stated.h): `stated`,
// `source`, `recordText`, the problems the records show themselves,
// `has_crs_records`; never `crs` or a stated height unit. For a move that
// needs no CRS: it costs no PROJ database.
FileCrs stated_file_crs(const std::vector<VlrRecord> &records, bool wktBit);

// The CRS GeoTIFF keys name by EPSG codes, or spell out in parameters (a
// projected or geographic CRS key of 32767, see crs_geokey_params.h);
// throws CrsError with the reason when they give none (a method not read, a
// parameter missing, a damaged directory, an unknown code).
CrsDefinition crs_from_geokeys(ProjContext &ctx, const GeoKeyDirectory &directory);

}  // namespace tessvane::crs
