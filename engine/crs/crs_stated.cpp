#include "crs/crs_stated.h"

#include "crs/crs_geokey_params.h"
#include "crs/crs_official.h"
#include "base/number_text.h"

#include <algorithm>
#include <cctype>

namespace tessvane::crs {

namespace {

std::string upper(std::string_view text) {
    std::string out(text);
    for (char &c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool starts_word(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0 || c == '_'; }
bool in_word(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }
bool is_identifier(const std::string &keyword) {
    const std::string k = upper(keyword);
    return k == "ID" || k == "AUTHORITY";
}

// Reads the outline of a WKT text in one pass, recursing no deeper than
// wkt_max_depth objects.
class OutlineReader {
public:
    explicit OutlineReader(std::string_view text) : text_(text) {}

    std::optional<WktObject> read(std::string &problem) {
        WktObject top;
        skip_space();
        bool read = object(top, 1);
        if (read) {
            skip_space();
            if (at_ < text_.size()) read = fail("text follows the outermost object");
        }
        if (!read) {
            problem = problem_;
            return std::nullopt;
        }
        return top;
    }

private:
    bool fail(const std::string &why) {
        if (problem_.empty()) problem_ = why + " (at character " + std::to_string(at_ + 1) + ")";
        return false;
    }
    void skip_space() {
        while (at_ < text_.size() && is_space(text_[at_])) ++at_;
    }
    bool more() const { return at_ < text_.size(); }

    std::string word() {
        const std::size_t start = at_;
        while (more() && in_word(text_[at_])) ++at_;
        return std::string(text_.substr(start, at_ - start));
    }

    // A quoted text; a doubled quote stands for one quote.
    bool quoted(std::string &out) {
        ++at_;
        while (true) {
            if (!more()) return fail("a quoted text has no closing quote");
            const char c = text_[at_++];
            if (c == '"') {
                if (more() && text_[at_] == '"') {
                    out += '"';
                    ++at_;
                    continue;
                }
                return true;
            }
            out += c;
        }
    }

    // A number or other unquoted value.
    bool bare(std::string &out) {
        const std::size_t start = at_;
        while (more() && !is_space(text_[at_]) && text_[at_] != ',' && text_[at_] != '[' && text_[at_] != ']' &&
               text_[at_] != '(' && text_[at_] != ')' && text_[at_] != '"')
            ++at_;
        if (at_ == start) return fail("an element is missing");
        out.assign(text_.substr(start, at_ - start));
        return true;
    }

    bool object(WktObject &o, std::size_t depth) {
        if (depth > wkt_max_depth)
            return fail("objects are nested more than " + std::to_string(wkt_max_depth) + " deep");
        if (++objects_ > wkt_max_objects)
            return fail("more than " + std::to_string(wkt_max_objects) + " objects");
        if (!more() || !starts_word(text_[at_])) return fail("a keyword is missing");
        o.keyword = word();
        skip_space();
        if (!more() || (text_[at_] != '[' && text_[at_] != '(')) return fail("no bracket follows " + o.keyword);
        const char close = text_[at_] == '[' ? ']' : ')';
        ++at_;
        // The identifier counts when it is the last element: a trailing run
        // of identifiers gives the first EPSG one among them, else the first.
        bool trailingIds = false;
        std::vector<std::string> values;  // the object's first two elements, when they are values
        for (std::size_t element = 0;; ++element) {
            skip_space();
            if (!more()) return fail("the text ends inside " + o.keyword);
            const char c = text_[at_];
            bool isId = false;
            if (c == '"') {
                std::string text;
                if (!quoted(text)) return false;
                if (element == 0) o.name = text;
                if (element < 2) values.push_back(std::move(text));
            } else if (starts_word(c)) {
                const std::size_t start = at_;
                const std::string keyword = word();
                skip_space();
                if (more() && (text_[at_] == '[' || text_[at_] == '(')) {
                    at_ = start;
                    WktObject inner;
                    if (!object(inner, depth + 1)) return false;
                    if (is_identifier(inner.keyword)) {
                        isId = true;
                        const bool epsgHeld = trailingIds && upper(o.authority) == "EPSG";
                        if (!trailingIds || (!epsgHeld && upper(inner.authority) == "EPSG")) {
                            o.authority = inner.authority;
                            o.code = inner.code;
                        }
                    } else {
                        o.objects.push_back(std::move(inner));
                    }
                } else if (element < 2) {
                    values.push_back(keyword);
                }
            } else {
                std::string value;
                if (!bare(value)) return false;
                if (element < 2) values.push_back(std::move(value));
            }
            if (!isId && trailingIds) {
                o.authority.clear();
                o.code.clear();
            }
            trailingIds = isId;
            skip_space();
            if (!more()) return fail("the text ends inside " + o.keyword);
            if (text_[at_] == ',') {
                ++at_;
                continue;
            }
            if (text_[at_] == close) {
                ++at_;
                break;
            }
            return fail("neither a comma nor the closing bracket of " + o.keyword + " follows an element");
        }
        if (is_identifier(o.keyword)) {
            // The identifier's own authority and code.
            if (values.size() == 2) {
                o.authority = values[0];
                o.code = values[1];
            }
        }
        return true;
    }

    std::string_view text_;
    std::size_t at_ = 0;
    std::size_t objects_ = 0;
    std::string problem_;
};

// An EPSG code as an identifier gives it: digits, in range.
int epsg_code(const WktObject &o) {
    if (upper(o.authority) != "EPSG" || o.code.size() > 9) return 0;
    return static_cast<int>(whole_number(o.code).value_or(0));
}

bool one_of(const std::string &keyword, std::initializer_list<const char *> words) {
    const std::string k = upper(keyword);
    return std::any_of(words.begin(), words.end(), [&](const char *w) { return k == w; });
}

bool is_vertical(const WktObject &o) { return one_of(o.keyword, {"VERT_CS", "VERTCRS", "VERTICALCRS"}); }
bool is_compound(const WktObject &o) { return one_of(o.keyword, {"COMPD_CS", "COMPOUNDCRS"}); }
bool is_crs(const WktObject &o) {
    return is_vertical(o) || is_compound(o) ||
           one_of(o.keyword, {"PROJCS", "GEOGCS", "GEOCCS", "LOCAL_CS", "PROJCRS", "PROJECTEDCRS", "GEOGCRS",
                              "GEOGRAPHICCRS", "GEODCRS", "GEODETICCRS", "ENGCRS", "ENGINEERINGCRS", "BOUNDCRS",
                              "COORDINATEMETADATA", "DERIVEDPROJCRS"});
}

const WktObject *first_object(const WktObject &o, std::initializer_list<const char *> keywords = {}) {
    for (const WktObject &inner : o.objects)
        if (keywords.size() == 0 || one_of(inner.keyword, keywords)) return &inner;
    return nullptr;
}

// The CRS itself: the CRS of a coordinate metadata, the source of a bound CRS.
const WktObject *unwrapped(const WktObject *o) {
    for (int i = 0; o != nullptr && i < 2; ++i) {
        if (one_of(o->keyword, {"COORDINATEMETADATA"})) o = first_object(*o);
        else if (one_of(o->keyword, {"BOUNDCRS"})) {
            const WktObject *source = first_object(*o, {"SOURCECRS"});
            o = source != nullptr ? first_object(*source) : nullptr;
        }
    }
    return o;
}

StatedPart part_of(const WktObject &o) { return {o.name, epsg_code(o)}; }

}  // namespace

std::optional<WktObject> read_wkt_outline(std::string_view text, std::string &problem) {
    return OutlineReader(text).read(problem);
}

std::optional<StatedCrs> wkt_stated_crs(std::string_view text, std::string &problem) {
    const std::optional<WktObject> top = read_wkt_outline(text, problem);
    if (!top) return std::nullopt;
    if (!is_crs(*top)) {
        problem = "it is no CRS (its outermost object is " + top->keyword + ")";
        return std::nullopt;
    }
    const WktObject *crs = unwrapped(&*top);
    if (crs == nullptr || !is_crs(*crs)) {
        problem = "its " + top->keyword + " holds no CRS";
        return std::nullopt;
    }
    StatedCrs out;
    out.name = crs->name;
    out.epsg = epsg_code(*crs);
    if (is_compound(*crs)) {
        std::vector<const WktObject *> parts;
        for (const WktObject &inner : crs->objects)
            if (const WktObject *part = unwrapped(&inner); part != nullptr && is_crs(*part)) parts.push_back(part);
        if (parts.size() >= 1) out.horizontal = part_of(*parts[0]);
        if (parts.size() >= 2) out.vertical = part_of(*parts[1]);
    } else if (is_vertical(*crs)) {
        out.vertical = part_of(*crs);
    } else {
        out.horizontal = part_of(*crs);
    }
    return out;
}

std::optional<StatedCrs> geokeys_stated_crs(const GeoKeyDirectory &directory, std::string &problem) {
    const GeoKeyCodes codes = geokey_codes(directory);
    const auto damage = [&] { return directory.problem.empty() ? "" : " (" + directory.problem + ")"; };
    StatedCrs out;
    // Keys that spell the horizontal CRS out in parameters: a CRS without
    // a code, when the parameters can be read.
    bool byParameters = false;
    if (!codes.projected && geokeys_define_projection(directory)) {
        const GeoKeyProjectionRead read = geokey_projection(directory);
        if (!read.problem.empty()) {
            problem = "ProjectedCSTypeGeoKey is user-defined (32767) and the projected CRS the keys define by "
                      "parameters cannot be read: " + read.problem + damage();
            return std::nullopt;
        }
        byParameters = true;
    } else if (!codes.projected && codes.modelType != 1 &&
               directory.short_value(geokey::geographicType) == geokey::userDefined) {
        const GeoKeyGeographicRead read = geokey_geographic(directory);
        if (!read.problem.empty()) {
            problem = "GeographicTypeGeoKey is user-defined (32767) and the geographic CRS the keys define by "
                      "parameters cannot be read: " + read.problem + damage();
            return std::nullopt;
        }
        byParameters = true;
    }
    if (byParameters) {
        out.horizontal = StatedPart{};
        if (const GeoKey *vertical = directory.find(geokey::verticalCsType)) {
            if (!vertical->shortValue) {
                problem = "VerticalCSTypeGeoKey cannot be read: " + vertical->problem;
                return std::nullopt;
            }
            if (*vertical->shortValue == geokey::userDefined) {
                problem = "VerticalCSTypeGeoKey is user-defined (32767): the GeoTIFF keys name no EPSG code";
                return std::nullopt;
            }
        }
    } else if (!codes.problem.empty()) {
        problem = codes.problem;
        return std::nullopt;
    } else if (codes.projected || codes.geographic) {
        out.horizontal = StatedPart{{}, codes.projected ? *codes.projected : *codes.geographic};
    }
    if (codes.vertical) out.vertical = StatedPart{{}, *codes.vertical};
    if (out.horizontal && !out.vertical) out.epsg = out.horizontal->epsg;
    if (!out.horizontal && out.vertical) out.epsg = out.vertical->epsg;
    return out;
}

namespace {

// Two statements of a CRS disagree when both give the code of the same
// part and the codes differ; without codes only PROJ could tell.
bool codes_differ(const StatedCrs &a, const StatedCrs &b) {
    const auto differ = [](const std::optional<StatedPart> &x, const std::optional<StatedPart> &y) {
        return x && y && x->epsg != 0 && y->epsg != 0 && x->epsg != y->epsg;
    };
    return differ(a.horizontal, b.horizontal) || differ(a.vertical, b.vertical);
}

std::string described(const StatedCrs &crs) {
    std::string text = crs.name.empty() ? std::string() : "\"" + crs.name + "\"";
    std::string codes;
    if (crs.epsg != 0) codes = "EPSG:" + std::to_string(crs.epsg);
    else {
        if (crs.horizontal && crs.horizontal->epsg != 0) codes = "EPSG:" + std::to_string(crs.horizontal->epsg);
        if (crs.vertical && crs.vertical->epsg != 0)
            codes += (codes.empty() ? "EPSG:" : "+") + std::to_string(crs.vertical->epsg);
    }
    if (text.empty()) return codes.empty() ? "a CRS without an EPSG code" : codes;
    return codes.empty() ? text : text + " (" + codes + ")";
}

}  // namespace

StatedFileCrs state_file_crs(const std::vector<VlrRecord> &records, bool wktBit) {
    StatedFileCrs out;
    const CrsRecords found = gather_crs_records(records);
    out.notes = found.problems;
    const bool hasWkt = found.wkt && !found.wkt->empty();
    const bool hasKeys = found.geokeys.has_value();
    out.hasCrsRecords = hasWkt || hasKeys;
    if (hasWkt) out.recordText = *found.wkt;

    RecordReadings<StatedCrs> readings{wktBit, hasWkt, hasKeys, {}, {}, {}, {}};
    if (hasWkt) {
        readings.fromWkt = wkt_stated_crs(*found.wkt, readings.wktError);
        if (!readings.fromWkt) readings.wktError = "the OGC WKT record cannot be read as WKT: " + readings.wktError;
    }
    if (hasKeys) readings.fromKeys = geokeys_stated_crs(*found.geokeys, readings.keyError);

    choose_official(readings, out, codes_differ, [](const StatedCrs &c) { return described(c); });
    return out;
}

}  // namespace tessvane::crs
