// What a file's move does about its CRS: the CRS its records declare (for
// the report, and as the source of a reprojection), the reprojection the
// options ask for, compiled for the file, and the CRS records its output
// gets.
#pragma once

#include "motion/compiled_motion.h"
#include "job/crs_choice.h"
#include "pass/crs_edit.h"
#include "crs/crs_heights.h"
#include "motion/crs_point_map.h"
#include "crs/crs_read.h"
#include "format/las_format.h"
#include "motion/motion.h"
#include "base/platform.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tessvane::job {

// What PROJ worked out once in a run, shared by every file and thread: the
// CRS each set of CRS records declares (the tiles of a block carry the same
// records), the transformation for each source CRS and area, and the
// records that describe each target. PROJ takes milliseconds for each,
// more than moving a small tile; its refusals are remembered with their
// reason. Memory grows with the distinct CRSs of a run, not its files.
class CrsCache {
public:
    // With `identify`, the CRS as PROJ reads and identifies it; otherwise
    // what the records state, without PROJ.
    crs::FileCrs declared(const std::vector<crs::VlrRecord> &records, bool wktBit, bool identify);
    std::shared_ptr<const CrsPointMap> transform(const crs::CrsDefinition &source, const crs::CrsDefinition &target,
                                                 const crs::TransformOptions &options);
    // Throws Error (refused) when the target cannot be written for LAS 1.`minor`.
    CrsEdit records_for(const crs::CrsDefinition &target, unsigned minor, const std::optional<double> &epoch);
    // The longitudes and latitudes `box` of `crs` covers, widened to whole
    // degrees so that the tiles of a block share one transformation.
    std::optional<crs::LonLatBox> area(const crs::CrsDefinition &crs, const Box &box);
    // What a change from `source` to `target` does with heights. Throws
    // Error (refused) when it cannot give them a meaning.
    const crs::HeightPlan &heights(const crs::CrsDefinition &source, const crs::CrsDefinition &target,
                                   const crs::HeightOptions &options);

private:
    struct Made {
        std::shared_ptr<const CrsPointMap> map;
        std::string refusal;
    };
    struct PlannedHeights {
        std::optional<crs::HeightPlan> plan;
        std::string refusal;
    };
    struct Written {
        CrsEdit edit;
        std::string refusal;
    };
    std::mutex mutex_;
    std::map<std::string, crs::FileCrs> declared_;
    std::map<std::string, Made> transforms_;
    std::map<std::string, Written> written_;
    std::map<std::string, std::unique_ptr<crs::LonLatArea>> areas_;
    std::map<std::string, PlannedHeights> heights_;
};

// The CRS a file declares; a file whose records cannot be read gets the
// reason as its problem (a move that does not need its CRS goes on).
// `identify`: read through PROJ, as a move needs that changes the CRS from
// the declared one; otherwise only what the records state (no PROJ, whose
// database costs more time and memory than moving a file).
crs::FileCrs read_crs_of(CrsCache &cache, tessvane::platform::File &input, std::uint64_t fileSize,
                         const LasLayout &layout, const std::uint8_t *header, bool identify);

// Whether a move with `options` needs the CRS the file declares identified by PROJ.
bool needs_declared_crs(const CrsChoice &options);

// One change of CRS among a move's steps, as the report gives it.
struct ReprojectionStep {
    std::size_t position = 0;  // motion steps before it
    std::string from, to;      // the CRSs, named
    std::string operation;
    double accuracy = -1;
    bool ballpark = false;
    crs::Heights heights = crs::Heights::transformed;
    std::string heightNote;  // what became of Z, when PROJ did not transform it
};

// What the report says of a file's CRS beyond what it declares.
struct CrsOutcome {
    std::vector<ReprojectionStep> steps;        // the changes of CRS, in order
    std::optional<crs::CrsDefinition> written;  // the CRS the output's records describe, when new
    std::string operation;                      // the PROJ operation of a reprojection
    double accuracy = -1;                       // metres, -1 unknown
    bool ballpark = false;
    bool scalesChanged = false;
    std::string gridNote;  // how far scale factors given as numbers round points, when coarser than the input's
    bool certified = false;        // the records went the certified way (certified_map.h)
    std::uint64_t exactPoints = 0;  // points PROJ evaluated one by one
};

struct CrsPlan {
    std::optional<CompiledMotion> motion;  // a reprojection
    std::optional<CrsEdit> edit;           // new CRS records
};

// A change of CRS among a motion's steps, compiled for records quantised as
// `input`: the map of every step, against the output's quantisation (its
// scale factors proposed for the target's units unless the options give
// them, its offsets chosen for `box` carried through the map), and the
// last change of CRS, whose target the output is in.
struct Reprojection {
    CompiledMotion motion;
    std::shared_ptr<const CrsPointMap> lastStep;
};

// The reprojection `options` ask for (options.to is set), from the CRS
// of --from-crs or else `fileCrs`, for `recordCount` records in `box`
// (the header's box of a file, the stored extremes of values in memory)
// with their wave packet vectors at `waveVectorOffset` (0: none). Fills
// `outcome`'s steps and scale notes. Throws Error (refused) with the reason
// when the points cannot be moved as asked.
Reprojection plan_reprojection(const CrsChoice &options, CrsCache &cache, const crs::FileCrs &fileCrs,
                              const Motion &motion, std::uint64_t recordCount, std::size_t waveVectorOffset,
                              const Quantisation &input, const Box &box, CrsOutcome &outcome);

// The plan for one file: `fileCrs` what it declares, `motion` the steps
// the --to-crs steps stand among (applied by the plan's map when there is
// a change of CRS), `box` its header's box, `outputMinor` the LAS 1.x version of its output. Throws Error
// (refused) with the reason when the file cannot be moved as asked.
CrsPlan plan_crs(const CrsChoice &options, CrsCache &cache, const crs::FileCrs &fileCrs, const Motion &motion,
                 const LasLayout &layout, const Quantisation &input, const Box &box, unsigned outputMinor,
                 CrsOutcome &outcome);

}  // namespace tessvane::job
