// Records of formats 0-5 (and 9, 10) in the LAS 1.4 format that holds their
// fields: a table of field values in, the fields read back out.
#include "copc/copc_error.h"
#include "base/le_bytes.h"
#include "copc/record_convert.h"

#include <gtest/gtest.h>

#include <vector>

namespace tessvane::copc {
namespace {

using tessvane::load;
using tessvane::store;

TEST(RecordConvert, FormatsAndLengths) {
    const unsigned to[11] = {6, 6, 7, 7, 6, 7, 6, 7, 8, 6, 8};
    for (unsigned f = 0; f <= 10; ++f) EXPECT_EQ(las14_format_for(f), to[f]) << f;
    EXPECT_EQ(converted_record_length(0, 20), 30u);
    EXPECT_EQ(converted_record_length(3, 34 + 5), 36u + 5);
    EXPECT_EQ(converted_record_length(5, 63), 36u);
    EXPECT_EQ(converted_record_length(10, 67 + 2), 38u + 2);
    EXPECT_THROW(converted_record_length(1, 27), CopcError);
    EXPECT_THROW(las14_format_for(11), CopcError);
}

TEST(RecordConvert, FieldsMoveToTheirLas14Places) {
    struct Case {
        unsigned format;
        std::uint8_t returns;         // byte 14 of formats 0-5
        std::uint8_t classification;  // byte 15
        std::int8_t scanAngleRank;
        std::uint8_t want14, want15, wantClass;
        std::int16_t wantAngle;
    };
    const Case cases[] = {
        // return 1 of 1, nothing set
        {0, 0x09, 2, 0, 0x11, 0x00, 2, 0},
        // return 5 of 7, scan direction and edge, class 31 synthetic+key+withheld
        {1, 0xFD, 0xFF, 90, 0x75, 0xC7, 31, 15000},
        // return 0 of 0, class 9 key-point only, negative angle rounded to nearest (-1 deg = -166.67)
        {2, 0x00, 0x49, -1, 0x00, 0x02, 9, -167},
        // extreme rank: -128 deg
        {3, 0x52, 0x21, -128, 0x22, 0x41, 1, -21333},
        {4, 0x12, 0x85, 1, 0x22, 0x04, 5, 167},
        {5, 0x40, 0x00, 3, 0x00, 0x40, 0, 500},
    };
    const std::size_t sizes[6] = {20, 28, 26, 34, 57, 63};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        const std::size_t in = sizes[c.format] + 2;  // two extra bytes
        std::vector<std::uint8_t> record(in);
        for (std::size_t i = 0; i < in; ++i) record[i] = std::uint8_t(0xA0 + i);
        record[14] = c.returns;
        record[15] = c.classification;
        record[16] = std::uint8_t(c.scanAngleRank);
        const bool gps = c.format == 1 || c.format >= 3;
        const bool rgb = c.format == 2 || c.format == 3 || c.format == 5;
        if (gps) store(record.data() + 20, 123456.75);
        const std::size_t out = converted_record_length(c.format, in);
        std::vector<std::uint8_t> converted(out);
        convert_records(c.format, record.data(), in, 1, converted.data());
        EXPECT_TRUE(std::equal(record.begin(), record.begin() + 14, converted.begin()));  // X, Y, Z, intensity
        EXPECT_EQ(converted[14], c.want14);
        EXPECT_EQ(converted[15], c.want15);
        EXPECT_EQ(converted[16], c.wantClass);
        EXPECT_EQ(converted[17], record[17]);  // user data
        EXPECT_EQ(load<std::int16_t>(converted.data() + 18), c.wantAngle);
        EXPECT_EQ(load<std::uint16_t>(converted.data() + 20), load<std::uint16_t>(record.data() + 18));
        EXPECT_EQ(load<double>(converted.data() + 22), gps ? 123456.75 : 0.0);
        if (rgb) {
            const std::size_t from = c.format == 2 ? 20 : 28;
            EXPECT_TRUE(std::equal(record.begin() + from, record.begin() + from + 6, converted.begin() + 30));
        }
        EXPECT_EQ(converted[out - 2], record[in - 2]);  // extra bytes carried after
        EXPECT_EQ(converted[out - 1], record[in - 1]);
    }
}

TEST(RecordConvert, WaveformFormatsOfLas14DropThePacket) {
    std::vector<std::uint8_t> record(67 + 1);
    for (std::size_t i = 0; i < record.size(); ++i) record[i] = std::uint8_t(i);
    std::vector<std::uint8_t> out(38 + 1);
    convert_records(10, record.data(), record.size(), 1, out.data());
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 38, record.begin()));
    EXPECT_EQ(out[38], record[67]);
}

}  // namespace
}  // namespace tessvane::copc
