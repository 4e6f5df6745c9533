#include "job/move_one.h"

#include "pass/compressed_pass.h"
#include "pass/copc_pass.h"
#include "pass/kept_records.h"
#include "pass/pass_plan.h"
#include "format/format_text.h"
#include "format/quantisation.h"
#include "format/las_fields.h"
#include "base/platform.h"
#include "pass/record_units.h"
#include "format/vlr_records.h"
#include "storage/places.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>


namespace tessvane::job {

namespace {

using tessvane::platform::AtomicOutput;
using tessvane::platform::File;
using tessvane::storage::ObjectStore;

bool compressed(const std::uint8_t *header) {
    return (header[header_field::point_data_format.offset] & compressed_format_bits) != 0;
}

// True when `path` holds a LAS, LAZ or COPC file whose structure holds
// together with its size: an output a finished run left. The header against
// the points; the extended VLRs, each within the file and as many as the
// header says; for LAZ the chunk table, its chunks filling the point data
// up to it; for COPC the hierarchy, with the check every COPC input gets.
// One cut short anywhere (a machine that went down before the file system
// wrote it out) is moved again.
bool output_is_whole(const std::string &path, const std::shared_ptr<ObjectStore> &store) {
    try {
        File file = tessvane::storage::open_for_reading(path, store);
        std::uint64_t size = 0;
        if (!file.is_open() || !file.regular_file_size(size)) return false;
        std::uint8_t header[header_image_size] = {};
        const long long got = file.read_up_to_at(header, std::min<std::uint64_t>(sizeof header, size), 0);
        if (got < static_cast<long long>(header_size_las10)) return false;
        if (evlrs_cut_short(reader_of(file), header, static_cast<std::size_t>(got), size)) return false;
        if (!compressed(header)) return read_layout(header, static_cast<std::size_t>(got), size).layout.has_value();
        if (!whole_compressed_file(file, size)) return false;
        if (copc_input(file, size)) check_copc_input(file, size);
        return true;
    } catch (const Error &) {
        return false;
    }
}

Form output_form(OutputForm asked, Form input) {
    switch (asked) {
    case OutputForm::las: return Form::las;
    case OutputForm::laz: return Form::laz;
    case OutputForm::copc: return Form::copc;
    default: return input;
    }
}

}  // namespace

namespace {

class FileMove {
public:
    FileMove(const Job &job, const MoveSettings &settings, MoveProgress *progress, FileResult &result)
        : job_(job), settings_(settings), progress_(progress), result_(result), output_(settings.store) {}

    void run() {
        if (tessvane::storage::same_place(job_.input, job_.output))
            throw refused("the output " + job_.output + " is the input itself");
        if (settings_.resume && output_is_whole(job_.output, settings_.store)) {
            result_.status = Status::skipped;
            result_.reason = "its output already exists";
            return;
        }
        open_input();
        const Quantisation quant = quantisation_of(header_);
        std::copy(quant.scale, quant.scale + 3, result_.outputScales);
        const Form inputForm = *result_.inputForm;
        const Form outputForm = output_form(job_.outputForm, inputForm);
        result_.outputForm = outputForm;
        result_.crs = read_crs_of(*settings_.crsCache, input_, fileSize_, layout_, header_,
                                  needs_declared_crs(settings_.crs));
        const unsigned outputMinor = outputForm == Form::copc ? 4u : layout_.versionMinor;
        CrsPlan crsPlan = plan_crs(settings_.crs, *settings_.crsCache, result_.crs, settings_.motion, layout_, quant,
                                   result_.inputBox, outputMinor, result_.crsOutcome);
        // A change of CRS carries the motion's steps in its map; otherwise
        // the motion is compiled alone, exact.
        CompiledMotion motion =
            crsPlan.motion ? std::move(*crsPlan.motion)
                           : CompiledMotion::compile(settings_.motion, quant, quant, layout_.format->waveVectorOffset,
                                                     &result_.inputBox);
        if (!motion.identity() && layout_.recordCount > 0) refuse_unusable(quant);
        create_output();
        if (!move_through(inputForm, outputForm, motion, crsPlan)) {
            // Points the change of CRS cannot take: moved again without them.
            output_.discard();
            create_output();
            AtomicOutput kept;
            if (!kept.create(output_.local_name() + ".kept"))
                throw failed(format_text("cannot create a temporary file beside %s: %s", job_.output.c_str(),
                                         std::strerror(errno)));
            dropping_ = true;
            keep_mappable(motion, kept.file());
            move_through(Form::las, outputForm, motion, crsPlan);
        }
        std::uint64_t written = 0;
        if (output_.file().regular_file_size(written)) result_.outputBytes = written;
        output_.commit();
    }

private:
    void create_output() {
        if (!output_.create(job_.output))
            throw failed(format_text("cannot create a temporary file beside %s: %s", job_.output.c_str(),
                                     std::strerror(errno)));
    }

