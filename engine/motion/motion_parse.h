// The text forms of motions: a matrix on the command line or in a file, a
// Helmert list, turns about axes, a pivot, control points for a fit. Every
// refusal is a MotionParseError whose message says what is wrong and, for a
// file's contents, on which line. Numbers are read strictly, as
// number_text.h reads them: the whole token must be one finite decimal
// number (an optional sign, digits with at most one point, an optional
// exponent) with no blank before or after it; only in a file do blanks
// separate numbers. Each number keeps its text as written, for reports.
#pragma once

#include "motion/affine.h"
#include "motion/steps.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace tessvane::motion {

struct Number {
    double value = 0;
    std::string text;  // as written, without surrounding blanks
};

// One token, blanks and all, as a number, or MotionParseError naming `what`
// and `line`.
Number parse_number(std::string_view token, std::string_view what, int line = 0);

// --matrix text: numbers separated by commas.
std::vector<Number> parse_matrix_text(std::string_view text);
// A matrix file's contents: numbers separated by any blanks, line breaks or
// commas (as registration tools write them).
std::vector<Number> parse_matrix_file(std::string_view contents);

std::vector<double> values_of(const std::vector<Number> &numbers);

// "TX,TY,TZ,RX,RY,RZ,S": metres, arc-seconds, parts per million.
std::array<Number, 7> parse_helmert_list(std::string_view text);
Helmert helmert_of(const std::array<Number, 7> &list, HelmertConvention convention);

// "AXIS:DEGREES[,AXIS:DEGREES...]" with AXIS x, y or z (either case).
struct ParsedTurn {
    AxisTurn turn;
    Number degrees;
};
std::vector<ParsedTurn> parse_axis_turns(std::string_view text);
std::vector<AxisTurn> turns_of(const std::vector<ParsedTurn> &parsed);

// "X,Y,Z".
std::array<Number, 3> parse_pivot(std::string_view text);
Point3 point_of(const std::array<Number, 3> &p);

// Control points for a fit, one a line: from_x,from_y,from_z,to_x,to_y,to_z
// and an optional name. The first line that is not blank may be a header
// (its first field not a number); blank lines and lines starting with '#'
// are skipped; fields may have blanks around them.
struct ControlPoint {
    Point3 from{};
    Point3 to{};
    std::string name;
    int line = 0;
    std::array<std::string, 6> text;  // the six numbers as written
};
std::vector<ControlPoint> parse_control_points(std::string_view contents);

}  // namespace tessvane::motion
