// Point records of any LAS format turned into the LAS 1.4 format (6, 7 or
// 8) that holds their fields, for writers that only take those (COPC):
// 0, 1, 4 and 9 become 6; 2, 3 and 5 become 7; 10 becomes 8 (a waveform
// packet is dropped; 6, 7 and 8 pass through). Extra bytes after the
// format's own fields are carried after the new format's.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tessvane::copc {

// The LAS 1.4 format for records of `format` (0-10); CopcError outside.
unsigned las14_format_for(unsigned format);
// Bytes of a record of format 0-10 without extra bytes.
std::size_t base_record_size(unsigned format);
// The record length after conversion of records of `format` that are
// `recordLength` bytes long (at least the format's own size; CopcError
// otherwise).
std::size_t converted_record_length(unsigned format, std::size_t recordLength);

// Converts `count` records. Fields move to their LAS 1.4 places: return
// number and number of returns into four bits each, scan direction and
// edge of flight line into the flags byte, classification's low five bits
// into the classification byte and its synthetic, key-point and withheld
// bits into the classification flags, the scan angle rank (degrees) into
// units of 0.006 degrees rounded to nearest, GPS time 0 where the format
// has none, RGB where it has it. Scanner channel and overlap are 0.
void convert_records(unsigned format, const std::uint8_t *in, std::size_t inRecordLength, std::size_t count,
                     std::uint8_t *out);

}  // namespace tessvane::copc
