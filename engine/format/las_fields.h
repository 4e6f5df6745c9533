// Where each field of a LAS header and of a point record lies: the public
// header every version 1.0 to 1.4 starts with (227 bytes, the field names of
// version 1.2), the fields 1.3 and 1.4 add after it, and the fields of point
// formats 0 to 3. A field is read and written through the memcpy helpers of
// le_bytes.h at its offset, never through a pointer into the image.
#pragma once

#include "base/le_bytes.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace tessvane {

// A field of a little-endian byte image: `count` values of type T at `offset`.
template <typename T, std::size_t Offset, std::size_t Count = 1>
struct ImageField {
    using value_type = T;
    static constexpr std::size_t offset = Offset;
    static constexpr std::size_t count = Count;
    static constexpr std::size_t size = sizeof(T) * Count;
    static constexpr std::size_t end = Offset + sizeof(T) * Count;
};

// The value of a single-valued field of `image`.
template <typename T, std::size_t Offset>
T read_field(const std::uint8_t *image, ImageField<T, Offset>) {
    return load<T>(image + Offset);
}

// Writes `value`, converted to the field's type, into a single-valued field of `image`.
template <typename T, std::size_t Offset>
void write_field(std::uint8_t *image, ImageField<T, Offset>, std::type_identity_t<T> value) {
    store<T>(image + Offset, value);
}

// The public header of versions 1.0 to 1.2, which 1.3 and 1.4 extend. In 1.0
// the four bytes of file_source_id and global_encoding are reserved, and the
// creation day and year are the flight date's.
namespace header_field {
inline constexpr ImageField<char, 0, 4> file_signature{};
inline constexpr ImageField<std::uint16_t, 4> file_source_id{};
inline constexpr ImageField<std::uint16_t, 6> global_encoding{};
inline constexpr ImageField<std::uint32_t, 8> guid_data1{};
inline constexpr ImageField<std::uint16_t, 12> guid_data2{};
inline constexpr ImageField<std::uint16_t, 14> guid_data3{};
inline constexpr ImageField<std::uint8_t, 16, 8> guid_data4{};
inline constexpr ImageField<std::uint8_t, 24> version_major{};
inline constexpr ImageField<std::uint8_t, 25> version_minor{};
inline constexpr ImageField<char, 26, 32> system_identifier{};
inline constexpr ImageField<char, 58, 32> generating_software{};
inline constexpr ImageField<std::uint16_t, 90> file_creation_day{};
inline constexpr ImageField<std::uint16_t, 92> file_creation_year{};
inline constexpr ImageField<std::uint16_t, 94> header_size{};
inline constexpr ImageField<std::uint32_t, 96> offset_to_point_data{};
inline constexpr ImageField<std::uint32_t, 100> number_of_vlrs{};
inline constexpr ImageField<std::uint8_t, 104> point_data_format{};
inline constexpr ImageField<std::uint16_t, 105> point_data_record_length{};
// The record counts of versions 1.0 to 1.3 (1.4 keeps them for older readers).
inline constexpr ImageField<std::uint32_t, 107> legacy_point_count{};
inline constexpr ImageField<std::uint32_t, 111, 5> legacy_points_by_return{};
inline constexpr ImageField<double, 131> x_scale{};
inline constexpr ImageField<double, 139> y_scale{};
inline constexpr ImageField<double, 147> z_scale{};
inline constexpr ImageField<double, 155> x_offset{};
inline constexpr ImageField<double, 163> y_offset{};
inline constexpr ImageField<double, 171> z_offset{};
inline constexpr ImageField<double, 179> max_x{};
inline constexpr ImageField<double, 187> min_x{};
inline constexpr ImageField<double, 195> max_y{};
inline constexpr ImageField<double, 203> min_y{};
inline constexpr ImageField<double, 211> max_z{};
inline constexpr ImageField<double, 219> min_z{};
}  // namespace header_field

// The size of the public header of versions 1.0 to 1.2.
inline constexpr std::uint16_t header_size_las10 = 227;

