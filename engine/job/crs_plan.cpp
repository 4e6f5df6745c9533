#include "job/crs_plan.h"

#include "motion/chain_point_map.h"
#include "crs/crs_records.h"
#include "crs/crs_scale.h"
#include "crs/crs_write.h"
#include "format/error.h"
#include "format/format_text.h"
#include "format/las_fields.h"
#include "laz/laz_file.h"
#include "pass/record_units.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tessvane::job {

namespace {

// The records a file's CRS is read from: its CRS VLRs and EVLRs.
std::vector<crs::VlrRecord> crs_records_of(tessvane::platform::File &input, std::uint64_t fileSize,
                                           const LasLayout &layout, const std::uint8_t *header) {
    const ReadAt read = reader_of(input);
    std::vector<crs::VlrRecord> records;
    auto keep = [&](const VlrPlace &v, bool extended) {
        if (!crs::is_crs_record(v.userId, v.recordId)) return;
        crs::VlrRecord record{v.userId, v.recordId, std::vector<std::uint8_t>(static_cast<std::size_t>(v.payloadSize)),
                              extended, {}};
        if (!record.payload.empty() && !read(v.payload_offset(), record.payload.size(), record.payload.data()))
            throw failed(format_text("reading its CRS records failed: %s", std::strerror(errno)));
        records.push_back(std::move(record));
    };
    for (const VlrPlace &v : walk_vlrs(read, layout.headerSize, layout.variableLengthRecords, layout.offsetToData))
        keep(v, false);
    if (layout.versionMinor >= 4 && layout.headerSize >= las14_field::number_of_evlrs + 4) {
        const auto start = tessvane::load<std::uint64_t>(header + las14_field::start_of_first_evlr);
        const auto count = tessvane::load<std::uint32_t>(header + las14_field::number_of_evlrs);
        if (start != 0 && count != 0)
            for (const VlrPlace &v : walk_evlrs(read, start, count, fileSize)) keep(v, true);
    }
    return records;
}

// The entry of `key` in `cache`, made by `make` the first time it is asked for.
template <typename Cache, typename Make>
typename Cache::mapped_type &find_or_make(Cache &cache, std::string key, Make make) {
    auto found = cache.find(key);
    if (found == cache.end()) found = cache.emplace(std::move(key), make()).first;
    return found->second;
}

}  // namespace

