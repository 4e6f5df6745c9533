#include "pass/las_pass.h"

#include "format/format_text.h"
#include "format/las_fields.h"
#include "pass/record_units.h"

#include <algorithm>
#include <optional>
#include <vector>

#include <cerrno>
#include <cstring>

namespace tessvane {

namespace {

using tessvane::platform::File;

class LasPass final : public RecordPass {
public:
    LasPass(File &input, std::uint64_t fileSize, const LasLayout &layout, File &output, unsigned threads,
            MoveProgress *progress, const CrsEdit *crsEdit)
        : input_(input), output_(output), span_{layout.offsetToData, layout.recordCount, layout.recordLength},
          threads_(threads), progress_(progress), headerSize_(layout.headerSize) {
        if (crsEdit != nullptr) {
            // New CRS records: the bytes before the records change size, and
            // the records and what follows them move with them.
            std::vector<std::uint8_t> prefix(static_cast<std::size_t>(layout.offsetToData));
            if (input_.read_up_to_at(prefix.data(), prefix.size(), 0) != static_cast<long long>(prefix.size()))
                throw failed(format_text("reading its header and VLRs failed: %s", std::strerror(errno)));
            tail_ = OutputTail::without_crs_evlrs(reader_of(input_), prefix.data(), layout.headerSize,
                                                  layout.records_end(), fileSize);
            prefix_ = edit_crs_records(std::move(prefix), *crsEdit);
            span_.outputOffset = prefix_.size();
            tail_->write(input_, output_, span_.outputOffset + layout.recordCount * layout.recordLength);
            return;
        }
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
        if (tail_) {
            // The header's scale factors, offsets and box, in the edited prefix.
            take_moved_fields(prefix_.data(), header);
            const std::uint64_t newTail = span_.outputOffset + span_.count * span_.recordLength;
            tail_->fix_header(prefix_.data(), std::min<std::size_t>(headerSize_, prefix_.size()), newTail);
            if (!output_.write_all_at(prefix_.data(), prefix_.size(), 0))
                throw failed(format_text("writing the output failed: %s", std::strerror(errno)));
            return;
        }
        if (!output_.write_all_at(header, header_size_las10, 0))
            throw failed(format_text("writing the output failed: %s", std::strerror(errno)));
    }

private:
    File &input_;
    File &output_;
    RecordSpan span_;
    const unsigned threads_;
    MoveProgress *progress_;
    const std::size_t headerSize_;
    std::vector<std::uint8_t> prefix_;  // with new CRS records
    std::optional<OutputTail> tail_;    // with new CRS records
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
        if (failure.fault.axis == unmappable_axis)
            return refused(format_text("record %llu lies where the change of CRS cannot take it (outside the "
                                       "projection's domain or a grid's extent)",
                                       static_cast<unsigned long long>(failure.fault.record)));
        return refused(format_text("the moved %c coordinate of record %llu cannot be stored as a 32-bit integer %s",
                                   axis_names[failure.fault.axis],
                                   static_cast<unsigned long long>(failure.fault.record), why));
    }
    }
}

std::unique_ptr<RecordPass> make_las_pass(File &input, std::uint64_t fileSize, const LasLayout &layout, File &output,
                                          unsigned threads, MoveProgress *progress, const CrsEdit *crsEdit) {
    return std::make_unique<LasPass>(input, fileSize, layout, output, threads, progress, crsEdit);
}

}  // namespace tessvane
