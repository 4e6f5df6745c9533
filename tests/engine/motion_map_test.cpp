// The exact map of stored integers: against rational arithmetic at UTM and
// geocentric sizes, the two kernels against each other, wave packet vectors,
// unstorable results, extents, and motions composed and undone.
#include "motion/affine_map.h"
#include "motion/fit.h"
#include "base/le_bytes.h"
#include "motion_oracle.h"
#include "motion/steps.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace tessvane::motion {
namespace {

using motiontest::exact_quotient;
using motiontest::rounded;

constexpr std::size_t record_length = 30;  // not a multiple of 4: unaligned fields

struct Records {
    std::vector<std::uint8_t> bytes;
    std::size_t count = 0;
    std::size_t length = record_length;

    std::int32_t get(std::size_t k, int axis) const { return tessvane::load<std::int32_t>(&bytes[k * length + 4 * axis]); }
};

// Random stored coordinates within ±spread of `centre` (stored units), the
// box's corners among them, and random bytes after them.
Records random_records(std::mt19937_64 &rng, std::size_t count, const std::array<std::int64_t, 3> &centre,
                       std::int64_t spread, std::size_t length = record_length) {
    Records r;
    r.count = count;
    r.length = length;
    r.bytes.resize(count * length);
    std::uniform_int_distribution<int> byte(0, 255);
    for (auto &b : r.bytes) b = static_cast<std::uint8_t>(byte(rng));
    std::uniform_int_distribution<std::int64_t> offset(-spread, spread);
    for (std::size_t k = 0; k < count; ++k)
        for (int axis = 0; axis < 3; ++axis) {
            std::int64_t d = offset(rng);
            if (k < 8) d = (k >> axis) & 1 ? spread : -spread;  // the corners
            tessvane::store(&r.bytes[k * length + 4 * axis], static_cast<std::int32_t>(centre[axis] + d));
        }
    return r;
}

struct Magnitude {
    const char *name;
    std::array<double, 3> offset;  // input offsets, at the data
};

const Magnitude magnitudes[] = {
    {"UTM", {512345.25, 5412345.75, 120.0}},
    {"geocentric", {4123456.5, -1234567.25, 4712345.0}},
};

const double scales[] = {0.01, 0.001, 0.0001};

// The motions tried, about a pivot at the data.
std::vector<std::pair<std::string, Affine>> motions_at(const std::array<double, 3> &pivot, std::mt19937_64 &rng) {
    std::uniform_real_distribution<double> angle(-180, 180), small(-0.1, 0.1), shift(-500, 500);
    std::vector<std::pair<std::string, Affine>> out;
    out.emplace_back("axis turns", from_axis_turns({{0, angle(rng)}, {1, angle(rng)}, {2, angle(rng)}}, pivot));
    Helmert h;
    h.tx = shift(rng), h.ty = shift(rng), h.tz = shift(rng);
    h.rx = 3600 * small(rng), h.ry = 3600 * small(rng), h.rz = 3600 * small(rng);
    h.ppm = 100 * small(rng);
    out.emplace_back("Helmert", from_helmert(h));
    h.pivot = pivot;
    h.convention = HelmertConvention::coordinate_frame;
    out.emplace_back("Molodensky-Badekas", from_helmert(h));
    Affine general = from_axis_turns({{2, angle(rng)}, {0, angle(rng)}}, pivot);
    for (auto &row : general.L)
        for (double &v : row) v += small(rng);
    general.t = {general.t[0] + shift(rng), general.t[1] + shift(rng), general.t[2] + shift(rng)};
    out.emplace_back("general matrix", general);
    out.emplace_back("scale", from_uniform_scale(1 + small(rng) / 10, pivot));
    VerticalTurn turn;
    turn.angle = angle(rng), turn.rotCenterX = pivot[0], turn.rotCenterY = pivot[1];
    turn.transX = shift(rng), turn.transY = shift(rng), turn.transZ = shift(rng);
    out.emplace_back("turn and shift", from_turn_and_shift(turn));
    // Fitted to control points a few hundred metres around the pivot.
    std::uniform_real_distribution<double> around(-300, 300);
    std::normal_distribution<double> noise(0, 0.003);
    std::vector<ControlPoint> points(10);
    for (ControlPoint &p : points) {
        for (int k = 0; k < 3; ++k) p.from[k] = pivot[k] + around(rng);
        p.to = out[2].second.apply(p.from);
        for (double &v : p.to) v += noise(rng);
    }
    out.emplace_back("fitted similarity", fit_motion(points, FitModel::similarity).motion);
    out.emplace_back("fitted affine", fit_motion(points, FitModel::affine).motion);
    return out;
}

// Applies `m` to the records with both kernels and checks every stored value
// against the oracle. Returns how many were left to chance.
int check_against_oracle(const Affine &motion, const Quantisation &in, const Quantisation &out,
                         const std::array<std::int32_t, 3> &anchor, const Records &records, const std::string &what) {
    const CompiledAffine m = compile_affine(motion, in, out, anchor);
    std::array<std::int32_t, 3> lo{INT32_MAX, INT32_MAX, INT32_MAX}, hi{INT32_MIN, INT32_MIN, INT32_MIN};
    for (std::size_t k = 0; k < records.count; ++k)
        for (int axis = 0; axis < 3; ++axis) {
            lo[axis] = std::min(lo[axis], records.get(k, axis));
            hi[axis] = std::max(hi[axis], records.get(k, axis));
        }
    const auto bound = error_bound(m, lo, hi);
    for (int axis = 0; axis < 3; ++axis) EXPECT_LT(bound[axis], 1e-5) << what << " axis " << axis;

    Records fast = records, portable = records;
    StoredExtremes fastExtremes, portableExtremes;
    EXPECT_FALSE(transform_records_affine(fast.bytes.data(), fast.count, fast.length, m, fastExtremes, 0,
                                          KernelChoice::fastest))
        << what;
    EXPECT_FALSE(transform_records_affine(portable.bytes.data(), portable.count, portable.length, m,
                                          portableExtremes, 0, KernelChoice::portable))
        << what;
    EXPECT_EQ(fast.bytes, portable.bytes) << what;

    int ties = 0, wrong = 0;
    StoredExtremes expected;
    for (std::size_t k = 0; k < records.count; ++k) {
        const std::int32_t stored[3] = {records.get(k, 0), records.get(k, 1), records.get(k, 2)};
        for (int axis = 0; axis < 3; ++axis) {
            const mpq_class exact = exact_quotient(motion, in, out, axis, stored);
            // The quotient before rounding, within the documented bound:
            // this sees a lost bit long before a rounding comes out wrong.
            const mpq_class error = mpq_class(affine_quotient(m, axis, stored[0], stored[1], stored[2])) - exact;
            if (std::fabs(error.get_d()) > bound[axis] && ++wrong <= 5)
                ADD_FAILURE() << what << ": record " << k << " axis " << axis << " quotient off by " << error.get_d();
            const auto want = rounded(exact);
            const std::int32_t got = fast.get(k, axis);
            expected.min[axis] = std::min(expected.min[axis], got);
            expected.max[axis] = std::max(expected.max[axis], got);
            if (!want) {
                ++ties;
                continue;
            }
            if (*want != got && ++wrong <= 5)
                ADD_FAILURE() << what << ": record " << k << " axis " << axis << " stored " << got << ", exact "
                              << *want;
        }
        // Bytes after the coordinates are untouched.
        EXPECT_EQ(0, std::memcmp(&fast.bytes[k * fast.length + 12], &records.bytes[k * records.length + 12],
                                 records.length - 12));
    }
    for (int axis = 0; axis < 3; ++axis) {
        EXPECT_EQ(fastExtremes.min[axis], expected.min[axis]) << what;
        EXPECT_EQ(fastExtremes.max[axis], expected.max[axis]) << what;
    }
    EXPECT_EQ(wrong, 0) << what;
    return ties;
}

TEST(AffineMap, EveryStoredValueIsTheExactResultRounded) {
    std::mt19937_64 rng(20261212);
    int ties = 0, cases = 0;
    for (const Magnitude &mag : magnitudes)
        for (double scale : scales) {
            Quantisation in;
            for (int k = 0; k < 3; ++k) in.scale[k] = scale, in.offset[k] = mag.offset[k];
            // Data 20 km across at most, or 4e8 stored units.
            const std::int64_t spread = std::min<std::int64_t>(400000000, static_cast<std::int64_t>(1e4 / scale));
            const Records records = random_records(rng, 600, {0, 0, 0}, spread);
            const std::array<double, 3> pivot{mag.offset[0] + 1234.5, mag.offset[1] - 987.25, mag.offset[2] + 10};
            for (const auto &[name, motion] : motions_at(pivot, rng)) {
                // Output offsets: the image of the input offsets, to whole
                // metres; output scales the same, or ten times finer.
                Quantisation out;
                const auto image = motion.apply(mag.offset);
                for (int k = 0; k < 3; ++k) out.offset[k] = std::round(image[k]);
                for (double outScale : {scale, scale / 10}) {
                    for (int k = 0; k < 3; ++k) out.scale[k] = outScale;
                    // Ten times finer output holds a tenth of the spread.
                    Records part = records;
                    if (outScale != scale)
                        for (std::size_t k = 0; k < part.count; ++k)
                            for (int axis = 0; axis < 3; ++axis)
                                tessvane::store(&part.bytes[k * part.length + 4 * axis], part.get(k, axis) / 20);
                    const std::string what = std::string(mag.name) + " scale " + std::to_string(scale) + " -> " +
                                             std::to_string(outScale) + " " + name;
                    ties += check_against_oracle(motion, in, out, {0, 0, 0}, part, what);
                    ++cases;
                }
            }
        }
    EXPECT_EQ(cases, 2 * 3 * 8 * 2);
    EXPECT_LT(ties, 20);  // halves are rare; many would mean a wrong margin
}

TEST(AffineMap, ExactWithOffsetsFarFromTheDataAndAWholeEarthSpread) {
    // Geocentric data with zero offsets at 0.01: stored values near 4e8,
    // a spread of ±1e9 units (the whole earth) about an anchor at the data.
    std::mt19937_64 rng(7);
    Quantisation in;
    for (int k = 0; k < 3; ++k) in.scale[k] = 0.01;
    const std::array<std::int64_t, 3> centre{412345678, -123456789, 471234567};
    const Records nearby = random_records(rng, 500, centre, 200000000);
    const std::array<double, 3> boxMin{4123456.78 - 2e6, -1234567.89 - 2e6, 4712345.67 - 2e6},
        boxMax{4123456.78 + 2e6, -1234567.89 + 2e6, 4712345.67 + 2e6};
    const auto anchor = anchor_near(in, boxMin, boxMax);
    EXPECT_EQ(anchor[0], 412345678);
    EXPECT_EQ(anchor[1], -123456789);
    EXPECT_EQ(anchor[2], 471234567);
    for (const auto &[name, motion] : motions_at({4123456.78, -1234567.89, 4712345.67}, rng)) {
        Quantisation out = in;
        for (double &o : out.offset) o = 0.0;
        check_against_oracle(motion, in, out, anchor, nearby, std::string("far offsets ") + name);
    }
    const Records earth = random_records(rng, 500, {0, 0, 0}, 1000000000);
    const Affine turn = from_axis_turns({{0, 33.3}, {1, -71.25}, {2, 140.0}}, {0, 0, 0});
    check_against_oracle(turn, in, in, {0, 0, 0}, earth, "whole earth");
}

TEST(AffineMap, IdentityAndWholeUnitShiftsKeepEveryValue) {
    std::mt19937_64 rng(3);
    Quantisation q;
    for (int k = 0; k < 3; ++k) q.scale[k] = 0.001, q.offset[k] = 4000000.0;
    const Records records = random_records(rng, 300, {0, 0, 0}, 2000000000);
    for (const auto &shift : {std::array<double, 3>{0, 0, 0}, std::array<double, 3>{-0.125, 3.0, 1024.5}}) {
        Affine a;
        a.t = shift;
        Records moved = records;
        StoredExtremes e;
        const auto anchor = std::array<std::int32_t, 3>{0, 0, 0};
        Records clipped = records;  // keep the shifted values inside int32
        for (std::size_t k = 0; k < clipped.count; ++k)
            for (int axis = 0; axis < 3; ++axis)
                tessvane::store(&clipped.bytes[k * clipped.length + 4 * axis], clipped.get(k, axis) / 2);
        moved = clipped;
        ASSERT_FALSE(transform_records_affine(moved.bytes.data(), moved.count, moved.length,
                                              compile_affine(a, q, q, anchor), e, 0));
        for (std::size_t k = 0; k < moved.count; ++k)
            for (int axis = 0; axis < 3; ++axis)
                ASSERT_EQ(moved.get(k, axis), clipped.get(k, axis) + static_cast<std::int32_t>(shift[axis] * 1000));
    }
}

TEST(AffineMap, ReportsTheFirstUnstorableRecordAndAxis) {
    Quantisation q;  // scale 1, offset 0
    Records records;
    records.count = 1000;
    records.bytes.assign(records.count * record_length, 0);
    tessvane::store(&records.bytes[700 * record_length + 4], std::int32_t{2147483000});
    tessvane::store(&records.bytes[900 * record_length + 0], std::int32_t{2147483000});
    Affine shift;
    shift.t = {0, 1000, 0};
    for (KernelChoice choice : {KernelChoice::fastest, KernelChoice::portable}) {
        Records moved = records;
        StoredExtremes e;
        const auto fault = transform_records_affine(moved.bytes.data(), moved.count, record_length,
                                                    compile_affine(shift, q, q, {0, 0, 0}), e, 0, choice);
        ASSERT_TRUE(fault);
        EXPECT_EQ(fault->record, 700u);
        EXPECT_EQ(fault->axis, 1);
    }
}

TEST(AffineMap, WavePacketVectorsTurnAsTheOracle) {
    std::mt19937_64 rng(11);
    constexpr std::size_t length = 57, vectorAt = 45;  // format 4
    Quantisation q;
    Records records = random_records(rng, 400, {0, 0, 0}, 100000, length);
    std::uniform_real_distribution<float> component(-2e-3f, 2e-3f);
    for (std::size_t k = 0; k < records.count; ++k)
        for (int c = 0; c < 3; ++c) tessvane::store(&records.bytes[k * length + vectorAt + 4 * c], component(rng));
    Helmert h;
    h.rx = 1234.5, h.ry = -321.0, h.rz = 45678.0, h.ppm = 12.5;
    const Affine motion = from_helmert(h);
    for (KernelChoice choice : {KernelChoice::fastest, KernelChoice::portable}) {
        Records moved = records;
        StoredExtremes e;
        ASSERT_FALSE(transform_records_affine(moved.bytes.data(), moved.count, length,
                                              compile_affine(motion, q, q, {0, 0, 0}), e, vectorAt, choice));
        int checked = 0;
        for (std::size_t k = 0; k < records.count; ++k) {
            float v[3];
            for (int c = 0; c < 3; ++c) v[c] = tessvane::load<float>(&records.bytes[k * length + vectorAt + 4 * c]);
            const auto want = motiontest::turned_vector(motion, v);
            if (!want) continue;
            ++checked;
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(tessvane::load<float>(&moved.bytes[k * length + vectorAt + 4 * c]), (*want)[c])
                    << "record " << k << " component " << c;
            // The bytes between the coordinates and the vector are untouched.
            ASSERT_EQ(0, std::memcmp(&moved.bytes[k * length + 12], &records.bytes[k * length + 12], vectorAt - 12));
        }
        EXPECT_GT(checked, 390);
    }
    // A pure translation leaves the vectors alone.
    Affine shift;
    shift.t = {1, 2, 3};
    Records moved = records;
    StoredExtremes e;
    ASSERT_FALSE(transform_records_affine(moved.bytes.data(), moved.count, length, compile_affine(shift, q, q, {0, 0, 0}),
                                          e, vectorAt));
    for (std::size_t k = 0; k < records.count; ++k)
        ASSERT_EQ(0, std::memcmp(&moved.bytes[k * length + 12], &records.bytes[k * length + 12], length - 12));
}

TEST(AffineMap, MovedExtentIsTheImageOfThePoints) {
    std::mt19937_64 rng(5);
    Quantisation in;
    for (int k = 0; k < 3; ++k) in.scale[k] = 0.001, in.offset[k] = magnitudes[0].offset[k];
    const Records records = random_records(rng, 200, {0, 0, 0}, 5000000);
    const Affine motion = from_axis_turns({{2, 30}}, magnitudes[0].offset);
    MovedExtent extent;
    include_moved_extent_affine(compile_affine(motion, in, in, {0, 0, 0}), records.bytes.data(), records.count,
                                records.length, extent);
    ASSERT_TRUE(extent.any);
    for (int axis = 0; axis < 3; ++axis) {
        double lo = INFINITY, hi = -INFINITY;
        for (std::size_t k = 0; k < records.count; ++k) {
            const std::int32_t stored[3] = {records.get(k, 0), records.get(k, 1), records.get(k, 2)};
            const mpq_class exact = exact_quotient(motion, in, in, axis, stored) * mpq_class(in.scale[axis]) +
                                    mpq_class(in.offset[axis]);
            const double y = exact.get_d();
            lo = std::min(lo, y), hi = std::max(hi, y);
        }
        EXPECT_NEAR(extent.min[axis], lo, 1e-6);
        EXPECT_NEAR(extent.max[axis], hi, 1e-6);
    }
}

TEST(AffineMap, AppliedThenUndoneOrComposedStaysWithinOneUnit) {
    std::mt19937_64 rng(13);
    for (const Magnitude &mag : magnitudes)
        for (double scale : scales) {
            Quantisation in, out;
            for (int k = 0; k < 3; ++k) in.scale[k] = scale, in.offset[k] = mag.offset[k];
            const auto motions = motions_at(mag.offset, rng);
            const Affine &first = motions[0].second;   // axis turns
            const Affine &second = motions[1].second;  // Helmert
            const auto image = first.apply(mag.offset);
            for (int k = 0; k < 3; ++k) out.scale[k] = scale, out.offset[k] = std::round(image[k]);
            const Records records = random_records(rng, 300, {0, 0, 0}, static_cast<std::int64_t>(1e4 / scale));
            StoredExtremes e;
            Records there = records;
            ASSERT_FALSE(transform_records_affine(there.bytes.data(), there.count, there.length,
                                                  compile_affine(first, in, out, {0, 0, 0}), e, 0));
            Records back = there;
            ASSERT_FALSE(transform_records_affine(back.bytes.data(), back.count, back.length,
                                                  compile_affine(invert(first), out, in, {0, 0, 0}), e, 0));
            Records twice = there;
            ASSERT_FALSE(transform_records_affine(twice.bytes.data(), twice.count, twice.length,
                                                  compile_affine(second, out, out, {0, 0, 0}), e, 0));
            Records once = records;
            ASSERT_FALSE(transform_records_affine(once.bytes.data(), once.count, once.length,
                                                  compile_affine(compose(first, second), in, out, {0, 0, 0}), e, 0));
            for (std::size_t k = 0; k < records.count; ++k)
                for (int axis = 0; axis < 3; ++axis) {
                    ASSERT_LE(std::abs(std::int64_t{back.get(k, axis)} - records.get(k, axis)), 1)
                        << mag.name << " " << scale << " record " << k;
                    ASSERT_LE(std::abs(std::int64_t{twice.get(k, axis)} - once.get(k, axis)), 1)
                        << mag.name << " " << scale << " record " << k;
                }
        }
}

}  // namespace
}  // namespace tessvane::motion
