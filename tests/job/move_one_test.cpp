// The engine's move of one file (engine/job) asked for with typed values:
// the bytes tessvane-move writes for the same motion, and what the result
// says of files it does not move.
#include "fixtures/las_fixture.h"
#include "motion/motion.h"
#include "job/move_one.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using tessvane::VerticalTurn;
using tessvane::job::FileResult;
using tessvane::job::Job;
using tessvane::job::MoveSettings;
using tessvane::job::OutputForm;
using tessvane::job::Status;

std::vector<std::uint8_t> read_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const std::string &path, const std::vector<std::uint8_t> &bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A LAS 1.2 file of format 3 near (5000, 40000, 1) in metres.
std::string write_fixture(const testsupport::TempDir &dir) {
    lasfixture::Layout layout;
    const std::string path = dir / "in.las";
    write_bytes(path, lasfixture::make_las(layout, lasfixture::random_points(2000, 7, layout)));
    return path;
}

FileResult move_typed(const std::string &input, const std::string &output, const VerticalTurn &turn,
                      OutputForm form = OutputForm::as_input, bool keepOffsets = false, bool resume = false) {
    MoveSettings settings;
    settings.motion = tessvane::motion_of(turn);
    settings.keepOffsets = keepOffsets;
    settings.resume = resume;
    return tessvane::job::move_one(Job{0, input, output, form}, settings, nullptr);
}

TEST(JobMoveOne, WritesTheBytesOfTheCommand) {
    struct Case {
        const char *name;
        VerticalTurn turn;
        OutputForm form;
        std::vector<std::string> options;  // the same move on the command line
        bool offsetsChange;
        const char *extension;  // of both outputs
    } cases[] = {
        {"shift", {0.5, -1.25, 3, 0, 0, 0}, OutputForm::as_input, {"--translate=0.5,-1.25,3"}, false, ".las"},
        {"turn_to_laz", {10, 20, 1, 30, 5000, 40000}, OutputForm::laz,
         {"--rotate=30", "--centre=5000,40000", "--translate=10,20,1", "--to=laz"}, false, ".laz"},
        {"new_offsets", {3e7, 0, 0, 0, 0, 0}, OutputForm::as_input, {"--translate=30000000,0,0"}, true, ".las"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        const std::string input = write_fixture(dir);
        const std::string typed = dir / (std::string("typed") + c.extension);
        const std::string command = dir / (std::string("command") + c.extension);
        const FileResult r = move_typed(input, typed, c.turn, c.form);
        ASSERT_EQ(r.status, Status::moved) << r.reason;
        EXPECT_EQ(r.offsetsChanged[0], c.offsetsChange);

        std::vector<std::string> args{TESSVANE_MOVE_EXE, "--quiet", "--output=" + command};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(input);
        ASSERT_EQ(testsupport::run_capturing(args).status, 0);
        EXPECT_EQ(read_bytes(typed), read_bytes(command));
    }
}

TEST(JobMoveOne, SaysWhyAFileIsNotMoved) {
    testsupport::TempDir dir;
    const std::string input = write_fixture(dir);
    ASSERT_EQ(move_typed(input, dir / "done.las", {1, 0, 0, 0, 0, 0}).status, Status::moved);
    struct Case {
        const char *name;
        std::string input, output;
        bool keepOffsets, resume;
        Status status;
        std::string reason;
    } cases[] = {
        {"output_is_input", input, input, false, false, Status::refused,
         "the output " + input + " is the input itself"},
        {"no_input", dir / "missing.las", dir / "out.las", false, false, Status::refused,
         "cannot open it: No such file or directory"},
        {"resumed", input, dir / "done.las", false, true, Status::skipped, "its output already exists"},
        {"offsets_kept", input, dir / "far.las", true, false, Status::refused, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const FileResult r = move_typed(c.input, c.output, {3e7, 0, 0, 0, 0, 0}, OutputForm::as_input, c.keepOffsets,
                                        c.resume);
        EXPECT_EQ(r.status, c.status);
        if (!c.reason.empty()) {
            EXPECT_EQ(r.reason, c.reason);
        }
        EXPECT_FALSE(r.outputBox.has_value());
    }
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"done.las", "in.las"}));
}

}  // namespace
