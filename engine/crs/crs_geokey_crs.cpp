#include "crs/crs_geokey_crs.h"
#include "crs/proj_library.h"

#include <proj_experimental.h>

#include <cmath>

namespace tessvane::crs {

namespace {

constexpr double radiansPerDegree = M_PI / 180.0;

PjPtr from_database(ProjContext &ctx, const char *what, int code, PJ_CATEGORY category) {
    PjPtr pj(proj().create_from_database(ctx, "EPSG", std::to_string(code).c_str(), category, 0, nullptr));
    ctx.take_message();
    if (!pj) throw CrsError(std::string(what) + " EPSG:" + std::to_string(code) + " is not in PROJ's database");
    return pj;
}

PjPtr made(ProjContext &ctx, PJ *pj, const std::string &what) {
    PjPtr owned(pj);
    const std::string message = ctx.take_message();
    if (!owned) throw CrsError("PROJ cannot make " + what + (message.empty() ? "" : " (PROJ: " + message + ")"));
    return owned;
}

struct Ellipsoid {
    std::string name;
    double semiMajor = 0, inverseFlattening = 0;
};

Ellipsoid ellipsoid_of(ProjContext &ctx, const PJ *ellipsoid) {
    Ellipsoid out;
    out.name = pj_name(ellipsoid);
    double b = 0;
    int computed = 0;
    proj().ellipsoid_get_parameters(ctx, ellipsoid, &out.semiMajor, &b, &computed, &out.inverseFlattening);
    return out;
}

bool same_ellipsoid(const Ellipsoid &a, const Ellipsoid &b) {
    const auto minor = [](const Ellipsoid &e) {
        return e.inverseFlattening == 0 ? e.semiMajor : e.semiMajor - e.semiMajor / e.inverseFlattening;
    };
    return std::fabs(a.semiMajor - b.semiMajor) <= 1e-4 && std::fabs(minor(a) - minor(b)) <= 1e-4;
}

PjPtr geographic_crs(ProjContext &ctx, const GeoKeyGeographic &g) {
    if (g.crsCode) {
        PjPtr crs = from_database(ctx, "the geographic CRS (GeographicTypeGeoKey)", *g.crsCode, PJ_CATEGORY_CRS);
        const PJ_TYPE type = proj().get_type(crs.get());
        if (type != PJ_TYPE_GEOGRAPHIC_2D_CRS && type != PJ_TYPE_GEOGRAPHIC_3D_CRS)
            throw CrsError("GeographicTypeGeoKey names EPSG:" + std::to_string(*g.crsCode) + ", which is no geographic CRS");
        return crs;
    }
    PjPtr cs = made(ctx, proj().create_ellipsoidal_2D_cs(ctx, PJ_ELLPS2D_LATITUDE_LONGITUDE, "degree", radiansPerDegree),
                    "an ellipsoidal coordinate system");
    std::optional<Ellipsoid> stated;
    if (g.ellipsoidCode) {
        PjPtr ellipsoid = from_database(ctx, "the ellipsoid (GeogEllipsoidGeoKey)", *g.ellipsoidCode, PJ_CATEGORY_ELLIPSOID);
        stated = ellipsoid_of(ctx, ellipsoid.get());
    } else if (g.semiMajor > 0) {
        stated = Ellipsoid{"unnamed", g.semiMajor, g.inverseFlattening};
    }
    if (g.datumCode) {
        PjPtr datum = from_database(ctx, "the datum (GeogGeodeticDatumGeoKey)", *g.datumCode, PJ_CATEGORY_DATUM);
        PjPtr ellipsoid(proj().get_ellipsoid(ctx, datum.get()));
        ctx.take_message();
        if (stated && ellipsoid && !same_ellipsoid(*stated, ellipsoid_of(ctx, ellipsoid.get())))
            throw CrsError("the keys' ellipsoid differs from that of their datum EPSG:" + std::to_string(*g.datumCode) +
                           " (\"" + pj_name(datum.get()) + "\")");
        const std::string name = g.name.empty() ? pj_name(datum.get()) : g.name;
        return made(ctx, proj().create_geographic_crs_from_datum(ctx, name.c_str(), datum.get(), cs.get()),
                    "a geographic CRS on the datum EPSG:" + std::to_string(*g.datumCode));
    }
    if (!stated) throw CrsError("the keys give no ellipsoid for their geographic CRS");
    std::string meridianName = "Greenwich";
    double meridian = g.primeMeridianLongitude;
    if (g.primeMeridianCode) {
        PjPtr pm = from_database(ctx, "the prime meridian (GeogPrimeMeridianGeoKey)", *g.primeMeridianCode,
                                 PJ_CATEGORY_PRIME_MERIDIAN);
        double longitude = 0, factor = 0;
        proj().prime_meridian_get_parameters(ctx, pm.get(), &longitude, &factor, nullptr);
        meridianName = pj_name(pm.get());
        meridian = longitude * factor / radiansPerDegree;
    } else if (meridian != 0) {
        meridianName = "unnamed";
    }
    const std::string datumName = "Unknown based on " + stated->name + " ellipsoid";
    const std::string name = g.name.empty() ? "unnamed" : g.name;
    return made(ctx,
                proj().create_geographic_crs(ctx, name.c_str(), datumName.c_str(), stated->name.c_str(), stated->semiMajor,
                                           stated->inverseFlattening, meridianName.c_str(), meridian, "degree",
                                           radiansPerDegree, cs.get()),
                "the geographic CRS of the keys");
}

PjPtr conversion(ProjContext &ctx, const GeoKeyProjection &p, const GeoKeyUnit &unit) {
    if (p.conversionCode) {
        PjPtr op = from_database(ctx, "the projection (ProjectionGeoKey)", *p.conversionCode,
                                 PJ_CATEGORY_COORDINATE_OPERATION);
        if (proj().get_type(op.get()) != PJ_TYPE_CONVERSION)
            throw CrsError("ProjectionGeoKey names EPSG:" + std::to_string(*p.conversionCode) + ", which is no map projection");
        return op;
    }
    const char *degree = "degree";
    const char *length = unit.name.c_str();
    PJ *made_conversion = nullptr;
    switch (p.method) {
    case GeoKeyMethod::transverseMercator:
        made_conversion = proj().create_conversion_transverse_mercator(ctx, p.latitudeOfOrigin, p.longitudeOfOrigin, p.scale,
                                                                     p.falseEasting, p.falseNorthing, degree,
                                                                     radiansPerDegree, length, unit.size);
        break;
    case GeoKeyMethod::lambertConic1sp:
        made_conversion = proj().create_conversion_lambert_conic_conformal_1sp(
            ctx, p.latitudeOfOrigin, p.longitudeOfOrigin, p.scale, p.falseEasting, p.falseNorthing, degree,
            radiansPerDegree, length, unit.size);
        break;
    case GeoKeyMethod::lambertConic2sp:
        made_conversion = proj().create_conversion_lambert_conic_conformal_2sp(
            ctx, p.latitudeOfOrigin, p.longitudeOfOrigin, p.standardParallel1, p.standardParallel2, p.falseEasting,
            p.falseNorthing, degree, radiansPerDegree, length, unit.size);
        break;
    case GeoKeyMethod::albersEqualArea:
        made_conversion = proj().create_conversion_albers_equal_area(
            ctx, p.latitudeOfOrigin, p.longitudeOfOrigin, p.standardParallel1, p.standardParallel2, p.falseEasting,
            p.falseNorthing, degree, radiansPerDegree, length, unit.size);
        break;
    case GeoKeyMethod::polarStereographic:
        made_conversion =
            p.polarVariantB
                ? proj().create_conversion_polar_stereographic_variant_b(ctx, p.latitudeOfOrigin, p.longitudeOfOrigin,
                                                                       p.falseEasting, p.falseNorthing, degree,
                                                                       radiansPerDegree, length, unit.size)
                : proj().create_conversion_polar_stereographic_variant_a(ctx, p.latitudeOfOrigin, p.longitudeOfOrigin,
                                                                       p.scale, p.falseEasting, p.falseNorthing, degree,
                                                                       radiansPerDegree, length, unit.size);
        break;
    }
    return made(ctx, made_conversion, std::string("the ") + method_name(p.method) + " projection of the keys");
}

// The linear unit with its size: those the keys size themselves, others from the database.
GeoKeyUnit sized(ProjContext &ctx, GeoKeyUnit unit) {
    if (unit.size > 0) return unit;
    const char *name = nullptr, *category = nullptr;
    double factor = 0;
    const bool found = proj().uom_get_info_from_database(ctx, "EPSG", std::to_string(unit.code).c_str(), &name, &factor,
                                                       &category) != 0;
    ctx.take_message();
    if (!found || category == nullptr || std::string(category) != "linear" || !(factor > 0))
        throw CrsError("ProjLinearUnitsGeoKey names the unit EPSG:" + std::to_string(unit.code) +
                       ", which is no linear unit PROJ's database knows");
    unit.name = name;
    unit.size = factor;
    return unit;
}

// The one EPSG CRS PROJ finds equivalent to `crs`, 0 when none or several.
// Made from keys, the CRS has no EPSG names, so proj_identify rates its
// matches below 100 even where they are the same CRS: equivalence decides.
int equivalent_epsg(ProjContext &ctx, const PJ *crs) {
    int *confidence = nullptr;
    PjListPtr matches(proj().identify(ctx, crs, "EPSG", nullptr, &confidence));
    int found = 0;
    const int count = matches ? proj().list_get_count(matches.get()) : 0;
    for (int i = 0; i < count && found >= 0; ++i) {
        if (confidence[i] < 70) continue;
        PjPtr match(proj().list_get(ctx, matches.get(), i));
        if (!proj().is_equivalent_to_with_ctx(ctx, crs, match.get(), PJ_COMP_EQUIVALENT)) continue;
        const int code = pj_epsg_code(match.get());
        found = found == 0 || found == code ? code : -1;
    }
    proj().int_list_destroy(confidence);
    ctx.take_message();
    return found > 0 ? found : 0;
}

CrsDefinition defined(ProjContext &ctx, const PJ *crs) {
    if (const int code = equivalent_epsg(ctx, crs)) return crs_from_epsg(ctx, code);
    const char *json = proj().as_projjson(ctx, crs, nullptr);
    if (json == nullptr) throw CrsError("PROJ cannot write the CRS of the GeoTIFF keys as PROJJSON");
    return crs_from_text(ctx, json, "the CRS of the GeoTIFF keys");
}

}  // namespace

CrsDefinition crs_from_geokey_projection(ProjContext &ctx, const GeoKeyProjection &projection) {
    PjPtr geographic = geographic_crs(ctx, projection.geographic);
    const GeoKeyUnit unit = sized(ctx, projection.linearUnit);
    PjPtr operation = conversion(ctx, projection, unit);
    PjPtr cs = made(ctx, proj().create_cartesian_2D_cs(ctx, PJ_CART2D_EASTING_NORTHING, unit.name.c_str(), unit.size),
                    "a Cartesian coordinate system in " + unit.name);
    const std::string name = !projection.name.empty() ? projection.name
                             : projection.conversionCode ? pj_name(operation.get())
                                                         : std::string(method_name(projection.method)) + " on " +
                                                               pj_name(geographic.get());
    PjPtr crs = made(ctx, proj().create_projected_crs(ctx, name.c_str(), geographic.get(), operation.get(), cs.get()),
                     "the projected CRS of the keys");
    return defined(ctx, crs.get());
}

CrsDefinition crs_from_geokey_geographic(ProjContext &ctx, const GeoKeyGeographic &geographic) {
    PjPtr crs = geographic_crs(ctx, geographic);
    return defined(ctx, crs.get());
}

}  // namespace tessvane::crs
