#include "move_one.h"

#include "compressed_pass.h"
#include "format_text.h"
#include "georeference.h"
#include "las_bytes.h"
#include "platform.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include <sys/stat.h>

namespace tessvane::move {

namespace {

using lidar::platform::AtomicOutput;
using lidar::platform::File;

const char axis_names[3] = {'X', 'Y', 'Z'};

// The records of one LAS file written to another at the same offsets, with
// everything around them copied as it is.
class LasPass final : public RecordPass {
public:
    LasPass(File &input, std::uint64_t fileSize, const LasLayout &layout, File &output, const MoveSettings &settings,
            MoveProgress *progress)
        : input_(input), output_(output), span_{layout.offsetToData, layout.recordCount, layout.recordLength},
          settings_(settings), progress_(progress) {
        // Everything but the records passes through: the header, its
        // extension and the VLRs before them; waveform data and EVLRs after.
        check(copy_bytes(input_, output_, 0, layout.offsetToData));
        check(copy_bytes(input_, output_, layout.records_end(), fileSize));
    }

    MoveOutcome move(const RecordTransform *transform) override {
        MoveOutcome moved = move_records(input_, output_, span_, transform, progress_, settings_.recordThreads);
        if (moved.failure.kind != BlockFailure::unstorable) check(moved.failure);
        return moved;
    }

    MovedExtent scan(const RecordTransform &transform) override {
        const ScanOutcome scan = scan_moved_extent(input_, span_, transform, settings_.recordThreads);
        check(scan.failure);
        return scan.extent;
    }

    void finish(const std::uint8_t *header) override {
        if (!output_.write_all_at(header, LAS_HEADER_SIZE, 0))
            throw failed(format_text("writing the output failed: %s", std::strerror(errno)));
    }

private:
    static void check(const BlockFailure &failure) {
        if (failure) throw stop_for(failure, false);
    }

