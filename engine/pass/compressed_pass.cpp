#include "pass/compressed_pass.h"

#include "pass/record_units.h"

#include "laz/chunk_decoder.h"
#include "laz/chunk_frame.h"
#include "crs/crs_records.h"
#include "laz/chunk_encoder.h"
#include "format/format_text.h"
#include "copc/hierarchy.h"
#include "laz/item_encoder.h"
#include "format/las_fields.h"
#include "laz/laz_container.h"
#include "laz/laz_error.h"
#include "laz/laz_file.h"
#include "pass/layered_chunks.h"
#include "pass/translated_chunks.h"
#include "pass/undecoded_translation.h"
#include "pass/unit_pipeline.h"
#include "format/vlr_records.h"
#include "laz/written_form.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

namespace tessvane {

namespace {

using tessvane::platform::File;

// Every chunk of a LAZ input decoded on `threads` threads, its records
// dropped: a damaged chunk is refused, naming it (decode_chunk_at()).
void verify_chunks(const laz::LazFileLayout &laz, const laz::ChunkTable &table, const laz::ReadAt &read,
                   unsigned threads) {
    run_units(
        table.chunks.size(), threads,
        [&](std::size_t u, std::size_t, UnitBuffers &buffers) {
            refuse_too_large(table.chunks[u], u, table.chunks.size(), laz.recordLength);
            const auto bytes = static_cast<std::size_t>(table.chunks[u].points) * laz.recordLength;
            if (buffers.records.size() < bytes) buffers.records.resize(bytes);
            laz::decode_chunk_at(laz, table, u, read, buffers.records.data(), buffers.encoded);
        },
        [](std::size_t, UnitBuffers &) {});
}

// The frame of every chunk (its first record, and layered its point count
// and layer sizes), checked as the decoders check it, reading only it.
void check_chunk_frames(const laz::LazFileLayout &laz, const laz::ChunkTable &table, const laz::ReadAt &read) {
    const std::size_t frame = laz::chunk_frame_bytes(laz.items);
    if (frame == 0) return;
    std::vector<std::uint8_t> head(frame);
    for (std::size_t i = 0; i < table.chunks.size(); ++i) {
        const laz::Chunk &c = table.chunks[i];
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(frame, c.bytes));
        if (n > 0 && !read(c.offset, n, head.data()))
            throw failed(format_text("reading it failed: %s", std::strerror(errno)));
        laz::check_chunk_frame_at(laz, table, i, head.data());
    }
}

class CompressedPass final : public RecordPass {
public:
    CompressedPass(File &input, std::uint64_t fileSize, const LasLayout &layout, File &output,
                   const CompressedPassSettings &settings)
        : input_(input), fileSize_(fileSize), layout_(layout), output_(output), settings_(settings),
          read_(reader_of(input)) {
        std::vector<std::uint8_t> prefix(layout.offsetToData);
        if (!prefix.empty() && input_.read_up_to_at(prefix.data(), prefix.size(), 0) != static_cast<long long>(prefix.size()))
            throw failed(format_text("reading its header and VLRs failed: %s", std::strerror(errno)));
        const std::vector<std::uint8_t> inputHeader(
            prefix.begin(), prefix.begin() + std::ptrdiff_t(std::min<std::size_t>(layout.headerSize, prefix.size())));
        if (settings.dropCopc) drop_copc_records(prefix);
        if (settings.inputLaz) {
            lazInput_ = laz::read_laz_layout(read_, fileSize);
            table_ = laz::read_chunk_table(read_, lazInput_.dataEnd, lazInput_.offsetToPointData, lazInput_.pointCount,
                                           lazInput_.items);
            for (std::size_t i = 0; i < table_.chunks.size(); ++i) {
                const laz::Chunk &c = table_.chunks[i];
                refuse_too_large(c, i, table_.chunks.size(), layout.recordLength);
                units_.push_back({c.firstPoint, c.points});
            }
            oldTail_ = lazInput_.dataEnd;
            prefix = las_prefix(prefix);
        } else {
            const std::uint64_t perUnit =
                settings.outputLaz ? settings.chunkSize : std::max<std::uint64_t>(1, las_unit_bytes / layout.recordLength);
            for (std::uint64_t first = 0; first < layout.recordCount; first += perUnit)
                units_.push_back({first, std::min(perUnit, layout.recordCount - first)});
            oldTail_ = layout.records_end();
        }
        if (settings.outputLaz) {
            try {
                items_ = laz::standard_items(layout.format->id, layout.recordLength, settings.chunkSize);
            } catch (const Error &e) {
                throw refused(std::string("cannot write it as LAZ: ") + e.reason());
            }
            if (settings.inputLaz) keep_input_chunking();
            prefix = laz_prefix(prefix, laz::write_laz_vlr(items_));
        }
        if (settings.crsEdit != nullptr) prefix = edit_crs_records(std::move(prefix), *settings.crsEdit);
        prefix_ = std::move(prefix);
        // What follows the records, without the COPC hierarchy of a COPC
        // input (it would no longer describe the output's chunks) and the
        // old CRS records when new ones are written.
        const bool dropCopc = settings.dropCopc, dropCrs = settings.crsEdit != nullptr;
        const auto dropped = [&](const VlrPlace &v) {
            return (dropCopc && (v.is("copc", 1000) || v.is("copc", 10000))) ||
                   (dropCrs && crs::is_crs_record(v.userId, v.recordId));
        };
        tail_ = dropCopc || dropCrs
                    ? OutputTail::without_evlrs(read_, inputHeader.data(), inputHeader.size(), oldTail_, fileSize, dropped)
                    : OutputTail(oldTail_, fileSize);
    }

