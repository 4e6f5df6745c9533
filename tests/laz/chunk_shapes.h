// What the tests of the paths that keep coded chunks (the whole-unit
// translation, the layer path) share: a cloud of records of one format,
// drawn by the fixture writer, and the chunk shapes every path must get
// right: no point, one, chunks of 1, 2, 1000 and 50,000, variable chunks.
#pragma once

#include "laz/chunk_table.h"
#include "fixtures/las_fixture.h"

#include <cstddef>
#include <cstdint>
#include <numeric>
#include <vector>

namespace tessvane::laz {

struct Cloud {
    std::vector<std::uint8_t> records;
    std::size_t length = 0;
    std::size_t count = 0;
};

// `count` records of `format` (LAS 1.4, 3 extra bytes), as the fixture
// writer draws them from `seed`: every attribute anew at each record.
inline Cloud fixture_cloud(int format, std::size_t count, std::uint64_t seed) {
    lasfixture::Layout layout;
    layout.versionMinor = 4;
    layout.format = format;
    layout.extraBytes = 3;
    Cloud out;
    out.length = lasfixture::record_length(layout);
    out.count = count;
    const auto file = lasfixture::make_las(layout, lasfixture::random_points(count, seed, layout));
    const auto at = static_cast<std::ptrdiff_t>(lasfixture::point_data_offset(layout));
    out.records.assign(file.begin() + at, file.begin() + at + static_cast<std::ptrdiff_t>(count * out.length));
    return out;
}

struct Chunking {
    const char *name;
    std::uint32_t chunkSize;           // variable_chunk_size: the sizes below
    std::vector<std::uint32_t> sizes;  // variable chunks
    std::size_t count;                 // points, for fixed chunks
};

inline std::uint64_t points_of(const Chunking &c) {
    return c.chunkSize == variable_chunk_size ? std::accumulate(c.sizes.begin(), c.sizes.end(), std::uint64_t{0})
                                              : c.count;
}

inline std::vector<Chunking> chunk_shapes() {
    return {
        {"none", 50000, {}, 0},
        {"one", 50000, {}, 1},
        {"chunks_of_1", 1, {}, 5},
        {"chunks_of_2", 2, {}, 7},
        {"chunks_of_1000", 1000, {}, 2500},
        {"chunks_of_50000", 50000, {}, 60001},
        {"variable", variable_chunk_size, {1, 2, 999, 4000, 1, 30}, 0},
    };
}

}  // namespace tessvane::laz
