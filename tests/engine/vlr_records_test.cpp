// The one VLR walk and the prefix editing built on it: records found where
// the header says, damaged ones refused by name, and edits that keep the
// header's offset to the records, its VLR count and every other byte true.
#include "format/error.h"
#include "format/las_fields.h"
#include "format/las_format.h"
#include "format/vlr_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessvane {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A LAS 1.2 header followed by the VLRs given and `trailing` bytes that
// belong to no VLR (some writers leave such bytes before the records).
Bytes prefix_with(const std::vector<NewVlr> &vlrs, std::size_t trailing = 0) {
    Bytes bytes(header_size_las10, 0);
    std::memcpy(bytes.data(), "LASF", 4);
    write_field(bytes.data(), header_field::version_major, std::uint8_t{1});
    write_field(bytes.data(), header_field::version_minor, std::uint8_t{2});
    write_field(bytes.data(), header_field::header_size, std::uint16_t{header_size_las10});
    for (const NewVlr &v : vlrs) {
        const Bytes encoded = encode_vlr(v);
        bytes.insert(bytes.end(), encoded.begin(), encoded.end());
    }
    for (std::size_t i = 0; i < trailing; ++i) bytes.push_back(static_cast<std::uint8_t>(0xA0 + i));
    write_field(bytes.data(), header_field::number_of_vlrs, static_cast<std::uint32_t>(vlrs.size()));
    write_field(bytes.data(), header_field::offset_to_point_data, static_cast<std::uint32_t>(bytes.size()));
    return bytes;
}

NewVlr vlr(const char *user, std::uint16_t id, std::size_t payload) {
    NewVlr v{user, id, "a record", Bytes(payload)};
    for (std::size_t i = 0; i < payload; ++i) v.payload[i] = static_cast<std::uint8_t>(id + i);
    return v;
}

std::vector<std::string> names(const RecordPrefix &p) {
    std::vector<std::string> out;
    for (const VlrPlace &v : p.vlrs()) out.push_back(v.userId + "/" + std::to_string(v.recordId));
    return out;
}

// The header fields an edit must keep true, checked against the bytes.
void expect_consistent(const RecordPrefix &p) {
    const Bytes &b = p.bytes();
    EXPECT_EQ(read_field(b.data(), header_field::offset_to_point_data), b.size());
    EXPECT_EQ(read_field(b.data(), header_field::number_of_vlrs), p.vlrs().size());
    // Walking the bytes afresh finds the same records.
    const RecordPrefix again(b);
    EXPECT_EQ(names(again), names(p));
}

TEST(VlrWalk, FindsEveryRecordWithItsPayload) {
    const RecordPrefix p(prefix_with({vlr("LASF_Projection", 34735, 16), vlr("copc", 1, 0), vlr("x", 7, 300)}, 3));
    ASSERT_EQ(names(p), (std::vector<std::string>{"LASF_Projection/34735", "copc/1", "x/7"}));
    EXPECT_EQ(p.vlrs()[0].offset, header_size_las10);
    EXPECT_EQ(p.vlrs()[2].payloadSize, 300u);
    EXPECT_EQ(p.payload(p.vlrs()[2]), vlr("x", 7, 300).payload);
    EXPECT_TRUE(p.vlrs()[1].is("copc", 1));
}

TEST(VlrWalk, RefusesRecordsThatRunIntoThePoints) {
    struct Case {
        const char *name;
        Bytes bytes;
        const char *reason;
    };
    Bytes shortHeader = prefix_with({vlr("a", 1, 10)});
    shortHeader.resize(shortHeader.size() - 1);  // the payload's last byte lies past the records' start
    Bytes countTooHigh = prefix_with({vlr("a", 1, 10)});
    write_field(countTooHigh.data(), header_field::number_of_vlrs, std::uint32_t{2});
    Bytes headerPastData = prefix_with({});
    write_field(headerPastData.data(), header_field::header_size, std::uint16_t{400});
    const Case cases[] = {
        {"payload past the records", shortHeader, "VLR 1 of 1 (10 bytes) runs into the point records"},
        {"more VLRs than bytes", countTooHigh, "VLR 2 of 2 runs into the point records"},
        {"header past the records", headerPastData, "its header runs into its point records"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            RecordPrefix p(c.bytes);
            ADD_FAILURE() << "not refused";
        } catch (const Error &e) {
            EXPECT_EQ(e.kind(), Error::Kind::refused);
            EXPECT_EQ(e.reason(), c.reason);
        }
    }
}