    MoveOutcome move(const CompiledMotion *motion) override {
        MoveOutcome outcome;
        const std::size_t length = layout_.recordLength;
        const std::uint64_t dataAt = prefix_.size();
        position_ = dataAt + (settings_.outputLaz ? 8 : 0);
        chunkSizes_.clear();
        if (motion == nullptr && settings_.copyChunks)
            if (auto copied = copy_copc_chunks()) return *copied;
        std::vector<StoredExtremes> written(unit_workers(units_.size(), settings_.threads));
        // LAZ to LAZ by whole stored units: chunks keep their coded bytes.
        std::optional<std::array<std::int64_t, 3>> shift;
        if (motion != nullptr && motion->is_vertical_turn() && settings_.inputLaz && settings_.outputLaz)
            shift = chunk_shift(lazInput_.items, items_, motion->vertical_turn());
        // --verify: the chunks are decoded all the same (the decoded translation).
        undecodedKept_ = false;
        if (shift && !settings_.verify)
            if (auto moved = move_undecoded(*motion, *shift)) return *moved;
        std::atomic<std::size_t> translated{0};
        // Otherwise, for formats 6-10, by layers: only the coordinate layers coded anew.
        const bool byLayers = !shift && motion != nullptr && settings_.inputLaz && settings_.outputLaz &&
                              layer_path_applies(lazInput_.items, items_);
        std::atomic<std::size_t> layered{0};
        try {
            run_units(
                units_.size(), settings_.threads,
                [&](std::size_t u, std::size_t worker, UnitBuffers &buffers) {
                    const Unit &unit = units_[u];
                    // --verify: the whole chunk decoded first, for the layers kept coded.
                    if (byLayers && settings_.verify) read_unit(u, buffers);
                    if (byLayers && move_chunk_by_layers(lazInput_, table_, u, read_, *motion, buffers.records,
                                                         written[worker], buffers.encoded)) {
                        layered.fetch_add(1, std::memory_order_relaxed);
                        return;
                    }
                    // A LAZ input's chunk is read once: decoded from buffers.encoded,
                    // where a translated chunk's bytes are moved and written from.
                    read_unit(u, buffers);
                    if (shift && translate_decoded_chunk(items_, buffers.encoded, buffers.records.data(), unit.points,
                                                         length, *shift, written[worker])) {
                        translated.fetch_add(1, std::memory_order_relaxed);
                        return;
                    }
                    if (motion != nullptr) {
                        const auto fault = motion->move_records(buffers.records.data(), static_cast<std::size_t>(unit.points),
                                                                length, written[worker]);
                        if (fault) throw Unstorable{{unit.firstPoint + fault->record, fault->axis}};
                    }
                    if (settings_.outputLaz) {
                        buffers.encoded.clear();
                        laz::encode_chunk(items_, buffers.records.data(), unit.points, length, buffers.encoded);
                    }
                },
                [&](std::size_t u, UnitBuffers &buffers) {
                    const Unit &unit = units_[u];
                    if (settings_.outputLaz) {
                        if (!output_.write_all_at(buffers.encoded.data(), buffers.encoded.size(), position_)) throw write_failure();
                        chunkSizes_.push_back({items_.variable_chunks() ? static_cast<std::uint32_t>(unit.points) : 0u,
                                               static_cast<std::uint32_t>(buffers.encoded.size())});
                        position_ += buffers.encoded.size();
                    } else if (!output_.write_all_at(buffers.records.data(), unit.points * length,
                                                     dataAt + unit.firstPoint * length)) {
                        throw write_failure();
                    }
                    if (settings_.progress != nullptr) {
                        settings_.progress->records.fetch_add(unit.points, std::memory_order_relaxed);
                        // Bytes of input read: a LAZ input's chunk, not the records it holds.
                        const std::uint64_t read = settings_.inputLaz ? table_.chunks[u].bytes : unit.points * length;
                        settings_.progress->bytes.fetch_add(read, std::memory_order_relaxed);
                    }
                });
        } catch (const Unstorable &u) {
            outcome.failure.kind = BlockFailure::unstorable;
            outcome.failure.fault = u.fault;
        }
        for (const StoredExtremes &e : written) outcome.written.include(e);
        if (settings_.inputLaz && settings_.outputLaz)
            lazPath_ = shift && translated.load() == units_.size()     ? "translated_decoded"
                       : byLayers && layered.load() == units_.size() ? "layers"
                                                                      : "full";
        if (byLayers && !settings_.verify && layered.load() > 0) undecodedKept_ = true;
        return outcome;
    }