// Each field begins where the one before it ends, and the last ends the header.
namespace header_field {
static_assert(file_source_id.offset == file_signature.end && global_encoding.offset == file_source_id.end);
static_assert(guid_data1.offset == global_encoding.end && guid_data2.offset == guid_data1.end);
static_assert(guid_data3.offset == guid_data2.end && guid_data4.offset == guid_data3.end);
static_assert(version_major.offset == guid_data4.end && version_minor.offset == version_major.end);
static_assert(system_identifier.offset == version_minor.end && generating_software.offset == system_identifier.end);
static_assert(file_creation_day.offset == generating_software.end && file_creation_year.offset == file_creation_day.end);
static_assert(header_size.offset == file_creation_year.end && offset_to_point_data.offset == header_size.end);
static_assert(number_of_vlrs.offset == offset_to_point_data.end && point_data_format.offset == number_of_vlrs.end);
static_assert(point_data_record_length.offset == point_data_format.end);
static_assert(legacy_point_count.offset == point_data_record_length.end);
static_assert(legacy_points_by_return.offset == legacy_point_count.end);
static_assert(x_scale.offset == legacy_points_by_return.end && y_scale.offset == x_scale.end);
static_assert(z_scale.offset == y_scale.end && x_offset.offset == z_scale.end);
static_assert(y_offset.offset == x_offset.end && z_offset.offset == y_offset.end);
static_assert(max_x.offset == z_offset.end && min_x.offset == max_x.end && max_y.offset == min_x.end);
static_assert(min_y.offset == max_y.end && max_z.offset == min_y.end && min_z.offset == max_z.end);
static_assert(min_z.end == header_size_las10);
}  // namespace header_field

// Header fields past the 227 bytes every version shares.
namespace las13_field {
inline constexpr std::size_t start_of_waveform_data = 227;  // u64
}
namespace las14_field {
inline constexpr std::size_t start_of_first_evlr = 235;      // u64
inline constexpr std::size_t number_of_evlrs = 243;          // u32
inline constexpr std::size_t number_of_point_records = 247;  // u64
inline constexpr std::size_t points_by_return = 255;         // 15 x u64
}  // namespace las14_field
static_assert(las13_field::start_of_waveform_data == header_field::min_z.end);

// The fields of point formats 0 to 3. The first twenty bytes are format 0's
// and begin every one of them; format 1 adds the GPS time, 2 a colour, 3 both.
namespace point_field {
inline constexpr ImageField<std::int32_t, 0> x{};
inline constexpr ImageField<std::int32_t, 4> y{};
inline constexpr ImageField<std::int32_t, 8> z{};
inline constexpr ImageField<std::uint16_t, 12> intensity{};
// Bits 0-2: the return number.
inline constexpr ImageField<std::uint8_t, 14> return_bits{};
inline constexpr ImageField<std::uint8_t, 15> classification{};
inline constexpr ImageField<std::int8_t, 16> scan_angle_rank{};
inline constexpr ImageField<std::uint8_t, 17> user_data{};
inline constexpr ImageField<std::uint16_t, 18> point_source_id{};
inline constexpr std::size_t format0_size = point_source_id.end;

static_assert(y.offset == x.end && z.offset == y.end && intensity.offset == z.end);
static_assert(return_bits.offset == intensity.end && classification.offset == return_bits.end);
static_assert(scan_angle_rank.offset == classification.end && user_data.offset == scan_angle_rank.end);
static_assert(point_source_id.offset == user_data.end && format0_size == 20);
}  // namespace point_field

namespace format1_field {
inline constexpr ImageField<double, point_field::format0_size> gps_time{};
inline constexpr std::size_t record_size = gps_time.end;
static_assert(record_size == 28);
}  // namespace format1_field

namespace format2_field {
inline constexpr ImageField<std::uint16_t, point_field::format0_size> red{};
inline constexpr ImageField<std::uint16_t, red.end> green{};
inline constexpr ImageField<std::uint16_t, green.end> blue{};
inline constexpr std::size_t record_size = blue.end;
static_assert(record_size == 26);
}  // namespace format2_field

namespace format3_field {
inline constexpr ImageField<double, point_field::format0_size> gps_time{};
inline constexpr ImageField<std::uint16_t, gps_time.end> red{};
inline constexpr ImageField<std::uint16_t, red.end> green{};
inline constexpr ImageField<std::uint16_t, green.end> blue{};
inline constexpr std::size_t record_size = blue.end;
static_assert(record_size == 34);
}  // namespace format3_field

}  // namespace tessvane
