// Layered chunks moved by layers: only the coordinate (and wave packet)
// layers decoded and coded anew, the others copied. The chunks are byte for
// byte the full path's (decode everything, move, encode everything) for
// formats 6-10, item versions 3 and 4, every chunk shape, turns and 3D
// motions; a damaged chunk is refused, not recoded.
#include "laz/chunk_decoder.h"
#include "chunk_shapes.h"
#include "laz/chunk_encoder.h"
#include "laz/chunk_table.h"
#include "motion/compiled_motion.h"
#include "laz/item_encoder.h"
#include "base/le_bytes.h"
#include "fixtures/las_fixture.h"
#include "laz/layer_recode.h"
#include "laz/laz_error.h"
#include "motion/motion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <string>
#include <vector>

namespace tessvane::laz {
namespace {

// The fixture's records: every attribute drawn anew at each record, so the
// channel switches and every field changes (the hardest case for keeping a
// layer's contexts), or, `repeats` > 1, each record repeated that many times
// but for its coordinates (fields that keep their value, empty layers).
Cloud make_cloud(int format, std::size_t count, std::size_t repeats) {
    Cloud out = fixture_cloud(format, count, 7 + count);
    for (std::size_t i = 0; repeats > 1 && i < count; ++i)
        if (i % repeats != 0)
            std::copy_n(out.records.data() + (i / repeats * repeats) * out.length + 12, out.length - 12,
                        out.records.data() + i * out.length + 12);
    return out;
}

Quantisation quantisation() {
    Quantisation q;
    for (int axis = 0; axis < 3; ++axis) {
        q.scale[axis] = 0.01;
        q.offset[axis] = axis == 2 ? -20.0 : 300000.0;
    }
    return q;
}

CompiledMotion turn(int format) {
    VerticalTurn m;
    m.angle = 33.3;
    m.rotCenterX = 300100.0;
    m.rotCenterY = 300200.0;
    m.transX = 1.005;
    m.transY = -2.5;
    return CompiledMotion::compile(motion_of(m), quantisation(), quantisation(),
                                   lasfixture::waveform_vector_offset(format));
}

CompiledMotion rotate_3d(int format) {
    AffineStep step;
    step.kind = "rotate_3d";
    const double a = 0.2;
    step.affine.L = {{{1, 0, 0}, {0, std::cos(a), -std::sin(a)}, {0, std::sin(a), std::cos(a)}}};
    step.affine.t = {0.5, -7.25, 3.0};
    return CompiledMotion::compile(Motion{{step}, false}, quantisation(), quantisation(),
                                   lasfixture::waveform_vector_offset(format));
}

// Every chunk of `data` (a point data area at offset 0) moved by layers.
std::vector<std::uint8_t> by_layers(const LazItems &items, const std::vector<std::uint8_t> &data, const Cloud &cloud,
                                    const CompiledMotion &motion) {
    const ChunkTable table = read_chunk_table(data.data(), data.size(), 0, cloud.count, items);
    std::vector<ChunkSizes> sizes;
    std::vector<std::uint8_t> out(8);
    std::vector<std::uint8_t> records, changes;
    for (const Chunk &c : table.chunks) {
        records.assign(static_cast<std::size_t>(c.points) * cloud.length, 0xEE);
        decode_moved_fields(items, data.data() + c.offset, static_cast<std::size_t>(c.bytes), c.points, records.data(),
                            cloud.length, changes);
        StoredExtremes written;
        EXPECT_FALSE(motion.move_records(records.data(), static_cast<std::size_t>(c.points), cloud.length, written));
        const std::size_t before = out.size();
        encode_moved_fields(items, data.data() + c.offset, static_cast<std::size_t>(c.bytes), records.data(), c.points,
                            cloud.length, changes, out);
        sizes.push_back({items.variable_chunks() ? static_cast<std::uint32_t>(c.points) : 0u,
                         static_cast<std::uint32_t>(out.size() - before)});
    }
    tessvane::store(out.data(), static_cast<std::int64_t>(out.size()));
    const std::vector<std::uint8_t> tableBytes = encode_chunk_table(sizes, items.variable_chunks());
    out.insert(out.end(), tableBytes.begin(), tableBytes.end());
    return out;
}

TEST(LayerRecode, ChunksAreTheFullPathsBytes) {
    for (int format = 6; format <= 10; ++format) {
        for (const Chunking &chunking : chunk_shapes()) {
            const auto count = static_cast<std::size_t>(points_of(chunking));
            // Item versions 3 and 4; records all different, and repeating.
            for (const int variant : {0, 1, 2}) {
                const Cloud cloud = make_cloud(format, count, variant == 2 ? 5 : 1);
                LazItems items = standard_items(static_cast<unsigned>(format), static_cast<unsigned>(cloud.length),
                                                chunking.chunkSize);
                ASSERT_TRUE(recodes_by_layers(items));
                if (variant == 1)
                    for (LazItem &item : items.items) item.version = 4;
                const std::vector<std::uint8_t> original =
                    encode_point_data(items, cloud.records.data(), count, cloud.length, 0, chunking.sizes);
                for (const CompiledMotion &motion : {turn(format), rotate_3d(format)}) {
                    std::vector<std::uint8_t> moved = cloud.records;
                    StoredExtremes written;
                    ASSERT_FALSE(motion.move_records(moved.data(), count, cloud.length, written));
                    const std::vector<std::uint8_t> full =
                        encode_point_data(items, moved.data(), count, cloud.length, 0, chunking.sizes);
                    EXPECT_TRUE(by_layers(items, original, cloud, motion) == full)
                        << "format " << format << ", " << chunking.name << ", variant " << variant << ", "
                        << (motion.is_vertical_turn() ? "turn" : "3D");
                }
            }
        }
    }
}

// Items the layer path leaves to the full one.
TEST(LayerRecode, TakesLayeredItemsOfVersions3And4Only) {
    LazItems items = standard_items(10, 67 + 4, 50000);
    EXPECT_TRUE(recodes_by_layers(items));
    items.items.front().version = 2;
    EXPECT_FALSE(recodes_by_layers(items));
    EXPECT_FALSE(recodes_by_layers(standard_items(3, 34, 50000)));
    items = standard_items(8, 38, 50000);
    items.items.back().size = 7;  // RGBNIR14 of 7 bytes
    EXPECT_FALSE(recodes_by_layers(items));
}

// A chunk whose sizes lie or whose coordinate layers run short is refused,
// as the full decoder refuses it.
TEST(LayerRecode, DamagedChunksAreRefused) {
    const Cloud cloud = make_cloud(7, 300, 1);
    const LazItems items = standard_items(7, static_cast<unsigned>(cloud.length), 50000);
    std::vector<std::uint8_t> chunk;
    encode_chunk(items, cloud.records.data(), cloud.count, cloud.length, chunk);
    const std::size_t sizesAt = cloud.length + 4;
    struct Damage {
        const char *what;
        std::size_t size;  // of the chunk given
        std::size_t layer;  // whose size is changed by `by`
        std::int64_t by;
    };
    const Damage damages[] = {
        {"truncated", chunk.size() - 1, 0, 0},
        {"cut in its size table", sizesAt + 8, 0, 0},
        {"an untouched layer's size too large", chunk.size(), 4, 1},
        {"the first layer's size of 2 bytes", chunk.size(), 0, 2 - std::int64_t{tessvane::load<std::uint32_t>(chunk.data() + sizesAt)}},
        {"the first layer too short", chunk.size(), 0, -40},
        {"Z too short", chunk.size(), 1, -40},
    };
    for (const Damage &d : damages) {
        std::vector<std::uint8_t> bad = chunk;
        std::uint8_t *size = bad.data() + sizesAt + 4 * d.layer;
        tessvane::store(size, static_cast<std::uint32_t>(tessvane::load<std::uint32_t>(size) + d.by));
        std::vector<std::uint8_t> records(cloud.count * cloud.length), changes;
        EXPECT_THROW(decode_chunk(items, bad.data(), d.size, cloud.count, records.data(), cloud.length), LazError)
            << d.what;
        EXPECT_THROW(
            decode_moved_fields(items, bad.data(), d.size, cloud.count, records.data(), cloud.length, changes),
            LazError)
            << d.what;
    }
}

}  // namespace
}  // namespace tessvane::laz
