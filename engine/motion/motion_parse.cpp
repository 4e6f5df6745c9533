#include "motion/motion_parse.h"

#include "motion/motion_error.h"
#include "base/number_text.h"

#include <optional>
#include <string>

namespace tessvane::motion {

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

std::string quoted(std::string_view s) {
    constexpr std::size_t shown = 40;
    std::string out = "\"";
    for (char c : s.substr(0, shown)) out += (c >= 0x20 && c < 0x7f) ? c : '?';
    if (s.size() > shown) out += "...";
    return out + "\"";
}

// Splits at commas, keeping empty fields and any blanks: on the command line
// a field is a number or an axis as it stands, blanks and all.
std::vector<std::string_view> split_commas(std::string_view s) {
    std::vector<std::string_view> fields;
    for (;;) {
        const std::size_t comma = s.find(',');
        fields.push_back(s.substr(0, comma));
        if (comma == std::string_view::npos) return fields;
        s.remove_prefix(comma + 1);
    }
}

std::array<Number, 3> three_numbers(std::string_view text, std::string_view what) {
    const auto fields = split_commas(text);
    if (fields.size() != 3)
        throw MotionParseError(std::string(what) + " needs 3 numbers X,Y,Z separated by commas; got " +
                               std::to_string(fields.size()) + " in " + quoted(text));
    return {parse_number(fields[0], what), parse_number(fields[1], what), parse_number(fields[2], what)};
}

}  // namespace

Number parse_number(std::string_view token, std::string_view what, int line) {
    if (token.empty()) throw MotionParseError(std::string(what) + ": a number is missing (empty field)", line);
    if (!decimal_shape(token))
        throw MotionParseError(std::string(what) + ": " + quoted(token) + " is not a number", line);
    const std::optional<double> value = decimal_number(token);
    if (!value) throw MotionParseError(std::string(what) + ": " + quoted(token) + " is too large for a double", line);
    return {*value, std::string(token)};
}

std::vector<Number> parse_matrix_text(std::string_view text) {
    std::vector<Number> numbers;
    for (std::string_view field : split_commas(text)) numbers.push_back(parse_number(field, "matrix"));
    if (numbers.size() != 16 && numbers.size() != 12)
        throw MotionParseError("matrix: 16 numbers (4x4, row by row) or 12 (the first three rows) are needed; got " +
                               std::to_string(numbers.size()));
    return numbers;
}

std::vector<Number> parse_matrix_file(std::string_view contents) {
    std::vector<Number> numbers;
    int line = 1;
    std::size_t i = 0;
    bool afterComma = false;  // a comma with no number since it
    while (i < contents.size()) {
        const char c = contents[i];
        if (c == '\n') {
            ++line;
            ++i;
        } else if (blank(c)) {
            ++i;
        } else if (c == ',') {
            if (afterComma || numbers.empty()) throw MotionParseError("matrix file: a number is missing before a comma", line);
            afterComma = true;
            ++i;
        } else {
            std::size_t end = i;
            while (end < contents.size() && !blank(contents[end]) && contents[end] != ',') ++end;
            numbers.push_back(parse_number(contents.substr(i, end - i), "matrix file", line));
            afterComma = false;
            i = end;
        }
    }
    if (afterComma) throw MotionParseError("matrix file: the numbers end with a comma", line);
    if (numbers.size() != 16 && numbers.size() != 12)
        throw MotionParseError("matrix file: 16 numbers (4x4, row by row) or 12 (the first three rows) are needed; "
                               "found " + std::to_string(numbers.size()));
    return numbers;
}

std::vector<double> values_of(const std::vector<Number> &numbers) {
    std::vector<double> values;
    values.reserve(numbers.size());
    for (const Number &n : numbers) values.push_back(n.value);
    return values;
}

