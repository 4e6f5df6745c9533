// The shared module's packed structs and the engine's field tables describe
// the same bytes: every field of the three headers and the four point
// records lies at the same offset with the same size in both. Checked when
// this file compiles; the one case below only reads values both ways.
#include "lidar/LiDAR.h"
#include "format/las_fields.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

using namespace tessvane;

// A field of a LiDAR.h struct: at the engine field's offset, of its size.
#define TIE(type, member, field)                                                        \
    static_assert(offsetof(type, member) == (field).offset, #type "." #member " offset"); \
    static_assert(sizeof(type::member) == (field).size, #type "." #member " size")

// The fields all three header versions share, under the same names.
#define TIE_COMMON_HEADER(type)                                                   \
    static_assert(sizeof(type) == header_size_las10, #type " size");              \
    TIE(type, LASF, header_field::file_signature);                                \
    TIE(type, GUIDData1, header_field::guid_data1);                               \
    TIE(type, GUIDData2, header_field::guid_data2);                               \
    TIE(type, GUIDData3, header_field::guid_data3);                               \
    TIE(type, GUIDData4, header_field::guid_data4);                               \
    TIE(type, VersionMajor, header_field::version_major);                         \
    TIE(type, VersionMinor, header_field::version_minor);                         \
    TIE(type, SystemIdentifier, header_field::system_identifier);                 \
    TIE(type, GeneratingSoftware, header_field::generating_software);             \
    TIE(type, HeaderSize, header_field::header_size);                             \
    TIE(type, OffsetToData, header_field::offset_to_point_data);                  \
    TIE(type, NumberOfVariableLengthRecords, header_field::number_of_vlrs);       \
    TIE(type, PointDataFormatID, header_field::point_data_format);                \
    TIE(type, PointDataRecordLength, header_field::point_data_record_length);     \
    TIE(type, NumberOfPointReturns, header_field::legacy_point_count);            \
    TIE(type, NumberOfPointsByReturn, header_field::legacy_points_by_return);     \
    TIE(type, XScaleFactor, header_field::x_scale);                               \
    TIE(type, YScaleFactor, header_field::y_scale);                               \
    TIE(type, ZScaleFactor, header_field::z_scale);                               \
    TIE(type, XOffset, header_field::x_offset);                                   \
    TIE(type, YOffset, header_field::y_offset);                                   \
    TIE(type, ZOffset, header_field::z_offset);                                   \
    TIE(type, MaxX, header_field::max_x);                                         \
    TIE(type, MinX, header_field::min_x);                                         \
    TIE(type, MaxY, header_field::max_y);                                         \
    TIE(type, MinY, header_field::min_y);                                         \
    TIE(type, MaxZ, header_field::max_z);                                         \
    TIE(type, MinZ, header_field::min_z)

TIE_COMMON_HEADER(LAS10Header);
TIE_COMMON_HEADER(LAS11Header);
TIE_COMMON_HEADER(LAS12Header);

// 1.2's own names.
TIE(LAS12Header, FileSourceID, header_field::file_source_id);
TIE(LAS12Header, GlobalEncoding, header_field::global_encoding);
TIE(LAS12Header, FileCreationDay, header_field::file_creation_day);
TIE(LAS12Header, FileCreationYear, header_field::file_creation_year);

// 1.1: the global encoding's bytes are reserved.
TIE(LAS11Header, FileSourceID, header_field::file_source_id);
TIE(LAS11Header, Reserved, header_field::global_encoding);
TIE(LAS11Header, FileCreationDay, header_field::file_creation_day);
TIE(LAS11Header, FileCreationYear, header_field::file_creation_year);

// 1.0: four reserved bytes where 1.2 has the file source and the global
// encoding, and the flight date where it has the creation date.
static_assert(offsetof(LAS10Header, Reserved) == header_field::file_source_id.offset);
static_assert(sizeof(LAS10Header::Reserved) == header_field::global_encoding.end - header_field::file_source_id.offset);
TIE(LAS10Header, FlightDateJulian, header_field::file_creation_day);
TIE(LAS10Header, Year, header_field::file_creation_year);

// The fields all four point formats share.
#define TIE_COMMON_POINT(type, record_size)                            \
    static_assert(sizeof(type) == (record_size), #type " size");       \
    TIE(type, X, point_field::x);                                      \
    TIE(type, Y, point_field::y);                                      \
    TIE(type, Z, point_field::z);                                      \
    TIE(type, Intensity, point_field::intensity);                      \
    TIE(type, bitfield, point_field::return_bits);                     \
    TIE(type, Classification, point_field::classification);            \
    TIE(type, ScanAngleRank, point_field::scan_angle_rank);            \
    TIE(type, UserData, point_field::user_data);                       \
    TIE(type, PointSourceID, point_field::point_source_id)

TIE_COMMON_POINT(LAS12fm0, point_field::format0_size);
TIE_COMMON_POINT(LAS12fm1, format1_field::record_size);
TIE(LAS12fm1, GPSTime, format1_field::gps_time);
TIE_COMMON_POINT(LAS12fm2, format2_field::record_size);
TIE(LAS12fm2, Red, format2_field::red);
TIE(LAS12fm2, Green, format2_field::green);
TIE(LAS12fm2, Blue, format2_field::blue);
TIE_COMMON_POINT(LAS12fm3, format3_field::record_size);
TIE(LAS12fm3, GPSTime, format3_field::gps_time);
TIE(LAS12fm3, Red, format3_field::red);
TIE(LAS12fm3, Green, format3_field::green);
TIE(LAS12fm3, Blue, format3_field::blue);

// Values a struct puts in an image read back through the engine's fields.
TEST(LasFieldTables, ReadWhatTheStructsWrite) {
    LAS12Header h;
    std::memset(&h, 0, sizeof h);
    h.GlobalEncoding = 0xABCD;
    h.VersionMinor = 2;
    h.OffsetToData = 0x01020304u;
    h.PointDataRecordLength = 34;
    h.NumberOfPointReturns = 0x0A0B0C0Du;
    h.YOffset = 4000000.25;
    h.MinZ = -3.5;
    std::uint8_t image[sizeof h];
    std::memcpy(image, &h, sizeof h);
    EXPECT_EQ(0xABCD, read_field(image, header_field::global_encoding));
    EXPECT_EQ(2, read_field(image, header_field::version_minor));
    EXPECT_EQ(0x01020304u, read_field(image, header_field::offset_to_point_data));
    EXPECT_EQ(34, read_field(image, header_field::point_data_record_length));
    EXPECT_EQ(0x0A0B0C0Du, read_field(image, header_field::legacy_point_count));
    EXPECT_EQ(4000000.25, read_field(image, header_field::y_offset));
    EXPECT_EQ(-3.5, read_field(image, header_field::min_z));

    LAS12fm3 p;
    std::memset(&p, 0, sizeof p);
    p.Z = -123456;
    p.PointSourceID = 0x4321;
    p.GPSTime = 1234.5;
    p.Blue = 0xBEEF;
    std::uint8_t record[sizeof p];
    std::memcpy(record, &p, sizeof p);
    EXPECT_EQ(-123456, read_field(record, point_field::z));
    EXPECT_EQ(0x4321, read_field(record, point_field::point_source_id));
    EXPECT_EQ(1234.5, read_field(record, format3_field::gps_time));
    EXPECT_EQ(0xBEEF, read_field(record, format3_field::blue));
}

}  // namespace