    const char *laz_path() const override { return lazPath_; }

    std::optional<bool> chunks_verified() const override {
        if (!settings_.inputLaz) return std::nullopt;
        return !undecodedKept_;
    }

    MovedExtent scan(const CompiledMotion &motion) override {
        const UnitSource source{input_, layout_, settings_.inputLaz, lazInput_, table_, read_};
        return source.scan(units_, settings_.threads, motion);
    }

    void finish(const std::uint8_t *header) override {
        // The box and offsets the move worked out; the rest of the header is
        // the input's, with the fields of the new form.
        take_moved_fields(prefix_.data(), header);
        std::uint64_t newTail = prefix_.size() + layout_.recordCount * layout_.recordLength;
        if (settings_.outputLaz) {
            const std::vector<std::uint8_t> table = laz::encode_chunk_table(chunkSizes_, items_.variable_chunks());
            if (!output_.write_all_at(table.data(), table.size(), position_)) throw write_failure();
            const auto tableAt = static_cast<std::int64_t>(position_);
            std::uint8_t pointer[8];
            std::memcpy(pointer, &tableAt, sizeof pointer);
            if (!output_.write_all_at(pointer, sizeof pointer, prefix_.size())) throw write_failure();
            newTail = position_ + table.size();
        }
        tail_.fix_header(prefix_.data(), std::min<std::size_t>(layout_.headerSize, prefix_.size()), newTail);
        if (!output_.write_all_at(prefix_.data(), prefix_.size(), 0)) throw write_failure();
        tail_.write(input_, output_, newTail);
    }

private:
    // The COPC info and extents records leave the VLRs (the hierarchy, and
    // an extents record kept as an EVLR, leave the EVLRs with the tail).
    static void drop_copc_records(std::vector<std::uint8_t> &prefix) {
        RecordPrefix edited(std::move(prefix));
        edited.remove_if([](const VlrPlace &v) { return v.is("copc", 1) || v.is("copc", 10000); });
        prefix = edited.bytes();
    }

