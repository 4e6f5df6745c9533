// A LAZ file from the fuzzer (the seeds: small LAZ files of every point
// format made by the project's codec, in fixed and variable chunks, which
// the fuzzer mutates anywhere: header count and box, chunk table, chunk
// bytes), moved LAZ to LAZ by the prefix's turn and shift
// (move_file_input.h) twice in process: as tessvane-move chooses, and with
// TESSVANE_FULL_LAZ_PATH=1, which decodes, moves and encodes every chunk.
// As chosen, a translation by whole stored units decodes no chunk, a turn
// of formats 6-10 decodes and codes anew only the layers it changes, and no
// motion copies the chunks (the full path then decodes and codes them anew
// too); chunks not in the codec's own form take the full path either way.
//
// What is compared:
//  - the input is never changed, and a refusal leaves no output;
//  - the fast run refuses only files the full path refuses too; where the
//    full path refuses a chunk's frame (its first record, its point count,
//    its layer sizes), the fast run refuses it in the same words;
//  - for a translation, when both move the file against the same offsets,
//    both outputs decode (LAZ to LAS, no motion) to the same records and
//    the same header but for the box, and, where the fast output's box is
//    the full path's (the input's box was its points' box), to the same
//    bytes whole.
// What is not: the LAZ bytes themselves (a mutated chunk may decode to points
// whose coding is not its bytes, which the fast runs keep as they are),
// damage inside coded points the fast run does not decode (the full path
// refuses it; the fast run may move the file), and a turned file's records
// (a mutated layer the layer path keeps may decode differently beside the
// layers it codes anew; the unit and end-to-end tests compare those bytes
// for files as the coders write them). AddressSanitizer watches every
// buffer the fast runs read.
#include "fuzz_support.h"
#include "move_file_input.h"
#include "job/move_one.h"

#include <cstdlib>

#include <unistd.h>

namespace {

using fuzzsupport::Bytes;
using tessvane::job::FileResult;
using tessvane::job::Status;

constexpr std::size_t box_from = 179, box_to = 227;  // max X .. min Z in the LAS header

FileResult move(const std::string &in, const std::string &out, const tessvane::VerticalTurn &turn, bool keepOffsets,
                tessvane::job::OutputForm form = tessvane::job::OutputForm::as_input) {
    ::unlink(out.c_str());
    tessvane::job::MoveSettings settings;
    settings.keepOffsets = keepOffsets;
    settings.motion = tessvane::motion_of(turn);
    return tessvane::job::move_one({0, in, out, form}, settings, nullptr);
}

bool exists(const std::string &path) { return ::access(path.c_str(), F_OK) == 0; }

// The refusals of a chunk's frame (engine/laz/chunk_frame.cpp).
bool frame_refusal(const std::string &reason) {
    for (const char *words : {"fewer than its first point", "of its first point, point count and", "points, its header's count leaves it",
                              "the chunk's layers take", "too few for a coded stream", "layer is empty, yet",
                              "the chunk ends after its first point"})
        if (reason.find(words) != std::string::npos) return true;
    return false;
}

Bytes decoded(const std::string &laz, const std::string &las) {
    const FileResult r = move(laz, las, tessvane::VerticalTurn{}, false, tessvane::job::OutputForm::las);
    FUZZ_CHECK(r.status == Status::moved);
    Bytes bytes;
    FUZZ_CHECK(fuzzsupport::read_file(las, bytes));
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const movefile::Parameters p = movefile::decode(data, size);
    const Bytes input(data + movefile::file_offset(size), data + size);
    const std::string dir = fuzzsupport::scratch_dir();
    const std::string in = dir + "/in.laz", fast = dir + "/fast.laz", full = dir + "/full.laz";
    FUZZ_CHECK(fuzzsupport::write_file(in, input.data(), input.size()));
    tessvane::VerticalTurn turn;
    turn.angle = p.values[0];
    turn.rotCenterX = p.values[1];
    turn.rotCenterY = p.values[2];
    turn.transX = p.values[3];
    turn.transY = p.values[4];
    turn.transZ = p.values[5];

    ::unsetenv("TESSVANE_FULL_LAZ_PATH");
    const FileResult a = move(in, fast, turn, p.keepOffsets);
    ::setenv("TESSVANE_FULL_LAZ_PATH", "1", 1);
    const FileResult b = move(in, full, turn, p.keepOffsets);
    ::unsetenv("TESSVANE_FULL_LAZ_PATH");
    Bytes after;
    FUZZ_CHECK(fuzzsupport::read_file(in, after) && after == input);

    const bool fastMoved = a.status == Status::moved, fullMoved = b.status == Status::moved;
    if (!fastMoved) FUZZ_CHECK(!a.reason.empty() && !exists(fast));
    if (!fullMoved) FUZZ_CHECK(!b.reason.empty() && !exists(full));
    if (!fastMoved) FUZZ_CHECK(!fullMoved);
    if (!fullMoved && frame_refusal(b.reason)) FUZZ_CHECK(!fastMoved && a.reason == b.reason);
    if (!fastMoved || !fullMoved || a.outputForm != tessvane::Form::laz || turn.angle != 0) return 0;
    for (int axis = 0; axis < 3; ++axis)
        if (std::memcmp(&a.outputOffsets[axis], &b.outputOffsets[axis], sizeof(double)) != 0) return 0;

    const Bytes x = decoded(fast, dir + "/fast.las"), y = decoded(full, dir + "/full.las");
    FUZZ_CHECK(x.size() == y.size() && x.size() >= box_to);
    const bool sameBox = std::equal(x.begin() + box_from, x.begin() + box_to, y.begin() + box_from);
    if (sameBox) {
        FUZZ_CHECK(x == y);
    } else {
        FUZZ_CHECK(std::equal(x.begin(), x.begin() + box_from, y.begin()));
        FUZZ_CHECK(std::equal(x.begin() + box_to, x.end(), y.begin() + box_to));
    }
    return 0;
}