    // The records through the pass the forms and the motion call for, into
    // the output. False, the output unfinished, when a record the change of
    // CRS cannot take was met and such records are to be left out.
    bool move_through(Form inputForm, Form outputForm, CompiledMotion &motion, const CrsPlan &crsPlan) {
        const bool copyable = inputForm != Form::laz || chunks_copyable(input_, fileSize_);
        const PassKind kind = choose_pass(inputForm, outputForm, motion, crsPlan.edit.has_value(), copyable);
        result_.pass = kind;
        PassSettings passSettings;
        passSettings.threads = settings_.recordThreads;
        passSettings.chunkSize = settings_.chunkSize;
        passSettings.progress = progress_;
        passSettings.dropWaveform = settings_.dropWaveform;
        passSettings.outputPath = output_.local_name();
        passSettings.crsEdit = crsPlan.edit ? &*crsPlan.edit : nullptr;
        passSettings.verify = settings_.verify;
        const std::unique_ptr<RecordPass> pass =
            make_pass(kind, inputForm, outputForm, input_, fileSize_, layout_, output_.file(), passSettings);
        if (motion.identity()) {
            check(pass->move(nullptr).failure);
            result_.outputBox = result_.inputBox;
        } else if (!move_and_patch(*pass, motion)) {
            return false;
        }
        pass->finish(header_);
        result_.lazPath = pass->laz_path();
        result_.verified = pass->chunks_verified();
        if (const CopcOutcome *copc = pass->copc_outcome()) {
            result_.copc = *copc;
            // A chunk that could not take the whole-unit shift had the octree rebuilt.
            if (kind == PassKind::copc_translate && !copc->kept) result_.pass = PassKind::copc_build;
        }
        else if (outputForm == Form::copc) result_.copc = inputOctree_;  // copied whole
        return true;
    }

    // The input written to `kept` without the records the change of CRS
    // cannot take, and read from there on in its place.
    void keep_mappable(const CompiledMotion &motion, File &kept) {
        const PointMap &map = *motion.point_map();
        const Quantisation input = motion.input();
        result_.dropped = write_kept_records(
            input_, fileSize_, layout_, *result_.inputForm != Form::las, kept, settings_.recordThreads,
            [&](const std::uint8_t *records, std::size_t count, std::size_t length, std::uint8_t *keep) {
                mark_mappable(map, input, records, count, length, keep);
            });
        std::uint64_t size = 0;
        if (!kept.regular_file_size(size)) throw failed(format_text("reading it back failed: %s", std::strerror(errno)));
        input_ = std::move(kept);
        fileSize_ = size;
        const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(header_image_size, fileSize_));
        const long long got = input_.read_up_to_at(header_, wanted, 0);
        if (got < 0) throw failed(format_text("reading it back failed: %s", std::strerror(errno)));
        layout_ = require_layout(header_, static_cast<std::size_t>(got), fileSize_);
    }

    void open_input() {
        input_ = tessvane::storage::open_for_reading(job_.input, settings_.store);
        if (!input_.is_open()) throw refused(format_text("cannot open it: %s", std::strerror(errno)));
        if (!input_.regular_file_size(fileSize_)) throw refused("it is not a regular file that can be read");
        const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(header_image_size, fileSize_));
        const long long got = input_.read_up_to_at(header_, wanted, 0);
        if (got < 0) throw failed(format_text("reading its header failed: %s", std::strerror(errno)));
        result_.inputBytes = fileSize_;
        if (static_cast<std::size_t>(got) >= header_size_las10 && compressed(header_)) {
            result_.inputForm = Form::laz;
            // A compressed file cut short says so before its COPC records or
            // chunk table, which it cuts too, are looked for.
            refuse_cut_evlrs(static_cast<std::size_t>(got));
            layout_ = read_compressed_layout(input_, fileSize_);
            if (copc_input(input_, fileSize_)) {
                inputOctree_ = check_copc_input(input_, fileSize_);
                result_.inputForm = Form::copc;
            }
        } else {
            result_.inputForm = Form::las;
            layout_ = require_layout(header_, static_cast<std::size_t>(got), fileSize_);
            refuse_cut_evlrs(static_cast<std::size_t>(got));
        }
        result_.layout = layout_;
        result_.inputBox = box_of(header_);
        const Quantisation quant = quantisation_of(header_);
        std::copy(quant.offset, quant.offset + 3, result_.inputOffsets);
        std::copy(quant.offset, quant.offset + 3, result_.outputOffsets);
    }

