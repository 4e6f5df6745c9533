#include "crs_transform.h"

#include <cmath>

namespace tessvane::crs {

namespace {

struct FactoryDeleter {
    PJ_CONTEXT *ctx;
    void operator()(PJ_OPERATION_FACTORY_CONTEXT *factory) const { proj_operation_factory_context_destroy(factory); }
};

std::string named(const CrsDefinition &crs) {
    return crs.epsg != 0 ? "EPSG:" + std::to_string(crs.epsg) + " (" + crs.name + ")" : "\"" + crs.name + "\"";
}

struct GridUse {
    std::string name;
    bool available;
};

std::vector<GridUse> grids_of(ProjContext &ctx, const PJ *op) {
    std::vector<GridUse> grids;
    const int count = proj_coordoperation_get_grid_used_count(ctx, op);
    for (int i = 0; i < count; ++i) {
        const char *shortName = nullptr, *fullName = nullptr, *package = nullptr, *url = nullptr;
        int direct = 0, open = 0, available = 0;
        if (!proj_coordoperation_get_grid_used(ctx, op, i, &shortName, &fullName, &package, &url, &direct, &open,
                                               &available))
            continue;
        grids.push_back({shortName ? shortName : "", available != 0});
    }
    return grids;
}

}  // namespace

CrsTransform::CrsTransform(const CrsDefinition &source, const CrsDefinition &target, const TransformOptions &options) {
    ProjContext ctx;
    PjPtr src = crs_object(ctx, source), dst = crs_object(ctx, target);
    const std::string between = " from " + named(source) + " to " + named(target);

    std::unique_ptr<PJ_OPERATION_FACTORY_CONTEXT, FactoryDeleter> factory(
        proj_create_operation_factory_context(ctx, nullptr), FactoryDeleter{ctx});
    if (!factory) throw CrsError("PROJ cannot rank transformations" + between);
    // Rank as if every grid were installed: the best operation is the best
    // one whether or not its grid is here, and a missing grid is reported,
    // not stepped around.
    proj_operation_factory_context_set_grid_availability_use(ctx, factory.get(), PROJ_GRID_AVAILABILITY_IGNORED);
    proj_operation_factory_context_set_allow_ballpark_transformations(ctx, factory.get(), 1);
    proj_operation_factory_context_set_spatial_criterion(ctx, factory.get(), PROJ_SPATIAL_CRITERION_PARTIAL_INTERSECTION);
    if (options.area)
        proj_operation_factory_context_set_area_of_interest(ctx, factory.get(), options.area->west, options.area->south,
                                                            options.area->east, options.area->north);
    PjListPtr ops(proj_create_operations(ctx, src.get(), dst.get(), factory.get()));
    if (!ops || proj_list_get_count(ops.get()) == 0)
        throw CrsError("PROJ knows no transformation" + between + (options.area ? " for the area of the data" : ""));

    PjPtr best(proj_list_get(ctx, ops.get(), 0));
    name_ = pj_name(best.get());
    ballpark_ = proj_coordoperation_has_ballpark_transformation(ctx, best.get()) != 0;
    if (ballpark_ && !options.allowBallpark)
        throw CrsError("PROJ has only a ballpark transformation" + between + " (\"" + name_ +
                       "\", which ignores the datum difference and can be metres off); allow it with --allow-ballpark");

    std::string missing;
    for (const GridUse &grid : grids_of(ctx, best.get())) {
        grids_.push_back(grid.name);
        if (!grid.available) missing += (missing.empty() ? "" : ", ") + grid.name;
    }
    if (!missing.empty())
        throw CrsError("the transformation" + between + " (\"" + name_ + "\") needs the grid " + missing +
                       ", which is not installed in PROJ's data folders (network access is off); install the grid "
                       "(PROJ data packages or cdn.proj.org) or set PROJ_DATA to a folder holding it");
    if (!proj_coordoperation_is_instantiable(ctx, best.get()))
        throw CrsError("PROJ cannot carry out the transformation" + between + " (\"" + name_ + "\")");

    PjPtr normalised(proj_normalize_for_visualization(ctx, best.get()));
    if (!normalised) throw CrsError("PROJ cannot put the transformation" + between + " in easting/northing order");
    const char *pipeline = proj_as_proj_string(ctx, normalised.get(), PJ_PROJ_5, nullptr);
    if (pipeline == nullptr) throw CrsError("PROJ cannot write the transformation" + between + " as a pipeline");
    pipeline_ = pipeline;
    accuracy_ = proj_coordoperation_get_accuracy(ctx, best.get());
    heights_ = source.has_vertical() || target.has_vertical();
    epoch_ = options.epoch ? options.epoch : source.epoch;
    // Without an epoch PROJ applies a time-dependent operation at its
    // reference epoch, off by the frames' drift since then: refused instead.
    const bool timeDependent = pipeline_.find("+t_epoch=") != std::string::npos ||
                               pipeline_.find("+proj=deformation") != std::string::npos ||
                               pipeline_.find("+proj=defmodel") != std::string::npos;
    if (timeDependent && !epoch_)
        throw CrsError("the transformation" + between + " (\"" + name_ +
                       "\") depends on time: give the coordinate epoch of the points (--epoch YEAR)");
    ctx.take_message();
}

CrsTransform::Worker::Worker(const CrsTransform &transform)
    : ctx_(std::make_unique<ProjContext>()), epoch_(transform.epoch_) {
    op_.reset(proj_create(*ctx_, transform.pipeline_.c_str()));
    if (!op_) throw CrsError("PROJ cannot set up the transformation \"" + transform.name_ + "\": " + ctx_->take_message());
}

void CrsTransform::Worker::run(double *x, double *y, double *z, std::size_t n, std::size_t stride) {
    // A time-dependent operation reads the epoch from each point's t; one
    // value serves all.
    double t = epoch_ ? *epoch_ : HUGE_VAL;
    proj_errno_reset(op_.get());
    proj_trans_generic(op_.get(), PJ_FWD, x, stride, n, y, stride, n, z, z ? stride : 0, z ? n : 0, &t, 0, 1);
    proj_errno_reset(op_.get());
    ctx_->take_message();
}

namespace {
bool failed(const double *x, const double *y, std::size_t i, std::size_t stride) {
    const double a = *reinterpret_cast<const double *>(reinterpret_cast<const char *>(x) + i * stride);
    const double b = *reinterpret_cast<const double *>(reinterpret_cast<const char *>(y) + i * stride);
    return !std::isfinite(a) || !std::isfinite(b);
}
}  // namespace

std::size_t CrsTransform::Worker::transform(double *x, double *y, double *z, std::size_t n, std::size_t stride) {
    run(x, y, z, n, stride);
    for (std::size_t i = 0; i < n; ++i)
        if (failed(x, y, i, stride)) return i;
    return n;
}

std::size_t CrsTransform::Worker::transform(double *x, double *y, double *z, std::size_t n, std::vector<std::uint8_t> &ok,
                                            std::size_t stride) {
    run(x, y, z, n, stride);
    ok.assign(n, 1);
    std::size_t failures = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (failed(x, y, i, stride)) {
            ok[i] = 0;
            ++failures;
        }
    return failures;
}

LonLatArea::LonLatArea(const CrsDefinition &crs) {
    PjPtr source = crs_object(ctx_, crs);
    PjPtr lonlat(proj_create(ctx_, "EPSG:4326"));
    if (!source || !lonlat) return;
    PjPtr op(proj_create_crs_to_crs_from_pj(ctx_, source.get(), lonlat.get(), nullptr, nullptr));
    if (op) op_.reset(proj_normalize_for_visualization(ctx_, op.get()));
    ctx_.take_message();
}

std::optional<LonLatBox> LonLatArea::of(double xmin, double ymin, double xmax, double ymax) {
    if (!op_ || !(xmin <= xmax && ymin <= ymax)) return std::nullopt;
    LonLatBox box{};
    const bool done = proj_trans_bounds(ctx_, op_.get(), PJ_FWD, xmin, ymin, xmax, ymax, &box.west, &box.south,
                                        &box.east, &box.north, 21) != 0;
    ctx_.take_message();
    if (!done) return std::nullopt;
    if (!std::isfinite(box.west) || !std::isfinite(box.south) || !std::isfinite(box.east) || !std::isfinite(box.north))
        return std::nullopt;
    return box;
}

}  // namespace tessvane::crs
