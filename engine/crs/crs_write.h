// The CRS records that describe a target CRS in a LAS file, and the file's
// VLR list with them in place of the old ones.
//
// LAS 1.4: one OGC WKT record (LASF_Projection 2112, a NUL-terminated
// string) and the header's WKT bit. The WKT is WKT1 as GDAL writes it (the
// OGC 01-009 form LAS 1.4 names, which every LAS reader and pyproj read)
// where PROJ reads that text back as the target, identified by the
// target's EPSG code (or for a compound without one, by its parts' codes);
// WKT1 with its axes stated where leaving them out is what made it another
// CRS (a projected CRS with northing first, EPSG:2193). Otherwise, and
// where the CRS cannot be said in WKT1 (a 3D geographic CRS, say) or a
// coordinate epoch must go with it: WKT2:2019, with the target's
// identifiers. A dynamic CRS keeps its frame epoch there; the coordinate
// epoch goes in as a REMARK by default (pyproj, hence laspy, read that WKT
// as the CRS) or as COORDINATEMETADATA on request (the standard form,
// which pyproj's CRS refuses).
//
// LAS 1.0-1.3: GeoTIFF keys (LASF_Projection 34735) naming the CRS by EPSG
// code; a CRS without one cannot be written so.
#pragma once

#include "crs/crs_definition.h"
#include "crs/crs_records.h"
#include "crs/crs_wkt_epoch.h"
#include "format/vlr_records.h"

#include <optional>
#include <string>
#include <vector>

namespace tessvane::crs {

struct CrsWriteOptions {
    std::optional<double> epoch;  // coordinate epoch of the points written, kept when the target frame is dynamic
    EpochForm epochForm = EpochForm::remark;
};

struct CrsRecordsOut {
    std::vector<VlrRecord> records;  // the new CRS VLRs, in the order to write them
    bool wktBit = false;             // the header's global encoding bit 4 to set (cleared otherwise)
    std::string refusal;             // not empty: the CRS cannot be written for this version, and why
};

// `versionMinor`: 0-4 of LAS 1.x.
CrsRecordsOut crs_records_for(ProjContext &ctx, const CrsDefinition &target, int versionMinor,
                              const CrsWriteOptions &options = {});

// The records as the prefix editor adds them (RecordPrefix::add, after
// RecordPrefix::remove_if with is_crs_record has taken the old ones out).
std::vector<NewVlr> as_new_vlrs(const CrsRecordsOut &out);

// `existing` (VLRs then EVLRs, as the file holds them) without any CRS
// record (see is_crs_record), with `fresh` put in as VLRs where the first
// CRS VLR was, or after the last VLR when there was none. Everything else
// stays as it was, in its order.
std::vector<VlrRecord> replace_crs_records(const std::vector<VlrRecord> &existing, const std::vector<VlrRecord> &fresh);

}  // namespace tessvane::crs