    // COPC to LAZ with no motion: each node's chunk is a LAZ chunk of
    // variable size, coded as this codec codes the records, so the chunks
    // are copied as they are, in file order, when the hierarchy's nodes in
    // file order are the chunk table's chunks (the order the decoding path
    // writes the points in) and the output codes its chunks as the input
    // does. Nothing, with no byte of the records written, otherwise.
    std::optional<MoveOutcome> copy_copc_chunks() {
        if (!same_coding(lazInput_.items, items_) || !hierarchy_is_chunk_table()) return std::nullopt;
        const std::uint64_t dataAt = prefix_.size() + 8;
        auto chunks = copy_shifted_chunks(input_, output_, dataAt, lazInput_, table_, items_.variable_chunks(), {0, 0, 0});
        if (!chunks) return std::nullopt;
        chunkSizes_ = std::move(chunks->sizes);
        position_ = chunks->end;
        lazPath_ = "copied";
        if (settings_.progress != nullptr) {
            settings_.progress->records.fetch_add(layout_.recordCount, std::memory_order_relaxed);
            settings_.progress->bytes.fetch_add(position_ - dataAt, std::memory_order_relaxed);
        }
        return MoveOutcome{};
    }

    bool hierarchy_is_chunk_table() const {
        const auto copc = copc::find_copc(read_, fileSize_);
        if (!copc) return false;
        std::vector<copc::CopcNode> nodes = copc::read_hierarchy(read_, *copc).nodes;
        std::sort(nodes.begin(), nodes.end(),
                  [](const copc::CopcNode &a, const copc::CopcNode &b) { return a.offset < b.offset; });
        if (nodes.size() != table_.chunks.size()) return false;
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            const laz::Chunk &c = table_.chunks[i];
            if (nodes[i].offset != c.offset || nodes[i].byteSize != c.bytes || nodes[i].pointCount != c.points)
                return false;
        }
        return true;
    }

    // LAZ to LAZ keeps the input's chunks: fixed ones of its chunk size, or
    // variable ones listed in the chunk table (a pointwise input's one
    // stream, of more points than its chunk size says, among them).
    void keep_input_chunking() {
        bool fixed = !lazInput_.items.variable_chunks() && lazInput_.items.chunkSize > 0;
        for (std::size_t i = 0; fixed && i + 1 < units_.size(); ++i) fixed = units_[i].points == lazInput_.items.chunkSize;
        if (fixed && !units_.empty()) fixed = units_.back().points <= lazInput_.items.chunkSize;
        items_.chunkSize = fixed ? lazInput_.items.chunkSize : laz::variable_chunk_size;
    }

    // LAZ to LAZ by whole units with no chunk decoded (undecoded_translation.h),
    // when the header's box gives the stored extremes and every chunk takes
    // the shift; nothing, with no byte of the output's records left, otherwise.
    std::optional<MoveOutcome> move_undecoded(const CompiledMotion &motion, const std::array<std::int64_t, 3> &shift) {
        MoveOutcome outcome;
        std::optional<StoredExtremes> stored;
        if (layout_.recordCount > 0) {
            std::uint8_t header[header_size_las10];
            if (!read_(0, sizeof header, header)) throw read_failure();
            stored = stored_extremes_of_box(box_of(header), motion.input());
            const auto moved = stored ? shifted_extremes(*stored, shift) : std::nullopt;
            if (!moved) return std::nullopt;
            outcome.written = *moved;
        }
        const std::uint64_t dataAt = prefix_.size() + 8;
        auto chunks = copy_shifted_chunks(input_, output_, dataAt, lazInput_, table_, items_.variable_chunks(), shift,
                                          stored ? &*stored : nullptr);
        if (!chunks) return std::nullopt;
        chunkSizes_ = std::move(chunks->sizes);
        position_ = chunks->end;
        lazPath_ = "translated";
        undecodedKept_ = true;
        if (settings_.progress != nullptr) {
            settings_.progress->records.fetch_add(layout_.recordCount, std::memory_order_relaxed);
            settings_.progress->bytes.fetch_add(position_ - dataAt, std::memory_order_relaxed);
        }
        return outcome;
    }

    void read_unit(std::size_t u, UnitBuffers &buffers) {
        const UnitSource source{input_, layout_, settings_.inputLaz, lazInput_, table_, read_};
        source.read_unit(u, units_[u], buffers);
    }

