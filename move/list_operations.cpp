#include "move/list_operations.h"

#include "pass/compressed_pass.h"
#include "crs/crs_operations.h"
#include "format/error.h"
#include "format/format_text.h"
#include "move/job_names.h"
#include "format/las_format.h"
#include "base/platform.h"
#include "job/crs_plan.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tessvane::move {

namespace {

// The CRS an input declares and the box its header gives, read as a move
// reads them.
struct InputCrs {
    crs::FileCrs declared;
    Box box{};
    bool hasPoints = false;
};

InputCrs read_input(CrsCache &cache, const std::string &path) {
    tessvane::platform::File input = tessvane::platform::File::open_for_reading(path);
    if (!input.is_open()) throw refused(format_text("cannot open it: %s", std::strerror(errno)));
    std::uint64_t size = 0;
    if (!input.regular_file_size(size)) throw refused("it is not a regular file that can be read");
    std::uint8_t header[header_image_size] = {};
    const long long got =
        input.read_up_to_at(header, static_cast<std::size_t>(std::min<std::uint64_t>(header_image_size, size)), 0);
    if (got < 0) throw failed(format_text("reading its header failed: %s", std::strerror(errno)));
    const bool compressed = static_cast<std::size_t>(got) >= header_size_las10 &&
                            (header[header_field::point_data_format.offset] & compressed_format_bits) != 0;
    const LasLayout layout = compressed ? read_compressed_layout(input, size)
                                        : require_layout(header, static_cast<std::size_t>(got), size);
    InputCrs read;
    read.declared = read_crs_of(cache, input, size, layout, header, true);
    read.box = box_of(header);
    read.hasPoints = layout.recordCount > 0;
    return read;
}

}  // namespace

std::optional<std::string> check_listing(Options &options) {
    if (options.crs.toText.empty()) return "--list-operations lists the operations for --to-crs: give --to-crs";
    if (options.inputs.empty() && options.crs.fromText.empty())
        return "--list-operations needs the source CRS: give an INPUT to read it from, or --from-crs";
    if (options.crs.toSteps.size() > 1)
        return "--list-operations lists the operations of one --to-crs: give one at a time";
    return options.crs.finish(options.motion, options.keepOffsets);
}

int list_operations(const Options &options) {
    const std::string input = options.inputs.empty() ? std::string() : options.inputs.front();
    try {
        CrsCache cache;
        std::optional<crs::CrsDefinition> source = options.crs.from;
        std::optional<crs::LonLatBox> area;
        std::optional<InputCrs> read;
        crs::HeightOptions heightOptions;
        heightOptions.keep = options.crs.keepHeights;
        heightOptions.sourceVertical = options.crs.fromVertical;
        heightOptions.sourceEllipsoidal = options.crs.fromEllipsoidal;
        if (!input.empty()) {
            read = read_input(cache, input);
            if (!source) {
                if (!read->declared.problem.empty()) throw refused(read->declared.problem + "; give its CRS with --from-crs");
                if (!read->declared.crs) throw refused("it declares no CRS: give it with --from-crs");
                source = read->declared.crs;
                heightOptions.statedUnit = read->declared.statedHeightUnit;
                heightOptions.statedUnitToSi = read->declared.statedHeightUnitToSi;
            }
        }
        // The pair a move transforms between, with or without heights.
        const crs::HeightPlan &pair = cache.heights(*source, *options.crs.to, heightOptions);
        // The area a move of this file ranks the operations for.
        if (read && read->hasPoints) area = cache.area(pair.source, read->box);
        const std::vector<crs::OperationCandidate> candidates = crs::list_operations(pair.source, pair.target, area);
        const std::string between = "from " + crs::crs_label(pair.source) + " to " + crs::crs_label(pair.target);
        if (candidates.empty()) throw refused("PROJ knows no operation " + between + (area ? " for its area" : ""));
        if (!options.quiet) {
            std::string heading = "tessvane-move: operations PROJ has " + between;
            if (area)
                heading += format_text(", longitudes %g to %g, latitudes %g to %g", area->west, area->east, area->south,
                                       area->north);
            std::fprintf(stderr, "%s (best first; choose one with --operation=N):\n", heading.c_str());
        }
        std::fputs(crs::format_operations(candidates).c_str(), stdout);
        return 0;
    } catch (const Error &e) {
        if (input.empty()) std::fprintf(stderr, "tessvane-move: %s\n", e.reason().c_str());
        else std::fprintf(stderr, "tessvane-move: %s: %s\n", input.c_str(), e.reason().c_str());
        return 1;
    }
}

}  // namespace tessvane::move
