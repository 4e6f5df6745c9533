// The text forms of motions: what they accept (with the numbers' text kept)
// and, as a table, what they refuse and how they say so.
#include "motion/motion_error.h"
#include "motion/motion_parse.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace tessvane::motion {
namespace {

TEST(MotionParse, AcceptsAndKeepsTheNumbersAsWritten) {
    const auto m = parse_matrix_text("1,0,0,5e2,0,1,0,-0.125,0,0,1,+3.10,0,0,0,1");
    ASSERT_EQ(m.size(), 16u);
    EXPECT_EQ(m[3].value, 500);
    EXPECT_EQ(m[3].text, "5e2");
    EXPECT_EQ(m[11].text, "+3.10");
    EXPECT_EQ(m[11].value, 3.1);
    const auto file = parse_matrix_file("1 0 0 0.5\n0 1 0 -2\r\n0,0,1,3\n\n0 0 0 1\n");
    EXPECT_EQ(from_matrix(values_of(file)).t, (std::array<double, 3>{0.5, -2, 3}));
    EXPECT_EQ(parse_matrix_file("1 0 0 0 0 1 0 0 0 0 1 7").size(), 12u);

    const auto h = helmert_of(parse_helmert_list("0,0,4.5,0,0,0.554,0.219"), HelmertConvention::position_vector);
    EXPECT_EQ(h.tz, 4.5);
    EXPECT_EQ(h.rz, 0.554);
    EXPECT_EQ(h.ppm, 0.219);

    const auto turns = parse_axis_turns("x:90,Z:-12.5");
    ASSERT_EQ(turns.size(), 2u);
    EXPECT_EQ(turns[1].turn.axis, 2);
    EXPECT_EQ(turns[1].turn.degrees, -12.5);
    EXPECT_EQ(turns[1].degrees.text, "-12.5");
    EXPECT_EQ(point_of(parse_pivot("512000.5,5400000,12")), (Point3{512000.5, 5400000, 12}));

    const auto points = parse_control_points("from_x,from_y,from_z,to_x,to_y,to_z,name\n"
                                             "\n"
                                             "1,2,3,4,5,6,A\r\n"
                                             "# surveyed again\n"
                                             " 7 , 8 , 9 , 10 , 11 , 12 \n");
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0].name, "A");
    EXPECT_EQ(points[0].line, 3);
    EXPECT_EQ(points[1].line, 5);
    EXPECT_EQ(points[1].to, (Point3{10, 11, 12}));
    EXPECT_EQ(points[1].text[0], "7");
    EXPECT_EQ(parse_control_points("1,2,3,4,5,6\n").size(), 1u);  // no header
}

struct Refusal {
    const char *what;
    std::function<void()> parse;
    int line;             // expected line, 0 for none
    const char *message;  // part of the message
};

