#include "crs/crs_geokey_params.h"

#include <cmath>
#include <initializer_list>
#include <stdexcept>

namespace tessvane::crs {

const char *method_name(GeoKeyMethod method) {
    switch (method) {
    case GeoKeyMethod::transverseMercator: return "Transverse Mercator";
    case GeoKeyMethod::lambertConic2sp: return "Lambert Conic Conformal (2SP)";
    case GeoKeyMethod::lambertConic1sp: return "Lambert Conic Conformal (1SP)";
    case GeoKeyMethod::albersEqualArea: return "Albers Equal Area";
    case GeoKeyMethod::polarStereographic: return "Polar Stereographic";
    }
    return "unknown";
}

namespace {

// GeoKey ids of the parameters read here.
namespace key {
constexpr std::uint16_t geogCitation = 2049, geogDatum = 2050, geogPrimeMeridian = 2051, geogLinearUnits = 2052,
                        geogLinearUnitSize = 2053, geogAngularUnits = 2054, geogAngularUnitSize = 2055,
                        geogEllipsoid = 2056, geogSemiMajor = 2057, geogSemiMinor = 2058, geogInvFlattening = 2059,
                        geogPrimeMeridianLong = 2061;
constexpr std::uint16_t pcsCitation = 3073, projection = 3074, coordTrans = 3075, linearUnits = 3076,
                        linearUnitSize = 3077, stdParallel1 = 3078, stdParallel2 = 3079, natOriginLong = 3080,
                        natOriginLat = 3081, falseEasting = 3082, falseNorthing = 3083, falseOriginLong = 3084,
                        falseOriginLat = 3085, falseOriginEasting = 3086, falseOriginNorthing = 3087,
                        centerLong = 3088, centerLat = 3089, centerEasting = 3090, centerNorthing = 3091,
                        scaleAtNatOrigin = 3092, scaleAtCenter = 3093, straightVertPoleLong = 3095;
}  // namespace key

std::string key_name(std::uint16_t id) {
    switch (id) {
    case key::geogDatum: return "GeogGeodeticDatumGeoKey (2050)";
    case key::geogPrimeMeridian: return "GeogPrimeMeridianGeoKey (2051)";
    case key::geogLinearUnits: return "GeogLinearUnitsGeoKey (2052)";
    case key::geogLinearUnitSize: return "GeogLinearUnitSizeGeoKey (2053)";
    case key::geogAngularUnits: return "GeogAngularUnitsGeoKey (2054)";
    case key::geogAngularUnitSize: return "GeogAngularUnitSizeGeoKey (2055)";
    case key::geogEllipsoid: return "GeogEllipsoidGeoKey (2056)";
    case key::geogSemiMajor: return "GeogSemiMajorAxisGeoKey (2057)";
    case key::geogSemiMinor: return "GeogSemiMinorAxisGeoKey (2058)";
    case key::geogInvFlattening: return "GeogInvFlatteningGeoKey (2059)";
    case key::geogPrimeMeridianLong: return "GeogPrimeMeridianLongGeoKey (2061)";
    case key::projection: return "ProjectionGeoKey (3074)";
    case key::coordTrans: return "ProjCoordTransGeoKey (3075)";
    case key::linearUnits: return "ProjLinearUnitsGeoKey (3076)";
    case key::linearUnitSize: return "ProjLinearUnitSizeGeoKey (3077)";
    case key::stdParallel1: return "ProjStdParallel1GeoKey (3078)";
    case key::stdParallel2: return "ProjStdParallel2GeoKey (3079)";
    case key::natOriginLong: return "ProjNatOriginLongGeoKey (3080)";
    case key::natOriginLat: return "ProjNatOriginLatGeoKey (3081)";
    case key::falseEasting: return "ProjFalseEastingGeoKey (3082)";
    case key::falseNorthing: return "ProjFalseNorthingGeoKey (3083)";
    case key::falseOriginLong: return "ProjFalseOriginLongGeoKey (3084)";
    case key::falseOriginLat: return "ProjFalseOriginLatGeoKey (3085)";
    case key::falseOriginEasting: return "ProjFalseOriginEastingGeoKey (3086)";
    case key::falseOriginNorthing: return "ProjFalseOriginNorthingGeoKey (3087)";
    case key::centerLong: return "ProjCenterLongGeoKey (3088)";
    case key::centerLat: return "ProjCenterLatGeoKey (3089)";
    case key::centerEasting: return "ProjCenterEastingGeoKey (3090)";
    case key::centerNorthing: return "ProjCenterNorthingGeoKey (3091)";
    case key::scaleAtNatOrigin: return "ProjScaleAtNatOriginGeoKey (3092)";
    case key::scaleAtCenter: return "ProjScaleAtCenterGeoKey (3093)";
    case key::straightVertPoleLong: return "ProjStraightVertPoleLongGeoKey (3095)";
    default: return "GeoKey " + std::to_string(id);
    }
}

// What the reading below refuses with; caught at the two entry points.
struct Refusal : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A code key's short value; absent gives nullopt. 0 ("undefined") counts as absent.
std::optional<int> code_of(const GeoKeyDirectory &directory, std::uint16_t id) {
    const GeoKey *found = directory.find(id);
    if (found == nullptr) return std::nullopt;
    if (!found->shortValue) throw Refusal(key_name(id) + " holds no code: " + found->problem);
    if (*found->shortValue == 0) return std::nullopt;
    return *found->shortValue;
}

// A parameter key's number from the table of doubles; absent gives nullopt.
std::optional<double> number_of(const GeoKey &found) {
    if (!found.problem.empty()) throw Refusal(key_name(found.id) + " cannot be read: " + found.problem);
    if (found.doubles.empty()) throw Refusal(key_name(found.id) + " holds no number in the table of doubles");
    const double value = found.doubles.front();
    if (!std::isfinite(value)) throw Refusal(key_name(found.id) + " is not a finite number");
    return value;
}

std::optional<double> number_of(const GeoKeyDirectory &directory, std::uint16_t id) {
    const GeoKey *found = directory.find(id);
    if (found == nullptr) return std::nullopt;
    return number_of(*found);
}

// The first of the keys that is there: writers put a method's origin in
// the natural-origin, false-origin or centre keys interchangeably.
std::optional<double> first_of(const GeoKeyDirectory &directory, std::initializer_list<std::uint16_t> ids) {
    for (std::uint16_t id : ids)
        if (auto value = number_of(directory, id)) return value;
    return std::nullopt;
}

double required(const GeoKeyDirectory &directory, GeoKeyMethod method, std::initializer_list<std::uint16_t> ids) {
    if (auto value = first_of(directory, ids)) return *value;
    std::string names;
    for (std::uint16_t id : ids) names += (names.empty() ? "" : " or ") + key_name(id);
    throw Refusal(std::string(method_name(method)) + " needs " + names + ", which the keys lack");
}

GeoKeyUnit angular_unit(const GeoKeyDirectory &directory) {
    const std::optional<int> code = code_of(directory, key::geogAngularUnits);
    if (!code) return {9102, "degree", 1.0};
    switch (*code) {
    case 9101: return {9101, "radian", 180.0 / M_PI};
    case 9102: return {9102, "degree", 1.0};
    case 9103: return {9103, "arc-minute", 1.0 / 60.0};
    case 9104: return {9104, "arc-second", 1.0 / 3600.0};
    case 9105: return {9105, "grad", 0.9};
    case 9106: return {9106, "gon", 0.9};
    case 9122: return {9122, "degree", 1.0};
    case geokey::userDefined: {
        const std::optional<double> radians = number_of(directory, key::geogAngularUnitSize);
        if (!radians || !(*radians > 0) || !std::isfinite(*radians * 180.0 / M_PI))
            throw Refusal(key_name(key::geogAngularUnits) + " is user-defined but " + key_name(key::geogAngularUnitSize) +
                          " gives no positive size");
        return {0, "user-defined angle", *radians * 180.0 / M_PI};
    }
    default:
        throw Refusal(key_name(key::geogAngularUnits) + " names the unit " + std::to_string(*code) +
                      ", which is no angular unit read here");
    }
}

// A linear unit by code: the usual ones sized here, other EPSG codes left
// for the database (size 0), 32767 sized by its size key.
GeoKeyUnit linear_unit(const GeoKeyDirectory &directory, std::uint16_t unitKey, std::uint16_t sizeKey) {
    const std::optional<int> code = code_of(directory, unitKey);
    if (!code) return {9001, "metre", 1.0};
    switch (*code) {
    case 9001: return {9001, "metre", 1.0};
    case 9002: return {9002, "foot", 0.3048};
    case 9003: return {9003, "US survey foot", 1200.0 / 3937.0};
    case geokey::userDefined: {
        const std::optional<double> metres = number_of(directory, sizeKey);
        if (!metres || !(*metres > 0))
            throw Refusal(key_name(unitKey) + " is user-defined but " + key_name(sizeKey) + " gives no positive size");
        return {0, "user-defined length", *metres};
    }
    default:
        if (*code < 9000 || *code > 9299)
            throw Refusal(key_name(unitKey) + " names the unit " + std::to_string(*code) + ", which is no linear unit");
        return {*code, "", 0.0};
    }
}

std::string text_of(const GeoKeyDirectory &directory, std::uint16_t id) {
    const GeoKey *found = directory.find(id);
    return found == nullptr ? "" : found->text;
}

GeoKeyGeographic read_geographic(const GeoKeyDirectory &directory) {
    GeoKeyGeographic out;
    out.angularUnit = angular_unit(directory);
    out.name = text_of(directory, key::geogCitation);
    const std::optional<int> crs = code_of(directory, geokey::geographicType);
    if (crs && *crs != geokey::userDefined) {
        // An EPSG geographic CRS brings its datum along; datum keys beside it are not read.
        out.crsCode = crs;
        return out;
    }
    const std::optional<int> datum = code_of(directory, key::geogDatum);
    if (datum && *datum != geokey::userDefined) out.datumCode = datum;

    const std::optional<int> ellipsoid = code_of(directory, key::geogEllipsoid);
    if (ellipsoid && *ellipsoid != geokey::userDefined) {
        out.ellipsoidCode = ellipsoid;
    } else {
        // The axes are in the geographic linear unit, metres by default.
        const double unit = linear_unit(directory, key::geogLinearUnits, key::geogLinearUnitSize).size;
        const std::optional<double> a = number_of(directory, key::geogSemiMajor);
        const std::optional<double> b = number_of(directory, key::geogSemiMinor);
        const std::optional<double> rf = number_of(directory, key::geogInvFlattening);
        if (!a) {
            if (out.datumCode) return out;  // the datum brings its ellipsoid
            throw Refusal("the keys give no geographic CRS: no GeographicTypeGeoKey (2048) code, no " +
                          key_name(key::geogDatum) + " or " + key_name(key::geogEllipsoid) + " code, and no " +
                          key_name(key::geogSemiMajor));
        }
        if (unit == 0) throw Refusal(key_name(key::geogLinearUnits) + " names a unit of unknown size");
        if (!(*a > 0)) throw Refusal(key_name(key::geogSemiMajor) + " is not positive");
        out.semiMajor = *a * unit;
        if (b && !(*b > 0 && *b <= *a)) throw Refusal(key_name(key::geogSemiMinor) + " is not between 0 and the semi-major axis");
        if (rf && *rf != 0 && !(*rf > 1)) throw Refusal(key_name(key::geogInvFlattening) + " is not above 1");
        const double fromB = b ? (*b == *a ? 0.0 : *a / (*a - *b)) : 0.0;
        if (rf && b) {
            // Both given: they must say the same ellipsoid (within a tenth of a millimetre on the minor axis).
            const double minorFromRf = *rf == 0 ? *a : *a - *a / *rf;
            if (std::fabs(minorFromRf - *b) * unit > 1e-4)
                throw Refusal(key_name(key::geogSemiMinor) + " and " + key_name(key::geogInvFlattening) +
                              " describe different ellipsoids");
        }
        if (!rf && !b)
            throw Refusal("the ellipsoid needs " + key_name(key::geogSemiMinor) + " or " +
                          key_name(key::geogInvFlattening) + " beside " + key_name(key::geogSemiMajor));
        out.inverseFlattening = rf ? *rf : fromB;
        if (!std::isfinite(out.semiMajor) || !std::isfinite(out.inverseFlattening))
            throw Refusal("the ellipsoid the keys give is out of range");
    }

    const std::optional<int> meridian = code_of(directory, key::geogPrimeMeridian);
    if (meridian && *meridian != geokey::userDefined) out.primeMeridianCode = meridian;
    if (const std::optional<double> longitude = number_of(directory, key::geogPrimeMeridianLong))
        out.primeMeridianLongitude = *longitude * out.angularUnit.size;
    else if (meridian && *meridian == geokey::userDefined)
        throw Refusal(key_name(key::geogPrimeMeridian) + " is user-defined but " + key_name(key::geogPrimeMeridianLong) +
                      " is missing");
    if (!std::isfinite(out.primeMeridianLongitude) || std::fabs(out.primeMeridianLongitude) > 360.0)
        throw Refusal(key_name(key::geogPrimeMeridianLong) + " is out of range");
    return out;
}

GeoKeyProjection read_projection(const GeoKeyDirectory &directory) {
    GeoKeyProjection out;
    out.name = text_of(directory, key::pcsCitation);
    if (out.name.empty()) out.name = text_of(directory, geokey::citation);
    const std::optional<int> projection = code_of(directory, key::projection);
    const bool epsgConversion = projection && *projection != geokey::userDefined;
    const std::optional<int> method = code_of(directory, key::coordTrans);
    if (!epsgConversion && !method)
        throw Refusal("the keys carry neither a ProjectionGeoKey (3074) code nor a " + key_name(key::coordTrans) +
                      " method");
    out.geographic = read_geographic(directory);
    out.linearUnit = linear_unit(directory, geokey::projLinearUnits, key::linearUnitSize);
    if (epsgConversion) {
        // An EPSG conversion (UTM zone 17N is 16017): its parameters come from the database.
        out.conversionCode = projection;
        return out;
    }
    const auto degrees = [&](std::initializer_list<std::uint16_t> ids) {
        return required(directory, out.method, ids) * out.geographic.angularUnit.size;
    };
    const auto length = [&](std::initializer_list<std::uint16_t> ids) { return required(directory, out.method, ids); };
    const auto scale = [&](std::initializer_list<std::uint16_t> ids) {
        const double k = required(directory, out.method, ids);
        if (!(k > 0)) throw Refusal(std::string(method_name(out.method)) + " has a scale factor that is not positive");
        return k;
    };
    switch (*method) {
    case static_cast<int>(GeoKeyMethod::transverseMercator):
    case static_cast<int>(GeoKeyMethod::lambertConic1sp):
        out.method = static_cast<GeoKeyMethod>(*method);
        out.latitudeOfOrigin = degrees({key::natOriginLat, key::falseOriginLat, key::centerLat});
        out.longitudeOfOrigin = degrees({key::natOriginLong, key::falseOriginLong, key::centerLong});
        out.scale = scale({key::scaleAtNatOrigin, key::scaleAtCenter});
        out.falseEasting = length({key::falseEasting, key::falseOriginEasting, key::centerEasting});
        out.falseNorthing = length({key::falseNorthing, key::falseOriginNorthing, key::centerNorthing});
        break;
    case static_cast<int>(GeoKeyMethod::lambertConic2sp):
    case static_cast<int>(GeoKeyMethod::albersEqualArea):
        out.method = static_cast<GeoKeyMethod>(*method);
        out.standardParallel1 = degrees({key::stdParallel1});
        out.standardParallel2 = degrees({key::stdParallel2});
        out.latitudeOfOrigin = degrees({key::falseOriginLat, key::natOriginLat, key::centerLat});
        out.longitudeOfOrigin = degrees({key::falseOriginLong, key::natOriginLong, key::centerLong});
        out.falseEasting = length({key::falseOriginEasting, key::falseEasting, key::centerEasting});
        out.falseNorthing = length({key::falseOriginNorthing, key::falseNorthing, key::centerNorthing});
        break;
    case static_cast<int>(GeoKeyMethod::polarStereographic): {
        out.method = GeoKeyMethod::polarStereographic;
        out.longitudeOfOrigin = degrees({key::straightVertPoleLong, key::natOriginLong});
        out.latitudeOfOrigin = degrees({key::natOriginLat, key::stdParallel1});
        out.falseEasting = length({key::falseEasting, key::falseOriginEasting});
        out.falseNorthing = length({key::falseNorthing, key::falseOriginNorthing});
        if (std::fabs(out.latitudeOfOrigin) > 90.0)
            throw Refusal("Polar Stereographic has a latitude of origin beyond a pole");
        // At a pole the scale there defines the projection (variant A);
        // anywhere else the latitude is the standard parallel, of true scale (variant B).
        const std::optional<double> k = first_of(directory, {key::scaleAtNatOrigin, key::scaleAtCenter});
        if (std::fabs(std::fabs(out.latitudeOfOrigin) - 90.0) < 1e-12) {
            out.scale = scale({key::scaleAtNatOrigin, key::scaleAtCenter});
        } else {
            if (k && std::fabs(*k - 1.0) > 1e-12)
                throw Refusal("Polar Stereographic with a standard parallel of " + std::to_string(out.latitudeOfOrigin) +
                              " degrees has a scale of " + std::to_string(*k) + " at the origin, not 1: the keys disagree");
            out.polarVariantB = true;
        }
        break;
    }
    default:
        throw Refusal(key_name(key::coordTrans) + " names the method " + std::to_string(*method) +
                      ", which is not read (Transverse Mercator 1, Lambert Conic Conformal 2SP 8 and 1SP 9, "
                      "Albers Equal Area 11, Polar Stereographic 15 are)");
    }
    for (double value : {out.latitudeOfOrigin, out.longitudeOfOrigin, out.standardParallel1, out.standardParallel2,
                         out.scale, out.falseEasting, out.falseNorthing})
        if (!std::isfinite(value))
            throw Refusal(std::string(method_name(out.method)) + " has a parameter out of range in the keys' units");
    if (out.method == GeoKeyMethod::lambertConic2sp || out.method == GeoKeyMethod::albersEqualArea) {
        if (std::fabs(out.standardParallel1 + out.standardParallel2) < 1e-12)
            throw Refusal(std::string(method_name(out.method)) + " has standard parallels symmetric about the equator");
    }
    for (double latitude : {out.latitudeOfOrigin, out.standardParallel1, out.standardParallel2})
        if (std::fabs(latitude) > 90.0) throw Refusal(std::string(method_name(out.method)) + " has a latitude beyond a pole");
    return out;
}

}  // namespace

bool geokeys_define_projection(const GeoKeyDirectory &directory) {
    const std::optional<std::uint16_t> projected = directory.short_value(geokey::projectedCsType);
    if (projected) return *projected == geokey::userDefined;
    return directory.short_value(geokey::modelType) == 1 && directory.find(key::coordTrans) != nullptr;
}

GeoKeyProjectionRead geokey_projection(const GeoKeyDirectory &directory) {
    GeoKeyProjectionRead out;
    try {
        out.projection = read_projection(directory);
    } catch (const Refusal &refusal) {
        out.problem = refusal.what();
    }
    return out;
}

GeoKeyGeographicRead geokey_geographic(const GeoKeyDirectory &directory) {
    GeoKeyGeographicRead out;
    try {
        out.geographic = read_geographic(directory);
    } catch (const Refusal &refusal) {
        out.problem = refusal.what();
    }
    return out;
}

}  // namespace tessvane::crs