std::array<Number, 7> parse_helmert_list(std::string_view text) {
    const auto fields = split_commas(text);
    if (fields.size() != 7)
        throw MotionParseError("Helmert: 7 numbers TX,TY,TZ,RX,RY,RZ,S are needed; got " +
                               std::to_string(fields.size()));
    static constexpr const char *names[7] = {"Helmert TX", "Helmert TY", "Helmert TZ", "Helmert RX",
                                             "Helmert RY", "Helmert RZ", "Helmert S"};
    std::array<Number, 7> list;
    for (int k = 0; k < 7; ++k) list[k] = parse_number(fields[k], names[k]);
    return list;
}

Helmert helmert_of(const std::array<Number, 7> &l, HelmertConvention convention) {
    Helmert h;
    h.tx = l[0].value;
    h.ty = l[1].value;
    h.tz = l[2].value;
    h.rx = l[3].value;
    h.ry = l[4].value;
    h.rz = l[5].value;
    h.ppm = l[6].value;
    h.convention = convention;
    return h;
}

std::vector<ParsedTurn> parse_axis_turns(std::string_view text) {
    std::vector<ParsedTurn> turns;
    for (std::string_view field : split_commas(text)) {
        const std::size_t colon = field.find(':');
        if (colon == std::string_view::npos)
            throw MotionParseError("rotation: " + quoted(field) + " is not AXIS:DEGREES (for example z:12.5)");
        const std::string_view axis = field.substr(0, colon);
        ParsedTurn parsed;
        if (axis == "x" || axis == "X")
            parsed.turn.axis = 0;
        else if (axis == "y" || axis == "Y")
            parsed.turn.axis = 1;
        else if (axis == "z" || axis == "Z")
            parsed.turn.axis = 2;
        else
            throw MotionParseError("rotation: unknown axis " + quoted(axis) + " (x, y or z)");
        parsed.degrees = parse_number(field.substr(colon + 1), "rotation angle");
        parsed.turn.degrees = parsed.degrees.value;
        turns.push_back(std::move(parsed));
    }
    return turns;
}

std::vector<AxisTurn> turns_of(const std::vector<ParsedTurn> &parsed) {
    std::vector<AxisTurn> turns;
    for (const ParsedTurn &p : parsed) turns.push_back(p.turn);
    return turns;
}

std::array<Number, 3> parse_pivot(std::string_view text) { return three_numbers(text, "pivot"); }

Point3 point_of(const std::array<Number, 3> &p) { return {p[0].value, p[1].value, p[2].value}; }

std::vector<ControlPoint> parse_control_points(std::string_view contents) {
    std::vector<ControlPoint> points;
    bool seenRow = false;  // a line that is neither blank nor a comment
    int line = 0;
    while (!contents.empty()) {
        ++line;
        const std::size_t newline = contents.find('\n');
        const std::string_view text = trim(contents.substr(0, newline));
        contents.remove_prefix(newline == std::string_view::npos ? contents.size() : newline + 1);
        if (text.empty() || text.front() == '#') continue;
        // Blanks around a field are the file's, not the number's.
        auto fields = split_commas(text);
        for (std::string_view &field : fields) field = trim(field);
        const bool first = !seenRow;
        seenRow = true;
        if (first && !fields[0].empty() && !decimal_shape(fields[0])) continue;  // a header
        if (fields.size() != 6 && fields.size() != 7)
            throw MotionParseError("control points: 6 numbers from_x,from_y,from_z,to_x,to_y,to_z and an optional "
                                   "name are needed; got " + std::to_string(fields.size()) + " fields",
                                   line);
        static constexpr const char *names[6] = {"control points from_x", "control points from_y",
                                                 "control points from_z", "control points to_x",
                                                 "control points to_y",   "control points to_z"};
        ControlPoint p;
        p.line = line;
        for (int k = 0; k < 6; ++k) {
            Number n = parse_number(fields[k], names[k], line);
            (k < 3 ? p.from[k] : p.to[k - 3]) = n.value;
            p.text[k] = std::move(n.text);
        }
        if (fields.size() == 7) p.name = std::string(fields[6]);
        points.push_back(std::move(p));
    }
    return points;
}

}  // namespace tessvane::motion