    File &input_;
    const std::uint64_t fileSize_;
    const LasLayout layout_;
    File &output_;
    const CompressedPassSettings settings_;
    const laz::ReadAt read_;
    laz::LazFileLayout lazInput_;
    laz::ChunkTable table_;
    laz::LazItems items_;
    std::vector<Unit> units_;
    std::vector<std::uint8_t> prefix_;
    OutputTail tail_{0, 0};
    std::uint64_t oldTail_ = 0;
    std::uint64_t position_ = 0;
    std::vector<laz::ChunkSizes> chunkSizes_;
    const char *lazPath_ = nullptr;
    bool undecodedKept_ = false;  // the last move kept coded bytes it did not decode
};

// LAZ to LAZ with nothing to move: the coded chunks are the output's as
// they are, and so is everything around them.
class ChunkCopyPass final : public RecordPass {
public:
    ChunkCopyPass(File &input, std::uint64_t fileSize, const LasLayout &layout, File &output, MoveProgress *progress,
                  const CrsEdit *crsEdit, unsigned threads, bool verify)
        : input_(input), fileSize_(fileSize), layout_(layout), output_(output), progress_(progress), threads_(threads),
          verify_(verify), read_(reader_of(input)) {
        const laz::ReadAt &read = read_;
        laz_ = laz::read_laz_layout(read, fileSize);
        const laz::LazFileLayout &laz = laz_;
        table_ = laz::read_chunk_table(read, laz.dataEnd, laz.offsetToPointData, laz.pointCount, laz.items);
        check_chunk_frames(laz, table_, read);
        if (crsEdit == nullptr) return;
        // New CRS records: the coded chunks and the chunk table move along
        // with the VLRs, and the pointer to the table with them.
        std::vector<std::uint8_t> prefix(static_cast<std::size_t>(laz.offsetToPointData));
        if (!read(0, prefix.size(), prefix.data()))
            throw failed(format_text("reading its header and VLRs failed: %s", std::strerror(errno)));
        tail_.emplace(OutputTail::without_crs_evlrs(read, prefix.data(),
                                                    std::min<std::size_t>(layout.headerSize, prefix.size()),
                                                    laz.dataEnd, fileSize));
        prefix_ = edit_crs_records(std::move(prefix), *crsEdit);
        dataStart_ = laz.offsetToPointData;
        dataEnd_ = laz.dataEnd;
        chunked_ = laz.items.chunked();
    }

    MoveOutcome move(const CompiledMotion *) override {
        MoveOutcome outcome;
        if (verify_) verify_chunks(laz_, table_, read_, threads_);
        if (!tail_) {
            check(copy_bytes(input_, output_, 0, fileSize_));
        } else {
            check(copy_bytes(input_, output_, dataStart_, dataEnd_, prefix_.size()));
            if (chunked_) move_table_pointer();
            tail_->write(input_, output_, new_tail());
        }
        if (progress_ != nullptr) {
            progress_->records.fetch_add(layout_.recordCount, std::memory_order_relaxed);
            progress_->bytes.fetch_add(fileSize_, std::memory_order_relaxed);  // of input read: all of it
        }
        return outcome;
    }

    MovedExtent scan(const CompiledMotion &) override { return {}; }

    std::optional<bool> chunks_verified() const override { return verify_; }

    void finish(const std::uint8_t *header) override {
        if (!tail_) {
            if (!output_.write_all_at(header, header_size_las10, 0)) throw write_failure();
            return;
        }
        take_moved_fields(prefix_.data(), header);
        tail_->fix_header(prefix_.data(), std::min<std::size_t>(layout_.headerSize, prefix_.size()), new_tail());
        if (!output_.write_all_at(prefix_.data(), prefix_.size(), 0)) throw write_failure();
    }

private:
    std::uint64_t new_tail() const { return prefix_.size() + (dataEnd_ - dataStart_); }

