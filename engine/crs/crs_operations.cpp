#include "crs/crs_operations.h"
#include "crs/proj_library.h"

#include "format/format_text.h"
#include "base/number_text.h"


#include <cctype>
#include <memory>

namespace tessvane::crs {

namespace {

struct FactoryDeleter {
    PJ_CONTEXT *ctx;
    void operator()(PJ_OPERATION_FACTORY_CONTEXT *factory) const { proj().operation_factory_context_destroy(factory); }
};

// "EPSG" of "INVERSE(EPSG)", "DERIVED_FROM(EPSG)" and of both nested.
std::string plain_authority(std::string authority) {
    for (;;) {
        const std::size_t open = authority.find('(');
        if (open == std::string::npos || authority.empty() || authority.back() != ')') return authority;
        authority = authority.substr(open + 1, authority.size() - open - 2);
    }
}

void add_ids(const PJ *pj, std::vector<std::string> &ids) {
    for (int i = 0;; ++i) {
        const char *authority = proj().get_id_auth_name(pj, i);
        const char *code = proj().get_id_code(pj, i);
        if (authority == nullptr || code == nullptr) return;
        std::string id = plain_authority(authority) + ":" + code;
        bool known = false;
        for (const std::string &k : ids) known |= k == id;
        if (!known) ids.push_back(std::move(id));
    }
}

std::string accuracy_text(double accuracy) {
    return accuracy >= 0 ? format_text("accuracy %g m", accuracy) : "accuracy unknown";
}

bool all_digits(const std::string &text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

bool OperationCandidate::grids_installed() const {
    for (const OperationGrid &grid : grids)
        if (!grid.installed) return false;
    return true;
}

PjListPtr ranked_operations(ProjContext &ctx, const PJ *source, const PJ *target, const std::optional<LonLatBox> &area) {
    std::unique_ptr<PJ_OPERATION_FACTORY_CONTEXT, FactoryDeleter> factory(
        proj().create_operation_factory_context(ctx, nullptr), FactoryDeleter{ctx});
    if (!factory) throw CrsError("PROJ cannot rank transformations: " + ctx.take_message());
    // Rank as if every grid were installed: the best operation is the best
    // one whether or not its grid is here, and a missing grid is reported,
    // not stepped around.
    proj().operation_factory_context_set_grid_availability_use(ctx, factory.get(), PROJ_GRID_AVAILABILITY_IGNORED);
    proj().operation_factory_context_set_allow_ballpark_transformations(ctx, factory.get(), 1);
    proj().operation_factory_context_set_spatial_criterion(ctx, factory.get(), PROJ_SPATIAL_CRITERION_PARTIAL_INTERSECTION);
    if (area)
        proj().operation_factory_context_set_area_of_interest(ctx, factory.get(), area->west, area->south, area->east,
                                                            area->north);
    PjListPtr ops(proj().create_operations(ctx, source, target, factory.get()));
    if (ops && proj().list_get_count(ops.get()) == 0) ops.reset();
    return ops;
}

OperationCandidate describe_operation(ProjContext &ctx, const PJ *operation, std::size_t index) {
    OperationCandidate c;
    c.index = index;
    c.name = pj_name(operation);
    c.accuracy = proj().coordoperation_get_accuracy(ctx, operation);
    if (c.accuracy < 0) c.accuracy = -1;
    c.ballpark = proj().coordoperation_has_ballpark_transformation(ctx, operation) != 0;
    const int grids = proj().coordoperation_get_grid_used_count(ctx, operation);
    for (int i = 0; i < grids; ++i) {
        const char *shortName = nullptr, *fullName = nullptr, *package = nullptr, *url = nullptr;
        int direct = 0, open = 0, available = 0;
        if (proj().coordoperation_get_grid_used(ctx, operation, i, &shortName, &fullName, &package, &url, &direct, &open,
                                              &available))
            c.grids.push_back({shortName ? shortName : "", available != 0});
    }
    if (proj().get_type(operation) == PJ_TYPE_CONCATENATED_OPERATION) {
        const int steps = proj().concatoperation_get_step_count(ctx, operation);
        for (int i = 0; i < steps; ++i) {
            PjPtr step(proj().concatoperation_get_step(ctx, operation, i));
            if (step && proj().get_type(step.get()) != PJ_TYPE_CONVERSION) add_ids(step.get(), c.ids);
        }
    } else {
        add_ids(operation, c.ids);
    }
    ctx.take_message();
    return c;
}

std::vector<OperationCandidate> list_operations(const CrsDefinition &source, const CrsDefinition &target,
                                                const std::optional<LonLatBox> &area) {
    ProjContext ctx;
    PjPtr src = crs_object(ctx, source), dst = crs_object(ctx, target);
    std::vector<OperationCandidate> candidates;
    const PjListPtr ops = ranked_operations(ctx, src.get(), dst.get(), area);
    if (!ops) return candidates;
    const int count = proj().list_get_count(ops.get());
    for (int i = 0; i < count; ++i) {
        PjPtr op(proj().list_get(ctx, ops.get(), i));
        if (op) candidates.push_back(describe_operation(ctx, op.get(), static_cast<std::size_t>(i)));
    }
    return candidates;
}

std::string format_operation(const OperationCandidate &c) {
    std::string line = format_text("[%zu] ", c.index) + c.name;
    if (!c.ids.empty()) {
        line += "  ";
        for (std::size_t i = 0; i < c.ids.size(); ++i) line += (i ? " + " : "") + c.ids[i];
    }
    line += "  " + accuracy_text(c.accuracy);
    if (c.ballpark) line += "  ballpark";
    if (!c.grids.empty()) {
        line += "  grids: ";
        for (std::size_t i = 0; i < c.grids.size(); ++i)
            line += (i ? ", " : "") + c.grids[i].name + (c.grids[i].installed ? " (installed)" : " (not installed)");
    }
    return line;
}

std::string format_operations(const std::vector<OperationCandidate> &candidates) {
    std::string text;
    for (const OperationCandidate &c : candidates) text += format_operation(c) + "\n";
    return text;
}

OperationChoice operation_choice(const std::string &text) {
    OperationChoice choice;
    choice.text = text;
    if (all_digits(text)) {
        if (text.size() > 9) throw CrsError("no operation has the index " + text);
        choice.kind = OperationChoice::Kind::index;
        choice.index = static_cast<std::size_t>(*whole_number(text));
        return choice;
    }
    if (text.rfind("+proj=", 0) == 0 || text.rfind("proj=", 0) == 0) {
        choice.kind = OperationChoice::Kind::pipeline;
        choice.pipeline = text;
        return choice;
    }
    const std::size_t colon = text.find(':');
    if (colon != std::string::npos && colon > 0 && all_digits(text.substr(colon + 1))) {
        bool letters = true;
        for (std::size_t i = 0; i < colon; ++i)
            letters &= std::isalnum(static_cast<unsigned char>(text[i])) != 0 || text[i] == '_';
        if (letters) {
            choice.kind = OperationChoice::Kind::code;
            choice.authority = text.substr(0, colon);
            for (char &ch : choice.authority) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            choice.code = text.substr(colon + 1);
            return choice;
        }
    }
    throw CrsError("an operation is chosen by its index in PROJ's list (N), a transformation's code (EPSG:NNNN) or "
                   "a PROJ pipeline (+proj=pipeline ...), not '" + text + "'");
}

}  // namespace tessvane::crs
