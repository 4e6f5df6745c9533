#include "pass_plan.h"

#include "compressed_pass.h"
#include "las_pass.h"

namespace tessvane {

PassKind choose_pass(Form input, Form output, const CompiledMotion &motion) {
    if (input == Form::las && output == Form::las) return PassKind::las_records;
    if (input == Form::laz && output == Form::laz && motion.identity()) return PassKind::chunk_copy;
    return PassKind::compressed_records;
}

const char *pass_name(PassKind kind) {
    switch (kind) {
    case PassKind::las_records: return "las_records";
    case PassKind::chunk_copy: return "chunk_copy";
    default: return "compressed_records";
    }
}

std::unique_ptr<RecordPass> make_pass(PassKind kind, Form input, Form output, lidar::platform::File &in,
                                      std::uint64_t fileSize, const LasLayout &layout, lidar::platform::File &out,
                                      const PassSettings &settings) {
    switch (kind) {
    case PassKind::las_records:
        return make_las_pass(in, fileSize, layout, out, settings.threads, settings.progress);
    case PassKind::chunk_copy:
        return make_chunk_copy_pass(in, fileSize, layout, out, settings.progress);
    default: {
        CompressedPassSettings compressed;
        compressed.inputLaz = input == Form::laz;
        compressed.outputLaz = output == Form::laz;
        compressed.chunkSize = settings.chunkSize;
        compressed.threads = settings.threads;
        compressed.progress = settings.progress;
        return make_compressed_pass(in, fileSize, layout, out, compressed);
    }
    }
}

}  // namespace tessvane