    // The chunk table's offset, at the start of the point data (or, when
    // that holds -1, in the last 8 bytes before the EVLRs), moved along.
    void move_table_pointer() {
        std::uint64_t at = dataStart_;
        std::uint8_t field[8];
        for (int tries = 0; tries < 2; ++tries) {
            if (input_.read_up_to_at(field, sizeof field, at) != static_cast<long long>(sizeof field))
                throw failed(format_text("reading it failed: %s", std::strerror(errno)));
            const auto tableAt = tessvane::load<std::int64_t>(field);
            if (tableAt != -1) {
                tessvane::store(field, tableAt + static_cast<std::int64_t>(prefix_.size()) - static_cast<std::int64_t>(dataStart_));
                if (!output_.write_all_at(field, sizeof field, at - dataStart_ + prefix_.size())) throw write_failure();
                return;
            }
            at = dataEnd_ - 8;
        }
    }

    File &input_;
    const std::uint64_t fileSize_;
    const LasLayout layout_;
    File &output_;
    MoveProgress *progress_;
    const unsigned threads_;
    const bool verify_;
    const laz::ReadAt read_;
    laz::LazFileLayout laz_;
    laz::ChunkTable table_;
    std::vector<std::uint8_t> prefix_;  // with new CRS records
    std::optional<OutputTail> tail_;
    std::uint64_t dataStart_ = 0, dataEnd_ = 0;
    bool chunked_ = false;
};

}  // namespace

LasLayout read_compressed_layout(File &input, std::uint64_t fileSize) {
    const laz::LazFileLayout laz = laz::read_laz_layout(reader_of(input), fileSize);
    LasLayout layout;
    std::uint8_t header[header_size_las10];
    if (input.read_up_to_at(header, sizeof header, 0) != static_cast<long long>(sizeof header))
        throw failed(format_text("reading its header failed: %s", std::strerror(errno)));
    layout.versionMajor = read_field(header, header_field::version_major);
    layout.versionMinor = laz.versionMinor;
    layout.headerSize = laz.headerSize;
    layout.offsetToData = laz.offsetToPointData;
    layout.variableLengthRecords = laz.vlrCount;
    layout.format = point_format(laz.pointFormat);
    layout.recordLength = laz.recordLength;
    layout.recordCount = laz.pointCount;
    if (layout.versionMajor != 1 || layout.versionMinor > 4)
        throw refused(format_text("LAS version %u.%u is not one of 1.0 to 1.4", layout.versionMajor, layout.versionMinor));
    if (layout.format == nullptr || layout.recordLength < layout.format->size)
        throw refused(format_text("point format %u with records of %u bytes is not one this command moves", laz.pointFormat,
                                  unsigned{laz.recordLength}));
    return layout;
}

bool whole_compressed_file(File &file, std::uint64_t fileSize) {
    try {
        const laz::ReadAt read = reader_of(file);
        const laz::LazFileLayout layout = laz::read_laz_layout(read, fileSize);
        const laz::ChunkTable table =
            laz::read_chunk_table(read, layout.dataEnd, layout.offsetToPointData, layout.pointCount, layout.items);
        if (table.tableOffset == 0 || layout.pointCount == 0) return true;
        // The chunks fill the point data from its table offset to the table.
        std::uint64_t bytes = 0;
        for (const laz::Chunk &c : table.chunks) bytes += c.bytes;
        return bytes == table.tableOffset - (layout.offsetToPointData + 8);
    } catch (const Error &) {
        return false;
    }
}

bool chunks_copyable(File &file, std::uint64_t fileSize) {
    const laz::LazFileLayout layout = laz::read_laz_layout(reader_of(file), fileSize);
    return laz::unwritten_form(layout.items, layout.pointFormat, layout.recordLength).empty();
}

std::unique_ptr<RecordPass> make_chunk_copy_pass(File &input, std::uint64_t fileSize, const LasLayout &layout, File &output,
                                                 MoveProgress *progress, const CrsEdit *crsEdit, unsigned threads,
                                                 bool verify) {
    return std::make_unique<ChunkCopyPass>(input, fileSize, layout, output, progress, crsEdit, threads, verify);
}

std::unique_ptr<RecordPass> make_compressed_pass(File &input, std::uint64_t fileSize, const LasLayout &layout, File &output,
                                                 const CompressedPassSettings &settings) {
    return std::make_unique<CompressedPass>(input, fileSize, layout, output, settings);
}

}  // namespace tessvane
