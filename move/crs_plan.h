// What a file's move does about its CRS: the CRS its records declare (for
// the report, and as the source of a reprojection), the reprojection the
// options ask for, compiled for the file, and the CRS records its output
// gets.
#pragma once

#include "compiled_motion.h"
#include "crs_edit.h"
#include "crs_options.h"
#include "crs_point_map.h"
#include "crs_read.h"
#include "las_format.h"
#include "platform.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tessvane::move {

// The CRS a file declares; a file whose records cannot be read gets the
// reason as its problem (a move that does not need its CRS goes on).
crs::FileCrs read_crs_of(lidar::platform::File &input, std::uint64_t fileSize, const LasLayout &layout,
                         const std::uint8_t *header);

// The transformations of a run, made once for each source CRS and area
// (PROJ takes milliseconds to choose one) and shared by every file and
// thread; those PROJ refused are remembered with their reason.
class CrsTransforms {
public:
    std::shared_ptr<const CrsPointMap> get(const crs::CrsDefinition &source, const crs::CrsDefinition &target,
                                           const crs::TransformOptions &options);

private:
    struct Made {
        std::shared_ptr<const CrsPointMap> map;
        std::string refusal;
    };
    std::mutex mutex_;
    std::map<std::string, Made> made_;
};

// What the report says of a file's CRS beyond what it declares.
struct CrsOutcome {
    std::optional<crs::CrsDefinition> written;  // the CRS the output's records describe, when new
    std::string operation;                      // the PROJ operation of a reprojection
    double accuracy = -1;                       // metres, -1 unknown
    bool ballpark = false;
    bool scalesChanged = false;
};

struct CrsPlan {
    std::optional<CompiledMotion> motion;  // a reprojection
    std::optional<CrsEdit> edit;           // new CRS records
};

// The plan for one file: `fileCrs` what it declares, `box` its header's
// box, `outputMinor` the LAS 1.x version of its output. Throws Error
// (refused) with the reason when the file cannot be moved as asked.
CrsPlan plan_crs(const CrsOptions &options, CrsTransforms &transforms, const crs::FileCrs &fileCrs,
                 const LasLayout &layout, const Quantisation &input, const Box &box, unsigned outputMinor,
                 CrsOutcome &outcome);

}  // namespace tessvane::move
