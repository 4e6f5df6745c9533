#include "las_pass.h"

#include "format_text.h"
#include "las_bytes.h"

#include <cerrno>
#include <cstring>

namespace tessvane {

namespace {

using lidar::platform::File;

const char axis_names[3] = {'X', 'Y', 'Z'};

class LasPass final : public RecordPass {
public:
    LasPass(File &input, std::uint64_t fileSize, const LasLayout &layout, File &output, unsigned threads,
            MoveProgress *progress)
        : input_(input), output_(output), span_{layout.offsetToData, layout.recordCount, layout.recordLength},
          threads_(threads), progress_(progress) {
        // Everything but the records passes through: the header, its
        // extension and the VLRs before them; waveform data and EVLRs after.
        check(copy_bytes(input_, output_, 0, layout.offsetToData));
        check(copy_bytes(input_, output_, layout.records_end(), fileSize));
    }

    MoveOutcome move(const CompiledMotion *motion) override {
        MoveOutcome moved = move_records(input_, output_, span_, motion, progress_, threads_);
        if (moved.failure.kind != BlockFailure::unstorable) check(moved.failure);
        return moved;
    }

    MovedExtent scan(const CompiledMotion &motion) override {
        const ScanOutcome scan = scan_moved_extent(input_, span_, motion, threads_);
        check(scan.failure);
        return scan.extent;
    }

    void finish(const std::uint8_t *header) override {
        if (!output_.write_all_at(header, LAS_HEADER_SIZE, 0))
            throw failed(format_text("writing the output failed: %s", std::strerror(errno)));
    }

private:
    File &input_;
    File &output_;
    const RecordSpan span_;
    const unsigned threads_;
    MoveProgress *progress_;
};

}  // namespace

Error error_for(const BlockFailure &failure, bool axisOffsetsKept) {
    switch (failure.kind) {
    case BlockFailure::read_failed:
        return failed(failure.got < 0 ? format_text("reading it failed: %s", std::strerror(failure.error))
                                      : std::string("reading it failed: the file ended early (was it cut short?)"));
    case BlockFailure::write_failed:
        return failed(format_text("writing the output failed: %s", std::strerror(failure.error)));
    default: {
        const char *why = axisOffsetsKept ? "against its offset (--keep-offsets keeps it)"
                                          : "at its scale factor, whatever the offset";
        return refused(format_text("the moved %c coordinate of record %llu cannot be stored as a 32-bit integer %s",
                                   axis_names[failure.fault.axis],
                                   static_cast<unsigned long long>(failure.fault.record), why));
    }
    }
}

std::unique_ptr<RecordPass> make_las_pass(File &input, std::uint64_t fileSize, const LasLayout &layout, File &output,
                                          unsigned threads, MoveProgress *progress) {
    return std::make_unique<LasPass>(input, fileSize, layout, output, threads, progress);
}

}  // namespace tessvane
