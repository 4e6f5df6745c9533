// Reading the layout of LAS 1.0-1.4 headers: what each version and format
// puts where, and every header the engine must refuse, with its reason.
#include "format/las_fields.h"
#include "format/las_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace tessvane {
namespace {

// A header image of the given version with a consistent layout.
std::vector<std::uint8_t> header(unsigned minor, unsigned format, std::uint16_t recordLength, std::uint64_t count) {
    std::vector<std::uint8_t> h(header_image_size, 0);
    std::memcpy(h.data(), "LASF", 4);
    write_field(h.data(), header_field::version_major, std::uint8_t{1});
    write_field(h.data(), header_field::version_minor, static_cast<std::uint8_t>(minor));
    const std::uint16_t size = standard_header_size(minor);
    write_field(h.data(), header_field::header_size, size);
    write_field(h.data(), header_field::offset_to_point_data, std::uint32_t{size} + 100);
    write_field(h.data(), header_field::point_data_format, static_cast<std::uint8_t>(format));
    write_field(h.data(), header_field::point_data_record_length, recordLength);
    if (minor >= 4) {
        tessvane::store(h.data() + las14_field::number_of_point_records, count);
        if (format < 6 && count <= UINT32_MAX)
            write_field(h.data(), header_field::legacy_point_count, static_cast<std::uint32_t>(count));
    } else {
        write_field(h.data(), header_field::legacy_point_count, static_cast<std::uint32_t>(count));
    }
    return h;
}

std::uint64_t file_size_for(const std::vector<std::uint8_t> &h, std::uint64_t count) {
    return read_field(h.data(), header_field::offset_to_point_data) + count * read_field(h.data(), header_field::point_data_record_length);
}

TEST(PointFormats, SizesAndWaveVectorsOfEveryFormat) {
    const unsigned sizes[] = {20, 28, 26, 34, 57, 63, 30, 36, 38, 59, 67};
    const unsigned vectors[] = {0, 0, 0, 0, 45, 51, 0, 0, 0, 47, 55};
    for (unsigned id = 0; id <= highest_point_format; ++id) {
        ASSERT_NE(point_format(id), nullptr);
        EXPECT_EQ(point_format(id)->size, sizes[id]) << id;
        EXPECT_EQ(point_format(id)->waveVectorOffset, vectors[id]) << id;
    }
    EXPECT_EQ(point_format(11), nullptr);
}

TEST(ReadLayout, AcceptsEveryVersionAndFormatWithExtraBytes) {
    for (unsigned minor = 0; minor <= 4; ++minor)
        for (unsigned format = 0; format <= highest_point_format; ++format) {
            const std::uint16_t length = static_cast<std::uint16_t>(point_format(format)->size + 7);
            const auto h = header(minor, format, length, 12);
            const LayoutOrProblem r = read_layout(h.data(), h.size(), file_size_for(h, 12) + 60);
            ASSERT_TRUE(r.layout.has_value()) << minor << "/" << format << ": " << r.problem.reason;
            EXPECT_EQ(r.layout->recordCount, 12u);
            EXPECT_EQ(r.layout->format->id, format);
            EXPECT_EQ(r.layout->recordLength, length);
            EXPECT_EQ(r.layout->records_end(), file_size_for(h, 12));
        }
}

TEST(ReadLayout, Las14UsesTheSixtyFourBitCount) {
    const std::uint64_t count = 5'000'000'000ull;
    auto h = header(4, 6, 30, count);
    EXPECT_EQ(read_field(h.data(), header_field::legacy_point_count), 0u);
    LayoutOrProblem r = read_layout(h.data(), h.size(), file_size_for(h, count));
    ASSERT_TRUE(r.layout.has_value()) << r.problem.reason;
    EXPECT_EQ(r.layout->recordCount, count);
    EXPECT_EQ(r.layout->records_end(), file_size_for(h, count));
    // A legacy count alone (a 64-bit count of 0) is read too.
    h = header(4, 1, 28, 0);
    write_field(h.data(), header_field::legacy_point_count, 9u);
    r = read_layout(h.data(), h.size(), file_size_for(h, 9));
    ASSERT_TRUE(r.layout.has_value()) << r.problem.reason;
    EXPECT_EQ(r.layout->recordCount, 9u);
}

TEST(ReadLayout, RefusesHeadersThatCannotBeRightWithTheReason) {
    struct Case {
        const char *what;
        void (*spoil)(std::vector<std::uint8_t> &);
        const char *reason;
    };
    const Case cases[] = {
        {"signature", [](std::vector<std::uint8_t> &h) { h[0] = 'X'; }, "not a LAS file: it does not start with LASF"},
        {"version 2.4", [](std::vector<std::uint8_t> &h) { h[24] = 2; }, "LAS version 2.4 is not one of 1.0 to 1.4"},
        {"version 1.5", [](std::vector<std::uint8_t> &h) { h[25] = 5; }, "LAS version 1.5 is not one of 1.0 to 1.4"},
        {"1.4 header too small",
         [](std::vector<std::uint8_t> &h) { write_field(h.data(), header_field::header_size, std::uint16_t{235}); },
         "its header declares a header size of 235 bytes, less than the 375 of LAS 1.4"},
        {"records inside the header",
         [](std::vector<std::uint8_t> &h) { write_field(h.data(), header_field::offset_to_point_data, 300u); },
         "its header puts the point records at offset 300, inside its 375-byte header"},
        {"compressed", [](std::vector<std::uint8_t> &h) { h[104] = 0x80 | 6; },
         "its points are compressed (LAZ, point format byte 134), which this command does not read"},
        {"format 11", [](std::vector<std::uint8_t> &h) { h[104] = 11; }, "point format 11 is not one of LAS's formats 0 to 10"},
        {"record too short",
         [](std::vector<std::uint8_t> &h) { write_field(h.data(), header_field::point_data_record_length, std::uint16_t{29}); },
         "its record length of 29 bytes cannot hold point format 6 (30 bytes)"},
        {"counts disagree", [](std::vector<std::uint8_t> &h) { write_field(h.data(), header_field::legacy_point_count, 3u); },
         "its header announces 10 point records in its 64-bit count but 3 in its legacy count"},
        {"truncated", [](std::vector<std::uint8_t> &h) { tessvane::store<std::uint64_t>(h.data() + 247, 11); },
         "truncated: 11 point records of 30 bytes from offset 475 need 805 bytes, but the file holds 775 (30 bytes missing)"},
        {"count beyond any file", [](std::vector<std::uint8_t> &h) { tessvane::store<std::uint64_t>(h.data() + 247, ~0ull); },
         "truncated: 18446744073709551615 point records of 30 bytes from offset 475 need 18446744073709551615 bytes, "
         "but the file holds 775 (18446744073709550840 bytes missing)"},
    };
    for (const Case &c : cases) {
        auto h = header(4, 6, 30, 10);
        c.spoil(h);
        const LayoutOrProblem r = read_layout(h.data(), h.size(), 475 + 10 * 30);
        EXPECT_FALSE(r.layout.has_value()) << c.what;
        EXPECT_EQ(r.problem.reason, c.reason) << c.what;
    }
}

TEST(ReadLayout, RefusesFilesShorterThanTheirHeader) {
    const auto h = header(4, 6, 30, 0);
    EXPECT_EQ(read_layout(h.data(), 100, 100).problem.reason,
              "too short for a LAS header: 100 bytes where at least 227 are needed");
    EXPECT_EQ(read_layout(h.data(), 300, 300).problem.reason, "too short for its 375-byte header: the file holds 300 bytes");
}

}  // namespace
}  // namespace tessvane
