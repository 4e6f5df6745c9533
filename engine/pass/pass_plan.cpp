#include "pass/pass_plan.h"

#include "pass/compressed_pass.h"
#include "pass/copc_pass.h"
#include "pass/translated_chunks.h"
#include "motion/whole_unit_shift.h"
#include "pass/las_pass.h"

namespace tessvane {

PassKind choose_pass(Form input, Form output, const CompiledMotion &motion, bool newCrsRecords, bool chunksCopyable) {
    if (output == Form::copc) {
        if (input != Form::copc || newCrsRecords) return PassKind::copc_build;
        if (motion.identity()) return PassKind::chunk_copy;
        if (motion.is_vertical_turn() && !full_laz_path_forced() && whole_unit_shift(motion.vertical_turn()))
            return PassKind::copc_translate;
        return PassKind::copc_build;
    }
    // A COPC input's records would be stale in a plain copy: its chunks go
    // through the codec's pass, which leaves them out; with no motion, to
    // LAZ, that pass copies the chunks (TESSVANE_FULL_LAZ_PATH=1 decodes
    // and codes them again).
    if (input == Form::copc)
        return output == Form::laz && motion.identity() && !full_laz_path_forced() ? PassKind::chunk_copy
                                                                                    : PassKind::compressed_records;
    if (input == Form::las && output == Form::las) return PassKind::las_records;
    // Chunks in another form than the codec's are coded anew, and so is
    // every chunk when TESSVANE_FULL_LAZ_PATH=1 asks for the full path.
    if (input == Form::laz && output == Form::laz && motion.identity() && chunksCopyable && !full_laz_path_forced())
        return PassKind::chunk_copy;
    return PassKind::compressed_records;
}

const char *pass_name(PassKind kind) {
    switch (kind) {
    case PassKind::las_records: return "las_records";
    case PassKind::chunk_copy: return "chunk_copy";
    case PassKind::copc_translate: return "copc_translate";
    case PassKind::copc_build: return "copc_build";
    default: return "compressed_records";
    }
}

std::unique_ptr<RecordPass> make_pass(PassKind kind, Form input, Form output, tessvane::platform::File &in,
                                      std::uint64_t fileSize, const LasLayout &layout, tessvane::platform::File &out,
                                      const PassSettings &settings) {
    switch (kind) {
    case PassKind::las_records:
        return make_las_pass(in, fileSize, layout, out, settings.threads, settings.progress, settings.crsEdit);
    case PassKind::chunk_copy:
        if (input == Form::copc) break;  // the codec's pass, copying the chunks
        return make_chunk_copy_pass(in, fileSize, layout, out, settings.progress, settings.crsEdit, settings.threads,
                                    settings.verify);
    case PassKind::copc_translate:
    case PassKind::copc_build: {
        CopcPassSettings copc;
        copc.inputCompressed = input != Form::las;
        copc.dropWaveform = settings.dropWaveform;
        copc.outputPath = settings.outputPath;
        copc.threads = settings.threads;
        copc.progress = settings.progress;
        copc.crsEdit = settings.crsEdit;
        return kind == PassKind::copc_translate ? make_copc_translate_pass(in, fileSize, layout, out, copc)
                                                : make_copc_build_pass(in, fileSize, layout, out, copc);
    }
    default: break;
    }
    CompressedPassSettings compressed;
    compressed.inputLaz = input != Form::las;
    compressed.outputLaz = output == Form::laz;
    compressed.dropCopc = input == Form::copc;
    // --verify decodes every chunk: a COPC's chunks then go through the codec.
    compressed.copyChunks = kind == PassKind::chunk_copy && !settings.verify;
    compressed.chunkSize = settings.chunkSize;
    compressed.threads = settings.threads;
    compressed.progress = settings.progress;
    compressed.crsEdit = settings.crsEdit;
    compressed.verify = settings.verify;
    return make_compressed_pass(in, fileSize, layout, out, compressed);
}

}  // namespace tessvane