    void refuse_cut_evlrs(std::size_t headerBytes) {
        if (auto cut = evlrs_cut_short(reader_of(input_), header_, headerBytes, fileSize_)) throw refused(*cut);
    }

    static void refuse_unusable(const Quantisation &quant) {
        const auto problem = check_quantisation(quant);
        if (!problem) return;
        const int axis = problem->axis;
        throw refused(format_text(problem->kind == QuantisationProblem::no_coordinates
                                      ? "scale factor %g and offset %g of its %c axis give its stored values no "
                                        "coordinates"
                                      : "scale factor %g and offset %g of its %c axis leave its coordinates without "
                                        "the precision of its stored values",
                                  quant.scale[axis], quant.offset[axis], axis_names[axis]));
    }

    // Moves the records against the input's offsets; when a moved coordinate
    // does not fit them, chooses offsets that every moved coordinate fits
    // (unless told to keep them) and moves the records again. False when
    // records the change of CRS cannot take are to be left out.
    bool move_and_patch(RecordPass &pass, CompiledMotion &motion) {
        // The offsets were chosen from the whole input's box; without the
        // points left out, they are chosen from the points kept.
        if (dropping_) offsets_of_kept(pass, motion);
        MoveOutcome moved = pass.move(&motion);
        if (moved.failure.kind == BlockFailure::unstorable && moved.failure.fault.axis == unmappable_axis) {
            if (settings_.crs.dropUntransformable && !dropping_) return false;
            throw error_for(moved.failure, false);
        }
        if (moved.failure.kind == BlockFailure::unstorable) {
            if (settings_.keepOffsets) throw error_for(moved.failure, true);
            choose_new_offsets(pass, motion, moved.failure);
            moved = pass.move(&motion);
        }
        check(moved.failure);

        const Box box = moved.written.any ? motion.box_of_stored(moved.written) : motion.box_without_records(result_.inputBox);
        set_box(header_, box);
        if (motion.is_point_map()) {
            // A change of CRS: the scale factors and offsets of the new units.
            set_scales(header_, motion.output().scale);
            set_offsets(header_, motion.output().offset);
            std::copy(motion.output().scale, motion.output().scale + 3, result_.outputScales);
            for (int axis = 0; axis < 3; ++axis)
                result_.offsetsChanged[axis] = motion.output().offset[axis] != result_.inputOffsets[axis];
            result_.crsOutcome.certified = motion.certified();
            result_.crsOutcome.exactPoints = motion.exact_points();
        } else if (result_.offsetsChanged[0] || result_.offsetsChanged[1] || result_.offsetsChanged[2]) {
            set_offsets(header_, motion.output().offset);
        }
        result_.outputBox = box;
        std::copy(motion.output().offset, motion.output().offset + 3, result_.outputOffsets);
        return true;
    }

    void offsets_of_kept(RecordPass &pass, CompiledMotion &motion) {
        const MovedExtent extent = pass.scan(motion);
        if (!extent.any) return;
        const PointMap *map = motion.point_map();
        for (int axis = 0; axis < 3; ++axis) {
            // Heights the map leaves alone keep their offset, and so their stored values.
            if (axis == 2 && map != nullptr && !map->changes_heights() &&
                motion.output().scale[2] == motion.input().scale[2])
                continue;
            if (const auto offset = choose_offset(extent.min[axis], extent.max[axis], motion.output().scale[axis]))
                motion.set_output_offset(axis, *offset + 0.0);
        }
    }

    void choose_new_offsets(RecordPass &pass, CompiledMotion &motion, const BlockFailure &fault) {
        const MovedExtent extent = pass.scan(motion);
        for (int axis = 0; axis < 3; ++axis) {
            const double low = extent.min[axis], high = extent.max[axis];
            const double scale = motion.output().scale[axis];
            if (fits_offset(low, high, scale, motion.output().offset[axis])) continue;
            const auto offset = choose_offset(low, high, scale);
            if (!offset) {
                BlockFailure wide = fault;
                wide.fault.axis = axis;
                throw error_for(wide, false);
            }
            motion.set_output_offset(axis, *offset);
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
    tessvane::storage::OutputPlace output_;
    bool dropping_ = false;  // moving the records the change of CRS takes, without the others
    CopcOutcome inputOctree_;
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
    const double start = tessvane::platform::wall_seconds();
    try {
        FileMove(job, settings, progress, result).run();
    } catch (const Error &error) {
        result.status = error.kind() == Error::Kind::refused ? Status::refused : Status::failed;
        result.reason = error.reason();
        result.outputBox.reset();
    } catch (const std::bad_alloc &) {
        result.status = Status::failed;
        result.reason = "out of memory";
        result.outputBox.reset();
    }
    result.seconds = tessvane::platform::wall_seconds() - start;
    return result;
}

}  // namespace tessvane::job