crs::FileCrs CrsCache::declared(const std::vector<crs::VlrRecord> &records, bool wktBit, bool identify) {
    if (!identify) return crs::stated_file_crs(records, wktBit);
    std::string key(1, wktBit ? '1' : '0');
    for (const crs::VlrRecord &r : records) {
        key += format_text("\n%s %u %d %zu\n", r.userId.c_str(), unsigned{r.recordId}, r.extended ? 1 : 0,
                           r.payload.size());
        key.append(r.payload.begin(), r.payload.end());
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    return find_or_make(declared_, std::move(key), [&] { return crs::read_file_crs(records, wktBit); });
}

std::shared_ptr<const CrsPointMap> CrsCache::transform(const crs::CrsDefinition &source, const crs::CrsDefinition &target,
                                                       const crs::TransformOptions &options) {
    std::string key = source.projjson + '\n' + target.projjson;
    if (options.area)
        key += format_text("\n%.17g %.17g %.17g %.17g", options.area->west, options.area->south, options.area->east,
                           options.area->north);
    if (options.operation) key += "\noperation " + options.operation->text;
    const std::lock_guard<std::mutex> lock(mutex_);
    const Made &made = find_or_make(transforms_, std::move(key), [&] {
        Made m;
        try {
            m.map = std::make_shared<const CrsPointMap>(crs::CrsTransform(source, target, options));
        } catch (const Error &e) {
            m.refusal = e.reason();
        }
        return m;
    });
    if (!made.map) throw refused(made.refusal);
    return made.map;
}

CrsEdit CrsCache::records_for(const crs::CrsDefinition &target, unsigned minor, const std::optional<double> &epoch) {
    std::string key = target.projjson + format_text("\n%u", minor);
    if (epoch) key += format_text(" %.17g", *epoch);
    const std::lock_guard<std::mutex> lock(mutex_);
    const Written &written = find_or_make(written_, std::move(key), [&] {
        crs::ProjContext ctx;
        crs::CrsWriteOptions write;
        write.epoch = epoch;
        const crs::CrsRecordsOut out = crs::crs_records_for(ctx, target, static_cast<int>(minor), write);
        return Written{CrsEdit{crs::as_new_vlrs(out), out.wktBit}, out.refusal};
    });
    if (!written.refusal.empty()) throw refused(written.refusal);
    return written.edit;
}

std::optional<crs::LonLatBox> CrsCache::area(const crs::CrsDefinition &crs, const Box &box) {
    const std::lock_guard<std::mutex> lock(mutex_);
    crs::LonLatArea &lonlat = *find_or_make(areas_, crs.projjson, [&] { return std::make_unique<crs::LonLatArea>(crs); });
    std::optional<crs::LonLatBox> area = lonlat.of(box.min[0], box.min[1], box.max[0], box.max[1]);
    if (!area) return std::nullopt;
    area->west = std::max(-180.0, std::floor(area->west));
    area->south = std::max(-90.0, std::floor(area->south));
    area->east = std::min(180.0, std::ceil(area->east));
    area->north = std::min(90.0, std::ceil(area->north));
    return area;
}

crs::FileCrs read_crs_of(CrsCache &cache, tessvane::platform::File &input, std::uint64_t fileSize,
                         const LasLayout &layout, const std::uint8_t *header, bool identify) {
    try {
        const std::vector<crs::VlrRecord> records = crs_records_of(input, fileSize, layout, header);
        const bool wktBit = (read_field(header, header_field::global_encoding) & (1u << 4)) != 0;
        if (records.empty() && !wktBit) return {};
        return cache.declared(records, wktBit, identify);
    } catch (const Error &e) {
        crs::FileCrs unread;
        unread.problem = "its CRS records cannot be read: " + e.reason();
        return unread;
    }
}

bool needs_declared_crs(const CrsChoice &options) { return options.to && !options.from && !options.set; }

namespace {

// The header box of the input carried through `map`: a grid over the box,
// mapped; the points the map cannot take left out. Nothing when none maps.
std::optional<Box> mapped_box(const PointMap &map, const Box &box) {
    constexpr int steps = 8;
    constexpr int n = (steps + 1) * (steps + 1) * 2;
    double x[n], y[n], z[n];
    int k = 0;
    for (int i = 0; i <= steps; ++i)
        for (int j = 0; j <= steps; ++j)
            for (int h = 0; h < 2; ++h) {
                x[k] = box.min[0] + (box.max[0] - box.min[0]) * i / steps;
                y[k] = box.min[1] + (box.max[1] - box.min[1]) * j / steps;
                z[k] = h == 0 ? box.min[2] : box.max[2];
                ++k;
            }
    map.map(x, y, z, n);
    Box out{{INFINITY, INFINITY, INFINITY}, {-INFINITY, -INFINITY, -INFINITY}};
    bool any = false;
    const double *values[3] = {x, y, z};
    for (int i = 0; i < n; ++i) {
        if (!std::isfinite(x[i]) || !std::isfinite(y[i]) || !std::isfinite(z[i])) continue;
        any = true;
        for (int axis = 0; axis < 3; ++axis) {
            out.min[axis] = std::min(out.min[axis], values[axis][i]);
            out.max[axis] = std::max(out.max[axis], values[axis][i]);
        }
    }
    if (!any) return std::nullopt;
    return out;
}

// Offsets for the mapped box: an offset chosen for each axis's range; the
// input's where none can be (a later scan of the records chooses then).
void choose_offsets(const PointMap &map, const Box &box, const Quantisation &input, Quantisation &output) {
    std::copy(input.offset, input.offset + 3, output.offset);
    const std::optional<Box> mapped = mapped_box(map, box);
    if (!mapped) return;
    for (int axis = 0; axis < 3; ++axis) {
        // Heights the map leaves alone at the same scale keep their offset,
        // so their stored values stay as they were.
        if (axis == 2 && !map.changes_heights() && output.scale[2] == input.scale[2]) continue;
        // (+ 0.0: an offset of -0 is written as 0)
        if (const auto offset = choose_offset(mapped->min[axis], mapped->max[axis], output.scale[axis]))
            output.offset[axis] = *offset + 0.0;
    }
}

// The motion's steps from `first` up to `last` as one affine map; nothing when they do nothing.
std::optional<motion::Affine> affine_between(const Motion &motion, std::size_t first, std::size_t last) {
    Motion part;
    for (std::size_t i = first; i < last && i < motion.steps.size(); ++i) part.steps.push_back(motion.steps[i]);
    if (part.steps.empty() || is_identity(part)) return std::nullopt;
    return affine_of(part);
}

// Refuses an output grid that loses the cloud: scale factors kept across
// a change between angles and lengths, or steps on the ground more than
// twice the input's unless the user gave the numbers (then the notice
// says how far the rounding moves points).
void check_output_grid(const CrsChoice &options, const crs::GridUnits &from, const crs::GridUnits &to,
                       const Quantisation &input, const Quantisation &output, double latitude, CrsOutcome &outcome) {
    if (options.keepScales && from.angular != to.angular)
        throw refused(std::string("--scale-factors=keep would store ") + (to.angular ? "angles" : "lengths") +
                      " in steps made for " + (from.angular ? "angles" : "lengths") +
                      ": leave it out, or give the scale factors as numbers");
    const std::array<double, 3> before =
        crs::ground_steps({input.scale[0], input.scale[1], input.scale[2]}, from, latitude);
    const std::array<double, 3> after =
        crs::ground_steps({output.scale[0], output.scale[1], output.scale[2]}, to, latitude);
    static const char names[3] = {'X', 'Y', 'Z'};
    double largest = 0;
    for (int axis = 0; axis < 3; ++axis) {
        if (!(after[axis] > 2 * before[axis] * (1 + 1e-9))) continue;
        if (!options.scales)
            throw refused(format_text("the output's scale factor %.17g would store %c in steps of %.3g m on the "
                                      "ground, coarser than the input's %.3g m: give --scale-factors=SX,SY,SZ to "
                                      "accept that",
                                      output.scale[axis], names[axis], after[axis], before[axis]));
        largest = std::max(largest, after[axis] / 2);
    }
    if (largest > 0)
        outcome.gridNote = format_text("the scale factors given round points by up to %.3g m on the ground", largest);
}

}  // namespace

const crs::HeightPlan &CrsCache::heights(const crs::CrsDefinition &source, const crs::CrsDefinition &target,
                                          const crs::HeightOptions &options) {
    std::string key = source.projjson + '\n' + target.projjson +
                      format_text("\n%d %d %d %.17g\n", options.keep ? 1 : 0, options.sourceEllipsoidal ? 1 : 0,
                                  static_cast<int>(options.statedUnit), options.statedUnitToSi);
    if (options.sourceVertical) key += options.sourceVertical->projjson;
    const std::lock_guard<std::mutex> lock(mutex_);
    const PlannedHeights &planned = find_or_make(heights_, std::move(key), [&] {
        PlannedHeights p;
        try {
            crs::ProjContext ctx;
            p.plan = crs::plan_heights(ctx, source, target, options);
        } catch (const Error &e) {
            p.refusal = e.reason();
        }
        return p;
    });
    if (!planned.plan) throw refused(planned.refusal);
    return *planned.plan;
}

Reprojection plan_reprojection(const CrsChoice &options, CrsCache &cache, const crs::FileCrs &fileCrs,
                              const Motion &motion, std::uint64_t recordCount, std::size_t waveVectorOffset,
                              const Quantisation &input, const Box &box, CrsOutcome &outcome) {
    const crs::CrsDefinition *source = options.from ? &*options.from : nullptr;
    if (source == nullptr) {
        if (!fileCrs.problem.empty()) throw refused(fileCrs.problem + "; give its CRS with --from-crs");
        if (!fileCrs.crs) throw refused("it declares no CRS to reproject from: give it with --from-crs");
        source = &*fileCrs.crs;
    }
    crs::HeightOptions heightOptions;
    heightOptions.keep = options.keepHeights;
    heightOptions.sourceVertical = options.fromVertical;
    heightOptions.sourceEllipsoidal = options.fromEllipsoidal;
    if (!options.from) {
        heightOptions.statedUnit = fileCrs.statedHeightUnit;
        heightOptions.statedUnitToSi = fileCrs.statedHeightUnitToSi;
    }

    // The steps in the order written: the motion's steps before each
    // --to-crs in the CRS the points are in then, each change of CRS from
    // that CRS to the one it names.
    std::vector<ChainPointMap::Stage> stages;
    crs::CrsDefinition current = *source;
    std::optional<double> latitude;
    double sourceZToSi = 0, targetZToSi = 0;
    std::size_t done = 0;
    std::shared_ptr<const CrsPointMap> last;
    for (std::size_t k = 0; k < options.toSteps.size(); ++k) {
        const CrsStep &step = options.toSteps[k];
        if (auto affine = affine_between(motion, done, step.position)) stages.push_back({affine, nullptr, 1});
        done = step.position;

        crs::HeightOptions forStep = heightOptions;
        if (k > 0) forStep = crs::HeightOptions{options.keepHeights, std::nullopt, false, crs::AxisUnit::none, 0};
        const crs::HeightPlan &heights = cache.heights(current, *step.crs, forStep);

        crs::TransformOptions transform;
        transform.epoch = options.epoch;
        transform.allowBallpark = options.allowBallpark;
        transform.operation = options.operation;
        if (recordCount > 0) {
            std::optional<Box> here = box;
            if (!stages.empty()) here = mapped_box(ChainPointMap(stages), box);
            if (here) transform.area = cache.area(heights.source, *here);
            if (k == 0 && transform.area)
                latitude = (transform.area->south + transform.area->north) / 2;
        }
        last = cache.transform(heights.source, heights.target, transform);
        stages.push_back({std::nullopt, last, heights.zFactor});

        if (k == 0) sourceZToSi = crs::height_unit_to_si(heights.source, heightOptions);
        ReprojectionStep said;
        said.from = crs::crs_label(current);
        said.to = crs::crs_label(*step.crs);
        said.operation = last->transform().operation_name();
        said.accuracy = last->transform().accuracy_m();
        said.ballpark = last->transform().ballpark();
        said.heights = heights.heights;
        said.heightNote = heights.note;
        said.position = step.position;
        outcome.steps.push_back(std::move(said));
        current = heights.target;
        // Heights relabelled keep their old unit's steps.
        targetZToSi = options.keepHeights ? sourceZToSi : crs::height_unit_to_si(heights.target, {});
    }
    if (auto affine = affine_between(motion, done, motion.steps.size())) stages.push_back({affine, nullptr, 1});
    const auto chain = std::make_shared<const ChainPointMap>(std::move(stages));

    Quantisation output = input;
    std::array<double, 3> scales{input.scale[0], input.scale[1], input.scale[2]};
    const crs::GridUnits from = crs::grid_units(*source, sourceZToSi), to = crs::grid_units(*options.to, targetZToSi);
    if (options.scales) scales = *options.scales;
    else if (!options.keepScales) scales = crs::propose_scale(scales, from, to, latitude.value_or(0));
    for (int axis = 0; axis < 3; ++axis) {
        output.scale[axis] = scales[axis];
        outcome.scalesChanged |= scales[axis] != input.scale[axis];
    }
    check_output_grid(options, from, to, input, output, latitude.value_or(0), outcome);
    choose_offsets(*chain, box, input, output);
    return {CompiledMotion::of_point_map(chain, input, output, waveVectorOffset), last};
}

CrsPlan plan_crs(const CrsChoice &options, CrsCache &cache, const crs::FileCrs &fileCrs, const Motion &motion,
                 const LasLayout &layout, const Quantisation &input, const Box &box, unsigned outputMinor,
                 CrsOutcome &outcome) {
    CrsPlan plan;
    if (options.set) {
        plan.edit = cache.records_for(*options.set, outputMinor, options.epoch);
        outcome.written = options.set;
        return plan;
    }
    if (!options.to) return plan;
    Reprojection reprojection = plan_reprojection(options, cache, fileCrs, motion, layout.recordCount,
                                                  layout.format->waveVectorOffset, input, box, outcome);
    const std::shared_ptr<const CrsPointMap> last = std::move(reprojection.lastStep);
    plan.motion = std::move(reprojection.motion);
    plan.edit = cache.records_for(*options.to, outputMinor, last->transform().epoch());
    outcome.written = options.to;
    outcome.operation = last->transform().operation_name();
    outcome.accuracy = last->transform().accuracy_m();
    outcome.ballpark = last->transform().ballpark();
    return plan;
}

}  // namespace tessvane::job
