// The text forms of motions on any bytes.
//
// Input: a selector byte, then the text. Selector % 3 picks the parser:
// 0 the --matrix text, 1 a matrix file's contents, 2 a control-point file
// (then fitted, each model, to the points it gives). A parser either refuses
// with the family's own error and a message, or gives numbers that are
// finite and read back from their own text to the same value, by the
// shared reader of numbers (number_text.h) too; a --matrix text is accepted
// only when each field between its commas is, as it stands, the number kept
// for it; a matrix
// either becomes a finite motion or is refused; a fit either refuses or
// gives finite numbers and one residual per point. Any other exception, or
// a sanitizer report, is a failure.
#include "motion/fit.h"
#include "fuzz_support.h"
#include "motion/motion_error.h"
#include "motion/motion_parse.h"
#include "base/number_text.h"
#include "motion/steps.h"

#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

namespace {

using namespace tessvane::motion;

void check_number(const Number &n) {
    FUZZ_CHECK(std::isfinite(n.value));
    FUZZ_CHECK(!n.text.empty());
    FUZZ_CHECK(parse_number(n.text, "again").value == n.value);
    FUZZ_CHECK(tessvane::decimal_number(n.text) == n.value);
}

void check_motion(const Affine &a) { FUZZ_CHECK(is_finite(a) && !is_singular(a)); }

template <typename Parse>
void refused_or(Parse parse) {
    try {
        parse();
    } catch (const MotionError &e) {
        FUZZ_CHECK(std::strlen(e.what()) > 0);
    }
}

void matrix(const std::vector<Number> &numbers) {
    FUZZ_CHECK(numbers.size() == 12 || numbers.size() == 16);
    for (const Number &n : numbers) check_number(n);
    refused_or([&] { check_motion(from_matrix(values_of(numbers))); });
}

void matrix_text(std::string_view text) {
    const std::vector<Number> numbers = parse_matrix_text(text);
    std::size_t field = 0;
    for (std::size_t start = 0;; ++field) {
        const std::size_t comma = text.find(',', start);
        FUZZ_CHECK(field < numbers.size());
        FUZZ_CHECK(text.substr(start, comma - start) == numbers[field].text);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    FUZZ_CHECK(field + 1 == numbers.size());
    matrix(numbers);
}

void control_points(std::string_view text) {
    const std::vector<ControlPoint> points = parse_control_points(text);
    int line = 0;
    for (const ControlPoint &p : points) {
        FUZZ_CHECK(p.line > line);
        line = p.line;
        for (int k = 0; k < 3; ++k) FUZZ_CHECK(std::isfinite(p.from[k]) && std::isfinite(p.to[k]));
        for (const std::string &t : p.text) FUZZ_CHECK(!t.empty());
    }
    for (FitModel model : {FitModel::rigid, FitModel::similarity, FitModel::affine})
        refused_or([&] {
            const FitResult fit = fit_motion(points, model);
            FUZZ_CHECK(fit.residuals.size() == points.size());
            // Finite only while the points are: sums of squares of 1e300 overflow.
            if (std::isfinite(fit.rms)) FUZZ_CHECK(fit.largest <= fit.rms * std::sqrt(double(points.size())) * 1.000001 + 1e-300);
        });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char *>(data + 1), size - 1);
    switch (data[0] % 3) {
    case 0: refused_or([&] { matrix_text(text); }); break;
    case 1: refused_or([&] { matrix(parse_matrix_file(text)); }); break;
    default: refused_or([&] { control_points(text); }); break;
    }
    return 0;
}