TEST(VlrWalk, ExtendedRecordsAreWalkedToTheEndOfTheFile) {
    Bytes tail(200, 0);
    tessvane::store<std::uint64_t>(tail.data() + evlr_header.recordLength, 40);
    std::memcpy(tail.data() + evlr_header.userId, "copc", 4);
    tessvane::store<std::uint16_t>(tail.data() + evlr_header.recordId, 1000);
    tessvane::store<std::uint64_t>(tail.data() + 100 + evlr_header.recordLength, 41);
    const std::vector<VlrPlace> two = walk_evlrs(read_from(tail), 0, 1, tail.size());
    ASSERT_EQ(two.size(), 1u);
    EXPECT_TRUE(two[0].is("copc", 1000));
    EXPECT_EQ(two[0].end(), 100u);
    EXPECT_THROW(walk_evlrs(read_from(tail), 0, 2, tail.size()), Error);  // the second runs 1 byte past the end
}

TEST(PrefixEditing, RemovingAndAddingKeepsTheHeaderTrueAndEveryOtherByte) {
    const Bytes original = prefix_with({vlr("LASF_Projection", 34735, 16), vlr("laszip encoded", 22204, 52),
                                        vlr("LASF_Projection", 2112, 90)},
                                       5);
    RecordPrefix p(original);
    p.remove_if([](const VlrPlace &v) { return v.userId == "LASF_Projection"; });
    EXPECT_EQ(names(p), std::vector<std::string>{"laszip encoded/22204"});
    expect_consistent(p);
    // The trailing bytes stay after the last VLR.
    EXPECT_EQ(Bytes(p.bytes().end() - 5, p.bytes().end()), Bytes(original.end() - 5, original.end()));

    p.add(vlr("LASF_Projection", 2112, 70));
    p.add(vlr("copc", 1, 160), /*first=*/true);
    EXPECT_EQ(names(p), (std::vector<std::string>{"copc/1", "laszip encoded/22204", "LASF_Projection/2112"}));
    expect_consistent(p);
    EXPECT_EQ(p.payload(p.vlrs()[2]), vlr("LASF_Projection", 2112, 70).payload);
    // The header's own bytes are the original's but for the two fields.
    Bytes header(p.bytes().begin(), p.bytes().begin() + header_size_las10);
    write_field(header.data(), header_field::offset_to_point_data, read_field(original.data(), header_field::offset_to_point_data));
    write_field(header.data(), header_field::number_of_vlrs, read_field(original.data(), header_field::number_of_vlrs));
    EXPECT_EQ(header, Bytes(original.begin(), original.begin() + header_size_las10));
}

TEST(PrefixEditing, APayloadTooLongForAVlrIsRefused) {
    RecordPrefix p(prefix_with({}));
    EXPECT_THROW(p.add(vlr("big", 1, 0x10000)), Error);
    EXPECT_NO_THROW(p.add(vlr("big", 1, 0xFFFF)));
}

TEST(TailOffsets, FieldsPastTheRecordsFollowThemAndOthersStay) {
    Bytes header(header_size_las14, 0);
    write_field(header.data(), header_field::version_minor, std::uint8_t{4});
    tessvane::store<std::uint64_t>(header.data() + las13_field::start_of_waveform_data, 5000);
    tessvane::store<std::uint64_t>(header.data() + las14_field::start_of_first_evlr, 900);  // before the tail
    move_tail_offsets(header.data(), header.size(), 4000, 4100);
    EXPECT_EQ(tessvane::load<std::uint64_t>(header.data() + las13_field::start_of_waveform_data), 5100u);
    EXPECT_EQ(tessvane::load<std::uint64_t>(header.data() + las14_field::start_of_first_evlr), 900u);
}

}  // namespace
}  // namespace tessvane
