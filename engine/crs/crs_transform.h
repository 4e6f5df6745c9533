// Moving coordinates from one CRS to another with PROJ: the one operation
// PROJ ranks best for the source and target (and the area the data covers),
// or the one the user chose from PROJ's list, is taken once, and used as it
// is or not at all. It is refused when it needs a grid file that is not
// installed (the grid is named, with the installed alternatives when it was
// PROJ's best), and when it is a ballpark transformation unless that is
// allowed; no quieter, coarser operation is taken in its place; a
// time-dependent operation is refused without a coordinate epoch. Axes are
// in visualisation order: X easting or longitude, Y northing or latitude,
// Z height, in the CRS's units (degrees for angles).
//
// PROJ objects serve one thread at a time: a CrsTransform holds only text,
// is cheap to copy, and each thread makes its own Worker (its own PROJ
// context and operation) from it.
#pragma once

#include "crs/crs_definition.h"
#include "crs/crs_proj.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessvane::crs {

struct OperationCandidate;

// The area the data covers, in degrees of longitude and latitude, so that
// PROJ ranks operations by the area where they are valid.
struct LonLatBox {
    double west, south, east, north;
};

// The longitudes and latitudes boxes of one CRS cover (their edges
// sampled, so a projection's curved meridians are followed). Set up once
// for the CRS; one thread at a time.
class LonLatArea {
public:
    explicit LonLatArea(const CrsDefinition &crs);
    // Nothing when PROJ cannot say.
    std::optional<LonLatBox> of(double xmin, double ymin, double xmax, double ymax);

private:
    ProjContext ctx_;
    PjPtr op_;
};

// The operation to use in place of the one PROJ ranks best (see
// crs_operations.h for the list and for reading a choice from text).
struct OperationChoice {
    enum class Kind { index, code, pipeline };
    Kind kind = Kind::index;
    // Kind::index: the place in the list PROJ ranks for the same source,
    // target and area (0 the best), as list_operations gives it.
    std::size_t index = 0;
    // Kind::code: a transformation's identifier, "EPSG" and "1241"; the
    // first (best ranked) candidate that is that transformation or has it
    // as a step, used either way round.
    std::string authority, code;
    // Kind::pipeline: a PROJ string ("+proj=pipeline +step ..."), made with
    // proj_create and used as written: it gets X, Y, Z as the points hold
    // them (easting or longitude, northing or latitude, height) in the
    // source CRS's units (degrees for angles) and must give them in the
    // target's, in the same order. Its name is its text; its accuracy is
    // unknown.
    std::string pipeline;
    std::string text;  // as given, for messages
};

struct TransformOptions {
    // Coordinate epoch of the source data (decimal year), for time-dependent
    // operations between dynamic and static frames. When absent, the
    // source definition's own epoch (from its WKT) is used, if any.
    std::optional<double> epoch;
    bool allowBallpark = false;
    std::optional<LonLatBox> area;
    // Nothing: PROJ's best. A chosen operation goes through the same checks
    // (grid installed, ballpark allowed, epoch for a time-dependent one).
    std::optional<OperationChoice> operation;
};

class CrsTransform {
public:
    // Throws CrsError naming the CRSs and the reason when no operation can
    // be used as asked.
    CrsTransform(const CrsDefinition &source, const CrsDefinition &target, const TransformOptions &options = {});

    const std::string &operation_name() const { return name_; }
    const std::string &pipeline() const { return pipeline_; }  // PROJ string of the chosen operation
    double accuracy_m() const { return accuracy_; }             // -1 when PROJ does not know it
    bool ballpark() const { return ballpark_; }
    bool transforms_heights() const { return heights_; }        // Z changes with X and Y
    std::optional<double> epoch() const { return epoch_; }
    const std::vector<std::string> &grids() const { return grids_; }  // the grid files the operation reads

    class Worker {
    public:
        explicit Worker(const CrsTransform &transform);
        // Transforms n points in place (arrays with the given byte strides;
        // z may be null when heights are not kept). Returns the index of the
        // first point PROJ could not transform, or n when all were;
        // untransformable points are left holding infinity.
        std::size_t transform(double *x, double *y, double *z, std::size_t n, std::size_t stride = sizeof(double));
        // The same, marking each point ok (1) or not (0) in `ok` (resized to
        // n); returns how many could not be transformed.
        std::size_t transform(double *x, double *y, double *z, std::size_t n, std::vector<std::uint8_t> &ok,
                              std::size_t stride = sizeof(double));

    private:
        void run(double *x, double *y, double *z, std::size_t n, std::size_t stride);
        std::unique_ptr<ProjContext> ctx_;
        PjPtr op_;
        std::optional<double> epoch_;
    };
    Worker worker() const { return Worker(*this); }

private:
    void accept(ProjContext &ctx, const PJ *op, const OperationCandidate &candidate, const TransformOptions &options,
                const std::string &between, const std::function<std::string()> &alternatives);
    std::string name_, pipeline_;
    double accuracy_ = -1;
    bool ballpark_ = false, heights_ = false;
    std::optional<double> epoch_;
    std::vector<std::string> grids_;
};

}  // namespace tessvane::crs
