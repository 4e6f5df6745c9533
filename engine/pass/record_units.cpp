#include "pass/record_units.h"

#include "format/format_text.h"
#include "pass/unit_pipeline.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace tessvane {

namespace {

// A chunk is decoded whole into memory: one that claims more than this many
// bytes of records is refused rather than given the memory it asks for.
constexpr std::uint64_t most_chunk_record_bytes = std::uint64_t{512} << 20;

// Room for `bytes` of records, kept from unit to unit (grown, never shrunk).
void make_room(std::vector<std::uint8_t> &records, std::size_t bytes) {
    if (records.size() < bytes) {
        records = {};
        records.resize(bytes);
    }
}

}  // namespace

laz::ReadAt reader_of(tessvane::platform::File &file) {
    return [&file](std::uint64_t offset, std::size_t n, std::uint8_t *out) {
        return file.read_up_to_at(out, n, offset) == static_cast<long long>(n);
    };
}

Error write_failure() { return failed(format_text("writing the output failed: %s", std::strerror(errno))); }
Error read_failure() { return failed(format_text("reading it failed: %s", std::strerror(errno))); }

void refuse_too_large(const laz::Chunk &c, std::size_t index, std::size_t chunks, std::size_t recordLength) {
    if (c.points <= most_chunk_record_bytes / recordLength) return;
    throw refused(format_text("chunk %zu of %zu at offset %llu: %llu points are more than a chunk this command decodes",
                              index + 1, chunks, static_cast<unsigned long long>(c.offset),
                              static_cast<unsigned long long>(c.points)));
}

void UnitSource::read_unit(std::size_t u, const Unit &unit, UnitBuffers &buffers) const {
    if (!compressed) {
        read_unit(u, unit, buffers.records);
        return;
    }
    make_room(buffers.records, static_cast<std::size_t>(unit.points) * layout.recordLength);
    laz::decode_chunk_at(laz, table, u, read, buffers.records.data(), buffers.encoded);
}

void UnitSource::read_unit(std::size_t u, const Unit &unit, std::vector<std::uint8_t> &records) const {
    const std::size_t bytes = static_cast<std::size_t>(unit.points) * layout.recordLength;
    make_room(records, bytes);
    if (compressed) {
        laz::decode_chunk_at(laz, table, u, read, records.data());
        return;
    }
    const long long got =
        input.read_up_to_at(records.data(), bytes, layout.offsetToData + unit.firstPoint * layout.recordLength);
    if (got != static_cast<long long>(bytes))
        throw failed(got < 0 ? format_text("reading it failed: %s", std::strerror(errno))
                             : std::string("reading it failed: the file ended early (was it cut short?)"));
}

MovedExtent UnitSource::scan(const std::vector<Unit> &units, unsigned threads, const CompiledMotion &motion) const {
    std::vector<MovedExtent> extents(unit_workers(units.size(), threads));
    run_units(
        units.size(), threads,
        [&](std::size_t u, std::size_t worker, UnitBuffers &buffers) {
            read_unit(u, units[u], buffers);
            motion.include_moved_extent(buffers.records.data(), static_cast<std::size_t>(units[u].points),
                                        layout.recordLength, extents[worker]);
        },
        [](std::size_t, UnitBuffers &) {});
    MovedExtent all;
    for (const MovedExtent &e : extents) include_extent(all, e);
    return all;
}

}  // namespace tessvane
