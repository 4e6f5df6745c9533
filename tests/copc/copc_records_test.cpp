// The extents record's X, Y, Z shifted by whole units, and deprecated extra
// bytes arrays written as their elements: the cases the end-to-end tests
// do not reach (two-element arrays, names that fill the field, bounds off
// the stored grid, payloads that are not whole descriptors).
#include "copc/extents_record.h"
#include "copc/extra_bytes_descriptors.h"
#include "fixtures/las_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using namespace tessvane::copc;

double at(const std::uint8_t *p, std::size_t offset) {
    double v;
    std::memcpy(&v, p + offset, 8);
    return v;
}

TEST(CopcRecords, DeprecatedArraysBecomeTheirElements) {
    struct Case {
        std::uint8_t type, element;
        unsigned elements;
        std::string name;
        std::string firstName;
    } cases[] = {
        {11, 1, 2, "pair", "pair [0]"},
        {15, 5, 2, "counts", "counts [0]"},
        {30, 10, 3, "direction", "direction [0]"},
        {23, 3, 3, std::string(32, 'n'), std::string(28, 'n') + " [0]"},  // cut short to fit
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.type));
        const std::vector<std::uint8_t> in = lasfixture::extra_bytes_descriptor(c.type, c.name, 3);
        ASSERT_TRUE(has_deprecated_extra_bytes(in));
        const std::vector<std::uint8_t> out = current_extra_bytes(in);
        ASSERT_EQ(out.size(), c.elements * extra_bytes_descriptor_size);
        EXPECT_FALSE(has_deprecated_extra_bytes(out));
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(out.data() + 4), strnlen(reinterpret_cast<const char *>(out.data() + 4), 32)),
                  c.firstName);
        for (unsigned i = 0; i < c.elements; ++i) {
            EXPECT_EQ(out[192 * i + 2], c.element);
            EXPECT_EQ(out[192 * i + 3], 3);
            EXPECT_EQ(0, std::memcmp(out.data() + 192 * i + 64, in.data() + 64 + 8 * i, 8)) << "min of element " << i;
        }
    }
    // Current types, and a payload that is not whole descriptors, stay as they are.
    const std::vector<std::uint8_t> current = lasfixture::extra_bytes_descriptor(9, "width");
    EXPECT_EQ(current_extra_bytes(current), current);
    std::vector<std::uint8_t> torn = lasfixture::extra_bytes_descriptor(23, "torn");
    torn.pop_back();
    EXPECT_FALSE(has_deprecated_extra_bytes(torn));
    EXPECT_EQ(current_extra_bytes(torn), torn);
}

TEST(CopcRecords, ExtentsShiftOnTheStoredGrid) {
    const double scale[3] = {0.01, 0.001, 0.25}, offset[3] = {500000, 4000000, -10};
    std::uint8_t xyz[xyz_extents_size];
    // X and Y on stored values, Z off the grid.
    const double min[3] = {0.01 * 1234 + 500000, 0.001 * -77 + 4000000, 1.1}, max[3] = {0.01 * 99999 + 500000,
                                                                                         0.001 * 5 + 4000000, 7.3};
    set_xyz_extents(xyz, min, max);
    shift_xyz_extents(xyz, {300, -2000, 4}, scale, offset);
    EXPECT_EQ(at(xyz, 0), 0.01 * (1234 + 300) + 500000);
    EXPECT_EQ(at(xyz, 8), 0.01 * (99999 + 300) + 500000);
    EXPECT_EQ(at(xyz, 16), 0.001 * (-77 - 2000) + 4000000);
    EXPECT_EQ(at(xyz, 24), 0.001 * (5 - 2000) + 4000000);
    EXPECT_EQ(at(xyz, 32), 1.1 + 4 * 0.25);
    EXPECT_EQ(at(xyz, 40), 7.3 + 4 * 0.25);
    EXPECT_TRUE(extents_fit(16 * 18, 8, 0));
    EXPECT_TRUE(extents_fit(16 * 16, 6, 2));
    EXPECT_FALSE(extents_fit(16 * 17, 6, 2));
    EXPECT_FALSE(extents_fit(16 * 14, 3, 0));
}

}  // namespace
