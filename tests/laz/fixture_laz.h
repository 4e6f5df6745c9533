// LAZ made wholly by the project: the generator's LAS file (fixtures/las_fixture.h)
// compressed by this codec, for the tests whose point is how the codec reads
// a LAZ file of some version and format rather than what one real file holds.
#pragma once

#include "laz/chunk_encoder.h"
#include "laz/item_encoder.h"
#include "base/le_bytes.h"
#include "fixtures/las_fixture.h"
#include "laz/laszip_vlr.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace tessvane::laz {

// The generator's records of a layout (`count` pseudo-random points).
inline std::vector<std::uint8_t> fixture_records(const lasfixture::Layout &layout, std::size_t count,
                                                 std::uint64_t seed) {
    const std::vector<std::uint8_t> las = lasfixture::make_las(layout, lasfixture::random_points(count, seed, layout));
    const auto from = static_cast<std::ptrdiff_t>(lasfixture::point_data_offset(layout));
    return {las.begin() + from, las.begin() + from + static_cast<std::ptrdiff_t>(count * lasfixture::record_length(layout))};
}

// A whole LAZ file: the generator's LAS file of `count` points of the layout
// (no VLR of its own, nothing after the records) with the LAZ VLR of the
// items today's encoders write for it, in chunks of `chunkSize` points.
inline std::vector<std::uint8_t> fixture_laz(const lasfixture::Layout &layout, std::size_t count, std::uint64_t seed,
                                             std::uint32_t chunkSize) {
    const std::vector<std::uint8_t> las = lasfixture::make_las(layout, lasfixture::random_points(count, seed, layout));
    const std::size_t headerSize = lasfixture::header_size(layout);
    const std::size_t recordLength = lasfixture::record_length(layout);
    const LazItems items = standard_items(static_cast<unsigned>(layout.format), static_cast<unsigned>(recordLength),
                                          chunkSize);
    const std::vector<std::uint8_t> payload = write_laz_vlr(items);

    std::vector<std::uint8_t> file(las.begin(), las.begin() + static_cast<std::ptrdiff_t>(headerSize));
    // The VLR's 54-byte header: reserved, user id, record id, payload length, description.
    std::uint8_t vlr[54] = {};
    std::memcpy(vlr + 2, laz_vlr_user_id, sizeof laz_vlr_user_id - 1);
    tessvane::store<std::uint16_t>(vlr + 18, laz_vlr_record_id);
    tessvane::store<std::uint16_t>(vlr + 20, static_cast<std::uint16_t>(payload.size()));
    std::memcpy(vlr + 22, "made by the test fixture", 24);
    file.insert(file.end(), vlr, vlr + sizeof vlr);
    file.insert(file.end(), payload.begin(), payload.end());
    // Offset to point data (u32 at 96), VLR count (u32 at 100), the format
    // byte (104) with the compression flag.
    tessvane::store<std::uint32_t>(file.data() + 96, static_cast<std::uint32_t>(file.size()));
    tessvane::store<std::uint32_t>(file.data() + 100, 1u);
    file[104] = static_cast<std::uint8_t>(file[104] | 0x80);

    const std::uint8_t *records = las.data() + lasfixture::point_data_offset(layout);
    const std::vector<std::uint8_t> data = encode_point_data(items, records, count, recordLength, file.size());
    file.insert(file.end(), data.begin(), data.end());
    return file;
}

}  // namespace tessvane::laz
