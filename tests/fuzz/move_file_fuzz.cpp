// Any bytes as a LAS file, moved in process by tessvane-move's per-file move
// with any motion: either a whole, correct output or a clean refusal that
// leaves nothing behind; the input is never changed.
//
// A moved output must have the input's size; every byte outside the
// coordinates, the box, the offsets and the wave vectors must be the
// input's; the stored values must be the formula's against the output's
// offsets; the box must be the stored values' extremes.
#include "fuzz_support.h"
#include "move_file_input.h"
#include "job/move_one.h"

#include <cmath>

namespace {

using fuzzsupport::Bytes;

template <typename T>
T get(const std::uint8_t *at) {
    T v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

void check_moved(const Bytes &in, const Bytes &out, const tessvane::job::FileResult &r, const tessvane::VerticalTurn &m) {
    FUZZ_CHECK(out.size() == in.size());
    FUZZ_CHECK(r.layout.has_value());
    const tessvane::LasLayout &l = *r.layout;
    if (tessvane::is_identity(m)) {
        FUZZ_CHECK(out == in);
        return;
    }
    // Bytes before the records: only the offsets and the box may differ.
    for (std::size_t i = 0; i < l.offsetToData; ++i)
        if (i < 155 || i >= 227) FUZZ_CHECK(out[i] == in[i]);
    for (std::size_t i = l.records_end(); i < in.size(); ++i) FUZZ_CHECK(out[i] == in[i]);
    double scale[3], inOffset[3], outOffset[3];
    for (int a = 0; a < 3; ++a) {
        scale[a] = get<double>(in.data() + 131 + 8 * a);
        inOffset[a] = get<double>(in.data() + 155 + 8 * a);
        outOffset[a] = get<double>(out.data() + 155 + 8 * a);
        FUZZ_CHECK(std::memcmp(&outOffset[a], &r.outputOffsets[a], 8) == 0);
    }
    const double theta = m.angle * 0.01745329252;
    const double c = std::cos(theta), s = std::sin(theta);
    const double cx = m.angle == 0 ? 0 : m.rotCenterX, cy = m.angle == 0 ? 0 : m.rotCenterY;
    const std::size_t vector = l.format->waveVectorOffset;
    double lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (std::uint64_t k = 0; k < l.recordCount; ++k) {
        const std::uint8_t *a = in.data() + l.offsetToData + k * l.recordLength;
        const std::uint8_t *b = out.data() + l.offsetToData + k * l.recordLength;
        for (std::size_t i = 12; i < l.recordLength; ++i)
            if (vector == 0 || m.angle == 0 || i < vector || i >= vector + 8) FUZZ_CHECK(a[i] == b[i]);
        const double x = scale[0] * get<std::int32_t>(a) + inOffset[0];
        const double y = scale[1] * get<std::int32_t>(a + 4) + inOffset[1];
        const double z = scale[2] * get<std::int32_t>(a + 8) + inOffset[2];
        const double moved[3] = {(((x - cx) * c + cx) + (y - cy) * s) + m.transX,
                                 (((x - cx) * std::sin(-theta) + cy) + (y - cy) * c) + m.transY, z + m.transZ};
        for (int axis = 0; axis < 3; ++axis) {
            const std::int32_t v = get<std::int32_t>(b + 4 * axis);
            FUZZ_CHECK(std::llround((moved[axis] - outOffset[axis]) / scale[axis]) == v);
            lo[axis] = std::min(lo[axis], scale[axis] * v + outOffset[axis]);
            hi[axis] = std::max(hi[axis], scale[axis] * v + outOffset[axis]);
        }
    }
    if (l.recordCount > 0)
        for (int axis = 0; axis < 3; ++axis) {
            FUZZ_CHECK(get<double>(out.data() + 187 + 16 * axis) == lo[axis]);
            FUZZ_CHECK(get<double>(out.data() + 179 + 16 * axis) == hi[axis]);
        }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const movefile::Parameters p = movefile::decode(data, size);
    const Bytes input(data + movefile::file_offset(size), data + size);
    const std::string dir = fuzzsupport::scratch_dir();
    const std::string in = dir + "/in.las", out = dir + "/out.las";
    ::unlink(out.c_str());
    FUZZ_CHECK(fuzzsupport::write_file(in, input.data(), input.size()));

    tessvane::job::MoveSettings settings;
    settings.keepOffsets = p.keepOffsets;
    tessvane::VerticalTurn turn;
    turn.angle = p.values[0];
    turn.rotCenterX = p.values[1];
    turn.rotCenterY = p.values[2];
    turn.transX = p.values[3];
    turn.transY = p.values[4];
    turn.transZ = p.values[5];
    settings.motion = tessvane::motion_of(turn);
    const tessvane::job::FileResult r = tessvane::job::move_one({0, in, out}, settings, nullptr);

    Bytes after;
    FUZZ_CHECK(fuzzsupport::read_file(in, after) && after == input);
    if (r.status == tessvane::job::Status::moved) {
        Bytes output;
        FUZZ_CHECK(fuzzsupport::read_file(out, output));
        check_moved(input, output, r, turn);
    } else {
        FUZZ_CHECK(!r.reason.empty());
        FUZZ_CHECK(fuzzsupport::entries(dir) == std::vector<std::string>{"in.las"});
    }
    return 0;
}