TEST(MotionParse, RefusesWithAPreciseReason) {
    const Refusal refusals[] = {
        {"too few matrix numbers", [] { parse_matrix_text("1,0,0,0,0,1,0,0,0,0,1"); }, 0, "got 11"},
        {"empty matrix field", [] { parse_matrix_text("1,,0,0,0,1,0,0,0,0,1,0"); }, 0, "missing"},
        {"matrix word", [] { parse_matrix_text("1,0,0,0,0,1,0,0,0,0,1,x"); }, 0, "\"x\" is not a number"},
        {"matrix infinity", [] { parse_matrix_text("1,0,0,0,0,1,0,0,0,0,1,inf"); }, 0, "not a number"},
        {"matrix nan", [] { parse_matrix_text("nan,0,0,0,0,1,0,0,0,0,1,0"); }, 0, "not a number"},
        {"matrix hex", [] { parse_matrix_text("0x1,0,0,0,0,1,0,0,0,0,1,0"); }, 0, "not a number"},
        {"matrix overflow", [] { parse_matrix_text("1e999,0,0,0,0,1,0,0,0,0,1,0"); }, 0, "too large"},
        {"trailing junk", [] { parse_matrix_text("1.5m,0,0,0,0,1,0,0,0,0,1,0"); }, 0, "not a number"},
        // On the command line a blank is part of the field it stands in.
        {"blank after a comma", [] { parse_matrix_text("1,0,0,5e2, 0,1,0,0,0,0,1,0"); }, 0, "\" 0\" is not a number"},
        {"blank before a comma", [] { parse_helmert_list("0,0,4.5 ,0,0,0.554,0.219"); }, 0, "Helmert TZ"},
        {"blank at the end", [] { parse_pivot("1,2,3 "); }, 0, "\"3 \" is not a number"},
        {"blank before an axis", [] { parse_axis_turns("x:90, Z:-12.5"); }, 0, "unknown axis \" Z\""},
        {"blank before an angle", [] { parse_axis_turns("x: 90"); }, 0, "rotation angle"},
        {"Helmert hex", [] { parse_helmert_list("0x1p3,0,0,0,0,0,0"); }, 0, "Helmert TX"},
        {"file hex", [] { parse_matrix_file("1 0 0 0x1p3\n0 1 0 0\n0 0 1 0\n"); }, 1, "not a number"},
        {"file infinity", [] { parse_matrix_file("1 0 0 0\n0 1 0 inf\n0 0 1 0\n"); }, 2, "not a number"},
        {"file word", [] { parse_matrix_file("1 0 0 0\n0 1 0 0\n0 0 one 0\n0 0 0 1\n"); }, 3, "\"one\""},
        {"file count", [] { parse_matrix_file("1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0\n"); }, 0, "found 15"},
        {"file double comma", [] { parse_matrix_file("1,0,0,0\n0,1,,0\n"); }, 2, "missing"},
        {"Helmert count", [] { parse_helmert_list("0,0,4.5,0,0,0.554"); }, 0, "got 6"},
        {"Helmert scale word", [] { parse_helmert_list("0,0,0,0,0,0,ppm"); }, 0, "Helmert S"},
        {"unknown axis", [] { parse_axis_turns("x:10,w:5"); }, 0, "unknown axis \"w\""},
        {"turn without colon", [] { parse_axis_turns("z90"); }, 0, "AXIS:DEGREES"},
        {"turn angle", [] { parse_axis_turns("z:ninety"); }, 0, "rotation angle"},
        {"pivot count", [] { parse_pivot("1,2"); }, 0, "3 numbers"},
        {"pivot word", [] { parse_pivot("1,2,three"); }, 0, "\"three\""},
        {"control row short", [] { parse_control_points("x,y,z,X,Y,Z\n1,2,3,4,5,6\n\n1,2,3,4,5\n"); }, 4, "got 5 fields"},
        {"control row word", [] { parse_control_points("1,2,3,4,5,6\n1,2,3,4,five,6,B\n"); }, 2, "to_y"},
        {"control second header", [] { parse_control_points("1,2,3,4,5,6\nx,y,z,X,Y,Z\n"); }, 2, "from_x"},
        {"control empty field", [] { parse_control_points("1,2,,4,5,6\n"); }, 1, "missing"},
        {"control hex", [] { parse_control_points("1,2,3,4,5,0x1p3\n"); }, 1, "to_z"},
        {"control nan", [] { parse_control_points("1,2,3,4,5,6\n1,2,3, nan ,5,6\n"); }, 2, "to_x"},
    };
    for (const Refusal &r : refusals) {
        try {
            r.parse();
            ADD_FAILURE() << r.what << ": accepted";
        } catch (const MotionParseError &e) {
            EXPECT_EQ(e.line(), r.line) << r.what << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find(r.message), std::string::npos) << r.what << ": " << e.what();
            if (r.line) {
                EXPECT_EQ(std::string(e.what()).rfind("line " + std::to_string(r.line) + ":", 0), 0u) << e.what();
            }
        }
    }
}

}  // namespace
}  // namespace tessvane::motion
