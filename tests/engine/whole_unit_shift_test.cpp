// The whole-unit check against the record transform itself: where it gives
// a shift k, every stored value of the 32-bit range moves by exactly k; the
// near misses it refuses.
#include "base/le_bytes.h"
#include "motion/vertical_turn.h"
#include "motion/whole_unit_shift.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace tessvane {
namespace {

constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();
constexpr double inf_value = std::numeric_limits<double>::infinity();

struct ShiftCase {
    const char *name;
    double scale, offset, translation, outOffset;  // of X; Y and Z are left still
    std::optional<std::int64_t> shift;
};

const ShiftCase shift_cases[] = {
    {"centimetres", 0.01, 0.0, 12.34, 0.0, 1234},
    {"far offset", 0.01, 300000.0, -3000.07, 300000.0, -300007},
    {"new offset absorbs it", 0.001, 500000.0, 100.0, 500100.0, 0},
    {"new offset a whole unit on", 0.001, 500000.0, 100.0, 500099.999, 1},
    {"negative scale", -0.01, 0.0, 1.0, 0.0, -100},
    {"a hair off a whole unit", 1.0, 0.0, 3.000000001, 0.0, 3},
    {"metres, no scale", 1.0, 6378137.0, -6378137.0, 0.0, 0},
    {"half a unit", 0.01, 300000.0, 0.005, 300000.0, std::nullopt},
    {"a tie", 1.0, 0.0, 0.5, 0.0, std::nullopt},
    {"a hair below a tie", 1.0, 0.0, 0.499999999, 0.0, std::nullopt},
    {"a hair above a tie", 1.0, 0.0, -2.500000001, 0.0, std::nullopt},
    {"one and a half units", 0.01, 0.0, 0.015, 0.0, std::nullopt},
    {"new offset half a unit on", 0.001, 500000.0, 0.0, 500000.0005, std::nullopt},
    {"scale too fine for the bound", 1e-9, 1e6, 0.0, 1e6, std::nullopt},
    {"no scale", 0.0, 0.0, 1.0, 0.0, std::nullopt},
    {"translation not a number", 0.01, 0.0, nan_value, 0.0, std::nullopt},
    {"offset infinite", 0.01, inf_value, 1.0, inf_value, std::nullopt},
};

RecordTurn transform_of(const ShiftCase &c, double angle = 0.0) {
    Quantisation quant;
    quant.scale[0] = c.scale;
    quant.offset[0] = c.offset;
    VerticalTurn m;
    m.transX = c.translation;
    m.angle = angle;
    m.rotCenterX = 1000.0;
    m.rotCenterY = -5.0;
    RecordTurn t = make_record_turn(m, quant);
    t.outOffset[0] = c.outOffset;
    return t;
}

// X values across the whole 32-bit range: its edges, around zero, and
// spread between.
std::vector<std::int32_t> probe_values() {
    std::vector<std::int32_t> v = {INT32_MIN, INT32_MIN + 1, INT32_MIN + 2, -1, 0, 1, INT32_MAX - 2, INT32_MAX - 1,
                                   INT32_MAX};
    std::uint64_t state = 12345;
    for (int i = 0; i < 200000; ++i) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        v.push_back(static_cast<std::int32_t>(static_cast<std::uint32_t>(state >> 32)));
    }
    for (std::int32_t x = -3000; x <= 3000; ++x) v.push_back(x);
    return v;
}

// What the move stores for each X, less X.
struct Probe {
    std::vector<std::int64_t> shifts;  // stored - X, where storable
};

Probe run_transform(const RecordTurn &t, const std::vector<std::int32_t> &xs, KernelChoice kernel) {
    constexpr std::size_t length = 20;
    std::vector<std::uint8_t> records(xs.size() * length);
    for (std::size_t i = 0; i < xs.size(); ++i) tessvane::store(records.data() + i * length, xs[i]);
    Probe out;
    // One record at a time, so that a value that cannot be stored (the
    // shift pushes it out of 32 bits) does not hide the others.
    for (std::size_t i = 0; i < xs.size(); ++i) {
        std::uint8_t *r = records.data() + i * length;
        StoredExtremes extremes;
        if (!turn_records(r, 1, length, t, extremes, kernel))
            out.shifts.push_back(std::int64_t{tessvane::load<std::int32_t>(r)} - xs[i]);
    }
    return out;
}

TEST(WholeUnitShift, TableOfTranslations) {
    for (const ShiftCase &c : shift_cases) {
        const auto shift = whole_unit_shift(transform_of(c));
        EXPECT_EQ(shift ? std::optional<std::int64_t>((*shift)[0]) : std::nullopt, c.shift) << c.name;
        if (shift) {
            EXPECT_EQ((*shift)[1], 0) << c.name;
        }
    }
}

TEST(WholeUnitShift, EveryStoredValueMovesByTheShiftFound) {
    const std::vector<std::int32_t> xs = probe_values();
    for (const ShiftCase &c : shift_cases) {
        if (!c.shift) continue;
        for (const KernelChoice kernel : {KernelChoice::fastest, KernelChoice::portable}) {
            const Probe p = run_transform(transform_of(c), xs, kernel);
            ASSERT_FALSE(p.shifts.empty()) << c.name;
            std::size_t wrong = 0;
            for (const std::int64_t s : p.shifts) wrong += s != *c.shift;
            EXPECT_EQ(wrong, 0u) << c.name;
        }
    }
}

// The ties refused are real: the move itself stores X + k for some X and
// X + k + 1 for others.
TEST(WholeUnitShift, RefusedTiesAreNotOneShift) {
    const std::vector<std::int32_t> xs = probe_values();
    for (const ShiftCase &c : shift_cases) {
        const std::string name = c.name;
        if (name.find("tie") == std::string::npos && name.find("half") == std::string::npos) continue;
        const Probe p = run_transform(transform_of(c), xs, KernelChoice::portable);
        ASSERT_FALSE(p.shifts.empty()) << c.name;
        bool differ = false;
        for (const std::int64_t s : p.shifts) differ = differ || s != p.shifts.front();
        EXPECT_TRUE(differ) << c.name;
    }
}

TEST(WholeUnitShift, ARotationIsNeverOne) {
    const ShiftCase still = {"still", 0.01, 0.0, 0.0, 0.0, 0};
    EXPECT_TRUE(whole_unit_shift(transform_of(still, 0.0)));  // the centre is ignored without a turn
    EXPECT_TRUE(whole_unit_shift(transform_of(still, -0.0)));
    EXPECT_FALSE(whole_unit_shift(transform_of(still, 360.0)));
    EXPECT_FALSE(whole_unit_shift(transform_of(still, 1e-300)));
}

TEST(WholeUnitShift, AllThreeAxes) {
    Quantisation quant;
    quant.scale[0] = 0.01;
    quant.scale[1] = 0.001;
    quant.scale[2] = 0.25;
    VerticalTurn m;
    m.transX = 1.0;
    m.transY = -2.5;
    m.transZ = 0.75;
    const auto shift = whole_unit_shift(make_record_turn(m, quant));
    ASSERT_TRUE(shift);
    EXPECT_EQ(*shift, (std::array<std::int64_t, 3>{100, -2500, 3}));
    m.transZ = 0.125;  // half a unit of Z: nothing is a whole-unit shift
    EXPECT_FALSE(whole_unit_shift(make_record_turn(m, quant)));
}

}  // namespace
}  // namespace tessvane
