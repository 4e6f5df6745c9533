#include "pass/mover.h"

#include "base/le_bytes.h"

#include <algorithm>
#include <cerrno>
#include <vector>

namespace tessvane {

namespace {

using tessvane::platform::File;

// Bytes moved per read and write: whole records, about this many.
constexpr std::size_t block_bytes = std::size_t{1} << 20;

// A buffer of at least `bytes` bytes for the calling thread, kept for the
// next file it moves: a thread moving file after file allocates (and the
// system maps) its block buffer once.
std::uint8_t *block_buffer(std::size_t bytes) {
    thread_local std::vector<std::uint8_t> buffer;
    if (buffer.size() < bytes) {
        buffer = {};  // the old one freed before the larger one is made
        buffer.resize(bytes);
    }
    return buffer.data();
}

// Blocks of whole records handed to two threads, each taking every other
// block. A block past the first failed one is skipped; every block before it
// is finished, so the failure kept is always the first in the file.
class BlockPass {
public:
    BlockPass(const RecordSpan &span, unsigned threads)
        : span_(span),
          recordsPerBlock_(static_cast<std::size_t>(std::clamp<std::uint64_t>(
              span.count, 1, std::max<std::size_t>(1, block_bytes / span.recordLength)))),
          blocks_((span.count + recordsPerBlock_ - 1) / recordsPerBlock_),
          workers_(static_cast<std::size_t>(std::clamp<std::uint64_t>(blocks_, 1, std::max(1u, threads)))) {}

    struct Block {
        std::uint64_t first;  // index of its first record
        std::size_t count;
        std::uint64_t offset;  // of its first byte in the file
        std::size_t bytes;
    };

    // Runs `work(worker, block, buffer)` for every block, which returns a
    // failure or none; gives the first failure in file order.
    template <typename Work>
    BlockFailure run(Work work) {
        const std::size_t workers = workers_;
        std::vector<std::uint64_t> failedBlock(workers, no_block);
        std::vector<BlockFailure> failures(workers);
        tessvane::platform::run_shares(workers, [&](std::size_t w) {
            std::uint8_t *buffer = block_buffer(recordsPerBlock_ * span_.recordLength);
            for (std::uint64_t index = w; index < blocks_; index += workers) {
                if (index >= firstFailed_.load(std::memory_order_acquire)) return;
                const BlockFailure failure = work(w, block(index), buffer);
                if (!failure) continue;
                failedBlock[w] = index;
                failures[w] = failure;
                std::uint64_t seen = firstFailed_.load();
                while (index < seen && !firstFailed_.compare_exchange_weak(seen, index)) {
                }
                return;
            }
        });
        BlockFailure first;
        std::uint64_t firstIndex = no_block;
        for (std::size_t w = 0; w < workers; ++w)
            if (failedBlock[w] < firstIndex) {
                firstIndex = failedBlock[w];
                first = failures[w];
            }
        return first;
    }

    std::size_t workers() const { return workers_; }

private:
    static constexpr std::uint64_t no_block = UINT64_MAX;

    Block block(std::uint64_t index) const {
        const std::uint64_t first = index * recordsPerBlock_;
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(recordsPerBlock_, span_.count - first));
        return {first, n, span_.offset + first * span_.recordLength, n * span_.recordLength};
    }

    const RecordSpan span_;
    const std::size_t recordsPerBlock_;
    const std::uint64_t blocks_;
    const std::size_t workers_;
    std::atomic<std::uint64_t> firstFailed_{no_block};
};

BlockFailure read_block(File &input, std::uint8_t *buffer, std::size_t bytes, std::uint64_t offset) {
    BlockFailure failure;
    const long long got = input.read_up_to_at(buffer, bytes, offset);
    if (got != static_cast<long long>(bytes)) {
        failure.kind = BlockFailure::read_failed;
        failure.got = got;
        failure.error = errno;
    }
    return failure;
}

BlockFailure write_block(File &output, const std::uint8_t *buffer, std::size_t bytes, std::uint64_t offset) {
    BlockFailure failure;
    if (!output.write_all_at(buffer, bytes, offset)) {
        failure.kind = BlockFailure::write_failed;
        failure.error = errno;
    }
    return failure;
}

}  // namespace

MoveOutcome move_records(File &input, File &output, const RecordSpan &span, const CompiledMotion *motion,
                         MoveProgress *progress, unsigned threads) {
    MoveOutcome outcome;
    if (span.count == 0) return outcome;
    BlockPass pass(span, threads);
    std::vector<StoredExtremes> written(pass.workers());
    outcome.failure = pass.run([&](std::size_t worker, const BlockPass::Block &block, std::uint8_t *buffer) {
        if (BlockFailure failure = read_block(input, buffer, block.bytes, block.offset)) return failure;
        if (motion != nullptr) {
            if (const auto fault = motion->move_records(buffer, block.count, span.recordLength, written[worker])) {
                BlockFailure failure;
                failure.kind = BlockFailure::unstorable;
                failure.fault = {block.first + fault->record, fault->axis};
                return failure;
            }
        }
        BlockFailure failure =
            write_block(output, buffer, block.bytes, block.offset - span.offset + span.outputOffset);
        if (!failure && progress != nullptr) {
            progress->records.fetch_add(block.count, std::memory_order_relaxed);
            progress->bytes.fetch_add(block.bytes, std::memory_order_relaxed);
        }
        return failure;
    });
    for (const StoredExtremes &e : written) outcome.written.include(e);
    return outcome;
}

BlockFailure copy_bytes(File &input, File &output, std::uint64_t from, std::uint64_t to) {
    return copy_bytes(input, output, from, to, from);
}

BlockFailure copy_bytes(File &input, File &output, std::uint64_t from, std::uint64_t to, std::uint64_t outputAt) {
    if (to <= from) return {};
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(block_bytes, to - from)));
    for (std::uint64_t at = from; at < to;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), to - at));
        if (BlockFailure failure = read_block(input, buffer.data(), n, at)) return failure;
        if (BlockFailure failure = write_block(output, buffer.data(), n, outputAt + (at - from))) return failure;
        at += n;
    }
    return {};
}

BlockFailure copy_range(File &input, std::uint64_t from, File &output, std::uint64_t to, std::uint64_t n) {
    const std::uint64_t kernel = tessvane::platform::copy_in_kernel(input, from, output, to, n);
    return copy_bytes(input, output, from + kernel, from + n, to + kernel);
}

ScanOutcome scan_moved_extent(File &input, const RecordSpan &span, const CompiledMotion &motion,
                              unsigned threads) {
    ScanOutcome outcome;
    if (span.count == 0) return outcome;
    BlockPass pass(span, threads);
    std::vector<MovedExtent> extents(pass.workers());
    outcome.failure = pass.run([&](std::size_t worker, const BlockPass::Block &block, std::uint8_t *buffer) {
        if (BlockFailure failure = read_block(input, buffer, block.bytes, block.offset)) return failure;
        motion.include_moved_extent(buffer, block.count, span.recordLength, extents[worker]);
        return BlockFailure{};
    });
    for (const MovedExtent &e : extents) include_extent(outcome.extent, e);
    return outcome;
}

}  // namespace tessvane
