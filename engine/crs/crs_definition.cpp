#include "crs/crs_definition.h"
#include "crs/proj_library.h"

#include "crs/crs_wkt_epoch.h"
#include "base/number_text.h"


#include <proj_experimental.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

namespace tessvane::crs {

const char *unit_name(AxisUnit unit) {
    switch (unit) {
    case AxisUnit::none: return "none";
    case AxisUnit::metre: return "metre";
    case AxisUnit::usSurveyFoot: return "US survey foot";
    case AxisUnit::internationalFoot: return "foot";
    case AxisUnit::degree: return "degree";
    case AxisUnit::other: return "other";
    }
    return "other";
}

namespace {

bool is_crs_type(PJ_TYPE type) {
    switch (type) {
    case PJ_TYPE_CRS:
    case PJ_TYPE_GEODETIC_CRS:
    case PJ_TYPE_GEOCENTRIC_CRS:
    case PJ_TYPE_GEOGRAPHIC_CRS:
    case PJ_TYPE_GEOGRAPHIC_2D_CRS:
    case PJ_TYPE_GEOGRAPHIC_3D_CRS:
    case PJ_TYPE_VERTICAL_CRS:
    case PJ_TYPE_PROJECTED_CRS:
    case PJ_TYPE_COMPOUND_CRS:
    case PJ_TYPE_TEMPORAL_CRS:
    case PJ_TYPE_ENGINEERING_CRS:
    case PJ_TYPE_BOUND_CRS:
    case PJ_TYPE_OTHER_CRS:
        return true;
    default:
        return false;
    }
}

// A WKT1 TOWGS84 clause (or a vertical grid) makes PROJ wrap the CRS in a
// bound CRS; what the CRS is, is its base.
PjPtr unbound(ProjContext &ctx, PjPtr pj) {
    if (pj && proj().get_type(pj.get()) == PJ_TYPE_BOUND_CRS) return PjPtr(proj().get_source_crs(ctx, pj.get()));
    return pj;
}

// The EPSG code of a CRS: its own identifier, or the one EPSG CRS PROJ
// finds fully equivalent to it (WKT from files often has no identifiers,
// or ESRI names for the same CRS).
int epsg_of(ProjContext &ctx, const PJ *crs) {
    if (int code = pj_epsg_code(crs)) return code;
    int *confidence = nullptr;
    PjListPtr matches(proj().identify(ctx, crs, "EPSG", nullptr, &confidence));
    int found = 0;
    if (matches) {
        const int count = proj().list_get_count(matches.get());
        for (int i = 0; i < count; ++i) {
            if (confidence[i] < 100) continue;
            PjPtr match(proj().list_get(ctx, matches.get(), i));
            const int code = pj_epsg_code(match.get());
            if (found != 0 && code != found) {  // two candidates: name neither
                found = 0;
                break;
            }
            found = code;
        }
    }
    proj().int_list_destroy(confidence);
    ctx.take_message();
    return found;
}

AxisUnit classify_unit(const char *authority, const char *code, double toSi) {
    if (authority != nullptr && code != nullptr && std::strcmp(authority, "EPSG") == 0) {
        const std::uint64_t c = whole_number(code).value_or(0);
        if (c == 9001) return AxisUnit::metre;
        if (c == 9002) return AxisUnit::internationalFoot;
        if (c == 9003) return AxisUnit::usSurveyFoot;
        if (c == 9102 || c == 9122) return AxisUnit::degree;
    }
    const auto near = [toSi](double v) { return std::fabs(toSi - v) <= 1e-12 * v; };
    if (near(1.0)) return AxisUnit::metre;
    if (near(0.3048)) return AxisUnit::internationalFoot;
    if (near(1200.0 / 3937.0)) return AxisUnit::usSurveyFoot;
    if (near(M_PI / 180.0)) return AxisUnit::degree;
    return AxisUnit::other;
}

// The unit of one axis of a CRS's coordinate system; none when it has no such axis.
AxisUnit axis_unit(ProjContext &ctx, const PJ *crs, int axis, double &toSi) {
    PjPtr cs(proj().crs_get_coordinate_system(ctx, crs));
    if (!cs || axis >= proj().cs_get_axis_count(ctx, cs.get())) return AxisUnit::none;
    double factor = 0;
    const char *authority = nullptr, *code = nullptr;
    if (!proj().cs_get_axis_info(ctx, cs.get(), axis, nullptr, nullptr, nullptr, &factor, nullptr, &authority, &code))
        return AxisUnit::none;
    toSi = factor;
    return classify_unit(authority, code, factor);
}

bool is_dynamic(ProjContext &ctx, const PJ *crs) {
    PjPtr datum(proj().crs_get_datum_forced(ctx, crs));
    const bool dynamic = datum && proj().dynamic_datum_get_frame_reference_epoch(ctx, datum.get()) >= 0;
    ctx.take_message();
    return dynamic;
}

// A CRS written without identifiers (WKT1 in GDAL's or ESRI's words) gets
// datum names PROJ does not match against its database, so between it and
// an EPSG CRS on the very same datum PROJ offers only a ballpark. When its
// geodetic CRS is, by PROJ's identification, exactly an EPSG one, that EPSG
// geodetic CRS is put in its place: the same numbers, a datum PROJ knows.
PjPtr from_database(ProjContext &ctx, int code) {
    PjPtr pj(proj().create_from_database(ctx, "EPSG", std::to_string(code).c_str(), PJ_CATEGORY_CRS, 0, nullptr));
    ctx.take_message();
    return pj;
}

PjPtr with_known_datum(ProjContext &ctx, PjPtr crs) {
    const PJ_TYPE type = proj().get_type(crs.get());
    if (type == PJ_TYPE_BOUND_CRS || type == PJ_TYPE_COMPOUND_CRS || pj_epsg_code(crs.get()) != 0) return crs;
    // Fully equivalent to one EPSG CRS: that CRS, as the database has it.
    if (const int code = epsg_of(ctx, crs.get()))
        if (PjPtr known = from_database(ctx, code)) return known;
    if (type != PJ_TYPE_PROJECTED_CRS) return crs;
    PjPtr geodetic(proj().crs_get_geodetic_crs(ctx, crs.get()));
    if (!geodetic || pj_epsg_code(geodetic.get()) != 0) return crs;
    const int code = epsg_of(ctx, geodetic.get());
    if (code == 0) return crs;
    PjPtr known = from_database(ctx, code);
    PjPtr altered(known ? proj().crs_alter_geodetic_crs(ctx, crs.get(), known.get()) : nullptr);
    ctx.take_message();
    return altered ? std::move(altered) : std::move(crs);
}

CrsDefinition describe(ProjContext &ctx, PjPtr crs, std::optional<double> epoch) {
    CrsDefinition out;
    // WKT1 writers add TOWGS84[0,0,0,0,0,0,0] to NAD83-like CRSs by habit;
    // kept, it would make PROJ take that null shift to WGS 84 over the
    // EPSG database's own transformations. A bound CRS whose base is an
    // EPSG CRS is read as that CRS; without an EPSG base, the clause is the
    // only datum information there is and stays.
    if (proj().get_type(crs.get()) == PJ_TYPE_BOUND_CRS) {
        PjPtr base = unbound(ctx, PjPtr(proj().clone(ctx, crs.get())));
        if (base) base = with_known_datum(ctx, std::move(base));
        if (base && epsg_of(ctx, base.get()) != 0) crs = std::move(base);
    } else {
        crs = with_known_datum(ctx, std::move(crs));
    }
    const char *json = proj().as_projjson(ctx, crs.get(), nullptr);
    if (json == nullptr) throw CrsError("PROJ cannot write the CRS \"" + pj_name(crs.get()) + "\" as PROJJSON");
    out.projjson = json;
    out.epoch = epoch;
    PjPtr base = unbound(ctx, PjPtr(proj().clone(ctx, crs.get())));
    out.name = pj_name(base.get());
    out.epsg = epsg_of(ctx, base.get());

    PjPtr horizontal, vertical;
    const PJ_TYPE type = proj().get_type(base.get());
    if (type == PJ_TYPE_COMPOUND_CRS) {
        horizontal = unbound(ctx, PjPtr(proj().crs_get_sub_crs(ctx, base.get(), 0)));
        vertical = unbound(ctx, PjPtr(proj().crs_get_sub_crs(ctx, base.get(), 1)));
    } else if (type == PJ_TYPE_VERTICAL_CRS) {
        vertical = std::move(base);
    } else {
        horizontal = std::move(base);
    }
    if (horizontal) {
        out.horizontalName = pj_name(horizontal.get());
        out.horizontalEpsg = horizontal.get() == nullptr ? 0 : epsg_of(ctx, horizontal.get());
        if (type != PJ_TYPE_COMPOUND_CRS) out.horizontalEpsg = out.epsg;
        const PJ_TYPE h = proj().get_type(horizontal.get());
        out.geographic = h == PJ_TYPE_GEOGRAPHIC_2D_CRS || h == PJ_TYPE_GEOGRAPHIC_3D_CRS;
        out.horizontalUnit = axis_unit(ctx, horizontal.get(), 0, out.horizontalUnitToSi);
        out.dynamic = is_dynamic(ctx, horizontal.get());
        out.geocentric = h == PJ_TYPE_GEOCENTRIC_CRS;
        // A 3D geographic or projected CRS carries its heights itself; a
        // geocentric one its third axis, whose unit is that of Z.
        out.verticalUnit = axis_unit(ctx, horizontal.get(), 2, out.verticalUnitToSi);
    }
    if (vertical) {
        out.verticalName = pj_name(vertical.get());
        out.verticalEpsg = type == PJ_TYPE_VERTICAL_CRS ? out.epsg : epsg_of(ctx, vertical.get());
        out.verticalUnit = axis_unit(ctx, vertical.get(), 0, out.verticalUnitToSi);
    }
    return out;
}

std::string proj_says(ProjContext &ctx) {
    std::string message = ctx.take_message();
    if (message.empty()) {
        const int err = proj().context_errno(ctx);
        if (err != 0) message = proj().context_errno_string(ctx, err);
    }
    return message.empty() ? "" : " (PROJ: " + message + ")";
}

}  // namespace

CrsDefinition crs_from_text(ProjContext &ctx, const std::string &text, const std::string &what) {
    if (text.empty()) throw CrsError(what + " is empty");
    // PROJ 9.1 reads no COORDINATEMETADATA: the epoch is taken off here and
    // the CRS inside is read alone. A REMARK carrying the epoch (the form
    // LAS readers accept) is read the same way.
    WktWithEpoch split = split_wkt_epoch(text);
    proj().errno_reset(nullptr);
    PjPtr pj(proj().create(ctx, split.crs.c_str()));
    if (!pj) throw CrsError(what + " is not a CRS PROJ can read" + proj_says(ctx));
    if (!is_crs_type(proj().get_type(pj.get()))) throw CrsError(what + " describes \"" + pj_name(pj.get()) + "\", not a CRS");
    return describe(ctx, std::move(pj), split.epoch);
}

CrsDefinition crs_from_user(std::string_view text) {
    ProjContext ctx;
    std::string given(text);
    std::string what = "the CRS \"" + given + "\"";
    if (!given.empty() && given.front() == '@') {
        const std::string path = given.substr(1);
        std::ifstream in(path, std::ios::binary);
        if (!in) throw CrsError("cannot read the CRS file " + path + ": " + std::strerror(errno));
        std::ostringstream all;
        all << in.rdbuf();
        given = all.str();
        what = "the CRS in " + path;
    }
    // Leading and trailing white space (a newline at the end of a file) is no part of it.
    const auto first = given.find_first_not_of(" \t\r\n");
    const auto last = given.find_last_not_of(" \t\r\n");
    given = first == std::string::npos ? "" : given.substr(first, last - first + 1);
    if (given.empty()) throw CrsError(what + " is empty: give EPSG:n, a WKT or PROJJSON text, or @FILE");
    // PROJ reads a bare number as the name of some CRS that happens to hold
    // it; the writer almost surely meant the EPSG code.
    if (given.find_first_not_of("0123456789") == std::string::npos)
        throw CrsError(what + " is a bare number: write EPSG:" + given);
    try {
        return crs_from_text(ctx, given, what);
    } catch (const CrsError &e) {
        throw CrsError(std::string(e.what()) + "; give EPSG:n, a WKT or PROJJSON text, or @FILE");
    }
}

CrsDefinition crs_from_epsg(ProjContext &ctx, int code) {
    PjPtr pj(proj().create_from_database(ctx, "EPSG", std::to_string(code).c_str(), PJ_CATEGORY_CRS, 0, nullptr));
    if (!pj) throw CrsError("EPSG:" + std::to_string(code) + " is no CRS PROJ's database knows" + proj_says(ctx));
    return describe(ctx, std::move(pj), std::nullopt);
}

CrsDefinition crs_compound(ProjContext &ctx, const CrsDefinition &horizontal, const CrsDefinition &vertical) {
    PjPtr h = crs_object(ctx, horizontal), v = crs_object(ctx, vertical);
    const std::string name = horizontal.name + " + " + vertical.name;
    PjPtr compound(proj().create_compound_crs(ctx, name.c_str(), h.get(), v.get()));
    if (!compound) throw CrsError("PROJ cannot make the compound CRS " + name + proj_says(ctx));
    CrsDefinition out = describe(ctx, std::move(compound), horizontal.epoch);
    // A compound of two EPSG CRSs matches an EPSG compound CRS only at times; the parts keep their codes.
    out.horizontalEpsg = horizontal.epsg;
    out.verticalEpsg = vertical.epsg;
    return out;
}

CrsDefinition crs_horizontal(ProjContext &ctx, const CrsDefinition &crs) {
    if (crs.geocentric || crs.horizontalName.empty())
        throw CrsError("the CRS \"" + crs.name + "\" has no horizontal part of its own");
    PjPtr pj = unbound(ctx, crs_object(ctx, crs));
    if (proj().get_type(pj.get()) == PJ_TYPE_COMPOUND_CRS) pj = unbound(ctx, PjPtr(proj().crs_get_sub_crs(ctx, pj.get(), 0)));
    PjPtr cs(proj().crs_get_coordinate_system(ctx, pj.get()));
    if (cs && proj().cs_get_axis_count(ctx, cs.get()) == 2) return describe(ctx, std::move(pj), crs.epoch);
    PjPtr flat(proj().crs_demote_to_2D(ctx, nullptr, pj.get()));
    if (!flat) throw CrsError("PROJ cannot take the horizontal part of \"" + crs.name + "\"" + proj_says(ctx));
    // The 2D CRS of a 3D EPSG CRS is often an EPSG CRS of its own (4979 and 4326).
    return describe(ctx, std::move(flat), crs.epoch);
}

CrsDefinition crs_promoted_to_3d(ProjContext &ctx, const CrsDefinition &crs) {
    if (crs.has_vertical()) return crs;
    PjPtr pj = unbound(ctx, crs_object(ctx, crs));
    PjPtr deep(proj().crs_promote_to_3D(ctx, nullptr, pj.get()));
    if (!deep) throw CrsError("PROJ cannot give \"" + crs.name + "\" an ellipsoidal height" + proj_says(ctx));
    return describe(ctx, std::move(deep), crs.epoch);
}

std::string crs_label(const CrsDefinition &crs) {
    return crs.epsg != 0 ? "EPSG:" + std::to_string(crs.epsg) + " (" + crs.name + ")" : "\"" + crs.name + "\"";
}

PjPtr crs_object(ProjContext &ctx, const CrsDefinition &crs) {
    PjPtr pj(proj().create(ctx, crs.projjson.c_str()));
    if (!pj) throw CrsError("PROJ cannot read back the CRS \"" + crs.name + "\"" + proj_says(ctx));
    return pj;
}

bool crs_equivalent(ProjContext &ctx, const CrsDefinition &a, const CrsDefinition &b) {
    if (a.epsg != 0 && a.epsg == b.epsg) return true;
    PjPtr pa = unbound(ctx, crs_object(ctx, a)), pb = unbound(ctx, crs_object(ctx, b));
    return proj().is_equivalent_to_with_ctx(ctx, pa.get(), pb.get(), PJ_COMP_EQUIVALENT_EXCEPT_AXIS_ORDER_GEOGCRS) != 0;
}

std::string crs_wkt(ProjContext &ctx, const CrsDefinition &crs, WktForm form) {
    PjPtr pj = crs_object(ctx, crs);
    const char *options[] = {"MULTILINE=NO", nullptr};
    const char *wkt = proj().as_wkt(ctx, pj.get(), form == WktForm::wkt1 ? PJ_WKT1_GDAL : PJ_WKT2_2019, options);
    if (wkt == nullptr)
        throw CrsError("PROJ cannot write the CRS \"" + crs.name + "\" as " + (form == WktForm::wkt1 ? "WKT1" : "WKT2") +
                       proj_says(ctx));
    return wkt;
}

}  // namespace tessvane::crs
