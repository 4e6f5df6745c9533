#include "crs/crs_transform.h"
#include "crs/proj_library.h"

#include "crs/crs_operations.h"
#include "format/format_text.h"

#include <cmath>

namespace tessvane::crs {

namespace {

std::string accuracy_words(double accuracy) {
    return accuracy >= 0 ? format_text("accuracy %g m", accuracy) : "accuracy unknown";
}

// The candidates other than `skipped` whose grids are all installed, a few
// of them, for the refusal of one whose grid is missing.
std::string installed_alternatives(ProjContext &ctx, const PJ_OBJ_LIST *ops, std::size_t skipped) {
    constexpr std::size_t most = 5;
    std::string listed;
    std::size_t found = 0;
    const int count = proj().list_get_count(ops);
    for (int i = 0; i < count; ++i) {
        if (static_cast<std::size_t>(i) == skipped) continue;
        PjPtr op(proj().list_get(ctx, ops, i));
        if (!op) continue;
        const OperationCandidate c = describe_operation(ctx, op.get(), static_cast<std::size_t>(i));
        if (!c.grids_installed()) continue;
        if (++found > most) continue;
        listed += (listed.empty() ? "" : "; ") + format_text("[%zu] ", c.index) + c.name + " (" +
                  accuracy_words(c.accuracy) + (c.ballpark ? ", ballpark" : "") + ")";
    }
    if (found == 0) return "; PROJ lists no other operation whose grids are installed";
    if (found > most) listed += format_text("; and %zu more", found - most);
    return ", or pick an installed one of PROJ's other operations with --operation=N (see --list-operations): " +
           listed;
}

// The place in PROJ's list of the operation `choice` names. Throws when
// there is none.
std::size_t chosen_index(ProjContext &ctx, const PJ_OBJ_LIST *ops, const OperationChoice &choice,
                         const std::string &between, bool area) {
    const auto count = static_cast<std::size_t>(proj().list_get_count(ops));
    const std::string where = area ? " for the area of the data" : "";
    if (choice.kind == OperationChoice::Kind::index) {
        if (choice.index < count) return choice.index;
        throw CrsError(format_text("there is no operation [%zu]", choice.index) + between + ": PROJ lists " +
                       format_text("%zu (0 to %zu)", count, count - 1) + where + "; see --list-operations");
    }
    const std::string wanted = choice.authority + ":" + choice.code;
    for (std::size_t i = 0; i < count; ++i) {
        PjPtr op(proj().list_get(ctx, ops, static_cast<int>(i)));
        if (!op) continue;
        for (const std::string &id : describe_operation(ctx, op.get(), i).ids)
            if (id == wanted) return i;
    }
    throw CrsError("no operation PROJ lists" + between + where + " uses " + wanted + "; see --list-operations");
}

}  // namespace

// Every operation, PROJ's best or chosen, ranked or written as a pipeline,
// passes these checks: a ballpark one needs allowing, every grid must be
// installed, PROJ must be able to carry it out. `alternatives` says what
// else there is when a grid is missing (empty for a chosen operation).
void CrsTransform::accept(ProjContext &ctx, const PJ *op, const OperationCandidate &candidate,
                          const TransformOptions &options, const std::string &between,
                          const std::function<std::string()> &alternatives) {
    name_ = candidate.name;
    accuracy_ = candidate.accuracy;
    ballpark_ = candidate.ballpark;
    if (ballpark_ && !options.allowBallpark)
        throw CrsError((options.operation ? "the chosen operation" + between + " is a ballpark transformation"
                                          : "PROJ has only a ballpark transformation" + between) +
                       " (\"" + name_ +
                       "\", which ignores the datum difference and can be metres off); allow it with --allow-ballpark");

    std::string missing;
    for (const OperationGrid &grid : candidate.grids) {
        grids_.push_back(grid.name);
        if (!grid.installed) missing += (missing.empty() ? "" : ", ") + grid.name;
    }
    if (!missing.empty())
        throw CrsError("the transformation" + between + " (\"" + name_ + "\") needs the grid " + missing +
                       ", which is not installed in PROJ's data folders (network access is off); install the grid "
                       "(PROJ data packages or cdn.proj.org) or set PROJ_DATA to a folder holding it" +
                       (alternatives ? alternatives() : std::string()));
    if (!proj().coordoperation_is_instantiable(ctx, op))
        throw CrsError("PROJ cannot carry out the transformation" + between + " (\"" + name_ + "\")");
}

CrsTransform::CrsTransform(const CrsDefinition &source, const CrsDefinition &target, const TransformOptions &options) {
    ProjContext ctx;
    PjPtr src = crs_object(ctx, source), dst = crs_object(ctx, target);
    const std::string between = " from " + crs_label(source) + " to " + crs_label(target);
    const std::optional<OperationChoice> &choice = options.operation;

    if (choice && choice->kind == OperationChoice::Kind::pipeline) {
        PjPtr op(proj().create(ctx, choice->pipeline.c_str()));
        if (!op || proj().is_crs(op.get()))
            throw CrsError("PROJ cannot make an operation of the pipeline given for the transformation" + between +
                           " (\"" + choice->pipeline + "\")" + (op ? ": it is a CRS" : ": " + ctx.take_message()));
        OperationCandidate candidate = describe_operation(ctx, op.get(), 0);
        candidate.name = choice->pipeline;
        candidate.accuracy = -1;
        accept(ctx, op.get(), candidate, options, between, {});
        pipeline_ = choice->pipeline;
    } else {
        const PjListPtr ops = ranked_operations(ctx, src.get(), dst.get(), options.area);
        if (!ops)
            throw CrsError("PROJ knows no transformation" + between + (options.area ? " for the area of the data" : ""));
        const std::size_t index = choice ? chosen_index(ctx, ops.get(), *choice, between, options.area.has_value()) : 0;
        PjPtr op(proj().list_get(ctx, ops.get(), static_cast<int>(index)));
        if (!op) throw CrsError("PROJ cannot give the transformation" + between + ": " + ctx.take_message());
        std::function<std::string()> alternatives;
        if (!choice) alternatives = [&] { return installed_alternatives(ctx, ops.get(), index); };
        accept(ctx, op.get(), describe_operation(ctx, op.get(), index), options, between, alternatives);

        PjPtr normalised(proj().normalize_for_visualization(ctx, op.get()));
        if (!normalised) throw CrsError("PROJ cannot put the transformation" + between + " in easting/northing order");
        const char *pipeline = proj().as_proj_string(ctx, normalised.get(), PJ_PROJ_5, nullptr);
        if (pipeline == nullptr) throw CrsError("PROJ cannot write the transformation" + between + " as a pipeline");
        pipeline_ = pipeline;
    }
    heights_ = source.has_vertical() || target.has_vertical();
    epoch_ = options.epoch ? options.epoch : source.epoch;
    // Without an epoch PROJ applies a time-dependent operation at its
    // reference epoch, off by the frames' drift since then: refused instead.
    // (A pipeline given as text may leave out the +.)
    const bool timeDependent = pipeline_.find("t_epoch=") != std::string::npos ||
                               pipeline_.find("proj=deformation") != std::string::npos ||
                               pipeline_.find("proj=defmodel") != std::string::npos;
    if (timeDependent && !epoch_)
        throw CrsError("the transformation" + between + " (\"" + name_ +
                       "\") depends on time: give the coordinate epoch of the points (--epoch YEAR)");
    ctx.take_message();
}

CrsTransform::Worker::Worker(const CrsTransform &transform)
    : ctx_(std::make_unique<ProjContext>()), epoch_(transform.epoch_) {
    op_.reset(proj().create(*ctx_, transform.pipeline_.c_str()));
    if (!op_) throw CrsError("PROJ cannot set up the transformation \"" + transform.name_ + "\": " + ctx_->take_message());
}

void CrsTransform::Worker::run(double *x, double *y, double *z, std::size_t n, std::size_t stride) {
    // A time-dependent operation reads the epoch from each point's t; one
    // value serves all.
    double t = epoch_ ? *epoch_ : HUGE_VAL;
    proj().errno_reset(op_.get());
    proj().trans_generic(op_.get(), PJ_FWD, x, stride, n, y, stride, n, z, z ? stride : 0, z ? n : 0, &t, 0, 1);
    proj().errno_reset(op_.get());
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
    PjPtr lonlat(proj().create(ctx_, "EPSG:4326"));
    if (!source || !lonlat) return;
    PjPtr op(proj().create_crs_to_crs_from_pj(ctx_, source.get(), lonlat.get(), nullptr, nullptr));
    if (op) op_.reset(proj().normalize_for_visualization(ctx_, op.get()));
    ctx_.take_message();
}

std::optional<LonLatBox> LonLatArea::of(double xmin, double ymin, double xmax, double ymax) {
    if (!op_ || !(xmin <= xmax && ymin <= ymax)) return std::nullopt;
    LonLatBox box{};
    const bool done = proj().trans_bounds(ctx_, op_.get(), PJ_FWD, xmin, ymin, xmax, ymax, &box.west, &box.south,
                                        &box.east, &box.north, 21) != 0;
    ctx_.take_message();
    if (!done) return std::nullopt;
    if (!std::isfinite(box.west) || !std::isfinite(box.south) || !std::isfinite(box.east) || !std::isfinite(box.north))
        return std::nullopt;
    return box;
}

}  // namespace tessvane::crs