    File &input_;
    File &output_;
    const RecordSpan span_;
    const MoveSettings &settings_;
    MoveProgress *progress_;
};

bool compressed(const std::uint8_t *header) {
    return (header[offsetof(LAS12Header, PointDataFormatID)] & compressed_format_bits) != 0;
}

// True when `path` holds a LAS or LAZ file whose header and size hold
// together: an output a finished run left. One cut short (a machine that
// went down before the file system wrote it out) is moved again.
bool output_is_whole(const std::string &path) {
    File file = File::open_for_reading(path);
    std::uint64_t size = 0;
    if (!file.is_open() || !file.regular_file_size(size)) return false;
    std::uint8_t header[header_image_size] = {};
    const long long got = file.read_up_to_at(header, std::min<std::uint64_t>(sizeof header, size), 0);
    if (got < static_cast<long long>(LAS_HEADER_SIZE)) return false;
    if (!compressed(header)) return read_layout(header, static_cast<std::size_t>(got), size).layout.has_value();
    try {
        return whole_compressed_file(file, size);
    } catch (const Stop &) {
        return false;
    }
}

}  // namespace

Stop stop_for(const BlockFailure &failure, bool axisOffsetsKept) {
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

namespace {

class FileMove {
public:
    FileMove(const Job &job, const MoveSettings &settings, MoveProgress *progress, FileResult &result)
        : job_(job), settings_(settings), progress_(progress), result_(result) {}

    void run() {
        if (lidar::platform::same_file(job_.input, job_.output))
            throw refused("the output " + job_.output + " is the input itself");
        if (settings_.resume && output_is_whole(job_.output)) {
            result_.status = Status::skipped;
            result_.reason = "its output already exists";
            return;
        }
        open_input();
        const bool identity = is_identity(settings_.motion);
        const Georeference geo = georeference_of(header_);
        if (!identity && layout_.recordCount > 0) refuse_unusable(geo);

        const Form inputForm = *result_.inputForm;
        const Form outputForm = job_.outputForm == OutputForm::as_input ? inputForm
                                : job_.outputForm == OutputForm::laz   ? Form::laz
                                                                       : Form::las;
        result_.outputForm = outputForm;
        if (!output_.create(job_.output))
            throw failed(format_text("cannot create a temporary file beside %s: %s", job_.output.c_str(),
                                     std::strerror(errno)));
        std::unique_ptr<RecordPass> pass;
        if (inputForm == Form::las && outputForm == Form::las) {
            pass = std::make_unique<LasPass>(input_, fileSize_, layout_, output_.file(), settings_, progress_);
        } else {
            CompressedPassSettings compressed;
            compressed.inputLaz = inputForm == Form::laz;
            compressed.outputLaz = outputForm == Form::laz;
            compressed.chunkSize = settings_.chunkSize;
            compressed.threads = settings_.recordThreads;
            compressed.progress = progress_;
            pass = make_compressed_pass(input_, fileSize_, layout_, output_.file(), compressed);
        }
        if (identity) {
            check(pass->move(nullptr).failure);
            result_.outputBox = result_.inputBox;
        } else {
            move_and_patch(*pass, geo);
        }
        pass->finish(header_);
        struct stat st {};
        if (::fstat(output_.file().fd(), &st) == 0) result_.outputBytes = static_cast<std::uint64_t>(st.st_size);
        if (!output_.commit())
            throw failed(format_text("putting the output in place failed: %s", std::strerror(errno)));
    }

private:
    void open_input() {
        input_ = File::open_for_reading(job_.input);
        if (!input_.is_open()) throw refused(format_text("cannot open it: %s", std::strerror(errno)));
        if (!input_.regular_file_size(fileSize_)) throw refused("it is not a regular file that can be read");
        const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(header_image_size, fileSize_));
        const long long got = input_.read_up_to_at(header_, wanted, 0);
        if (got < 0) throw failed(format_text("reading its header failed: %s", std::strerror(errno)));
        result_.inputBytes = fileSize_;
        if (static_cast<std::size_t>(got) >= LAS_HEADER_SIZE && compressed(header_)) {
            result_.inputForm = Form::laz;
            layout_ = read_compressed_layout(input_, fileSize_);
        } else {
            result_.inputForm = Form::las;
            const LayoutOrProblem read = read_layout(header_, static_cast<std::size_t>(got), fileSize_);
            if (!read.layout) throw refused(read.problem.reason);
            layout_ = *read.layout;
        }
        result_.layout = layout_;
        result_.inputBox = box_of(header_);
        const Georeference geo = georeference_of(header_);
        std::copy(geo.offset, geo.offset + 3, result_.inputOffsets);
        std::copy(geo.offset, geo.offset + 3, result_.outputOffsets);
    }

    static void refuse_unusable(const Georeference &geo) {
        const auto problem = check_georeference(geo);
        if (!problem) return;
        const int axis = problem->axis;
        throw refused(format_text(problem->kind == GeoreferenceProblem::no_coordinates
                                      ? "scale factor %g and offset %g of its %c axis give its stored values no "
                                        "coordinates"
                                      : "scale factor %g and offset %g of its %c axis leave its coordinates without "
                                        "the precision of its stored values",
                                  geo.scale[axis], geo.offset[axis], axis_names[axis]));
    }

    static void check(const BlockFailure &failure) {
        if (failure) throw stop_for(failure, false);
    }

    // Moves the records against the input's offsets; when a moved coordinate
    // does not fit them, chooses offsets that every moved coordinate fits
    // (unless told to keep them) and moves the records again.
    void move_and_patch(RecordPass &pass, const Georeference &geo) {
        RecordTransform transform = make_record_transform(settings_.motion, geo);
        transform.waveVectorOffset = layout_.format->waveVectorOffset;
        MoveOutcome moved = pass.move(&transform);
        if (moved.failure.kind == BlockFailure::unstorable) {
            if (settings_.keepOffsets) throw stop_for(moved.failure, true);
            choose_new_offsets(pass, transform, moved.failure);
            moved = pass.move(&transform);
        }
        check(moved.failure);

        Box box = result_.inputBox;
        if (moved.written.any) {
            for (int axis = 0; axis < 3; ++axis) {
                const double a = geo.scale[axis] * moved.written.min[axis] + transform.outOffset[axis];
                const double b = geo.scale[axis] * moved.written.max[axis] + transform.outOffset[axis];
                box.min[axis] = std::min(a, b);
                box.max[axis] = std::max(a, b);
            }
        } else {
            const double shift[3] = {settings_.motion.transX, settings_.motion.transY, settings_.motion.transZ};
            for (int axis = 0; axis < 3; ++axis)
                if (shift[axis] != 0.0) {
                    box.min[axis] += shift[axis];
                    box.max[axis] += shift[axis];
                }
        }
        set_box(header_, box);
        if (result_.offsetsChanged[0] || result_.offsetsChanged[1] || result_.offsetsChanged[2])
            set_offsets(header_, transform.outOffset);
        result_.outputBox = box;
        std::copy(transform.outOffset, transform.outOffset + 3, result_.outputOffsets);
    }

    void choose_new_offsets(RecordPass &pass, RecordTransform &transform, const BlockFailure &fault) {
        const MovedExtent extent = pass.scan(transform);
        for (int axis = 0; axis < 3; ++axis) {
            const double low = extent.min[axis], high = extent.max[axis];
            if (fits_offset(low, high, transform.geo.scale[axis], transform.outOffset[axis])) continue;
            const auto offset = choose_offset(low, high, transform.geo.scale[axis]);
            if (!offset) {
                BlockFailure wide = fault;
                wide.fault.axis = axis;
                throw stop_for(wide, false);
            }
            transform.outOffset[axis] = *offset;
            result_.offsetsChanged[axis] = true;
        }
    }

    const Job &job_;
    const MoveSettings &settings_;
    MoveProgress *progress_;
    FileResult &result_;
    File input_;
    std::uint64_t fileSize_ = 0;
    std::uint8_t header_[header_image_size] = {};
    LasLayout layout_;
    AtomicOutput output_;
};

}  // namespace

const char *status_name(Status status) {
    switch (status) {
    case Status::moved: return "moved";
    case Status::skipped: return "skipped";
    case Status::refused: return "refused";
    default: return "failed";
    }
}

FileResult move_one(const Job &job, const MoveSettings &settings, MoveProgress *progress) {
    FileResult result;
    result.job = job;
    const double start = lidar::platform::wall_seconds();
    try {
        FileMove(job, settings, progress, result).run();
    } catch (const Stop &stop) {
        result.status = stop.status;
        result.reason = stop.reason;
        result.outputBox.reset();
    } catch (const std::bad_alloc &) {
        result.status = Status::failed;
        result.reason = "out of memory";
        result.outputBox.reset();
    }
    result.seconds = lidar::platform::wall_seconds() - start;
    return result;
}

}  // namespace tessvane::move
