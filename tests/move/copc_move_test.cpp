// tessvane-move reading and writing COPC, end to end: each output read back
// through the project's own hierarchy reader and LAZ decoder, every node's
// points checked against its cube, and its records compared (as a
// multiset: the octree orders them its own way) with the LAS move of the
// same input.
#include "copc_test_support.h"
#include "format/las_fields.h"
#include "fixtures/las_fixture.h"
#include "copc/record_convert.h"
#include "run_move.h"
#include "test_support.h"
#include "format/vlr_records.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace tessvane;
using testsupport::TempDir;

constexpr std::size_t scale_at = 131;

double field(const std::vector<std::uint8_t> &file, std::size_t at) {
    double v;
    std::memcpy(&v, file.data() + at, sizeof v);
    return v;
}

// The records of a LAS file, each a string, sorted.
std::vector<std::string> sorted(const std::uint8_t *records, std::size_t count, std::size_t length) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < count; ++i) out.emplace_back(reinterpret_cast<const char *>(records + i * length), length);
    std::sort(out.begin(), out.end());
    return out;
}

// A LAS file's records as the COPC writer takes them (formats 6-8).
std::vector<std::string> las_records_as_copc(const std::vector<std::uint8_t> &las) {
    std::uint32_t offset;
    std::uint16_t length;
    std::memcpy(&offset, las.data() + 96, 4);
    std::memcpy(&length, las.data() + 105, 2);
    const unsigned format = las[104] & 0x3F;
    const std::size_t count = (las.size() - offset) / length;  // fixtures without EVLRs or waveform data after
    const std::size_t outLength = copc::converted_record_length(format, length);
    std::vector<std::uint8_t> out(count * outLength);
    copc::convert_records(format, las.data() + offset, length, count, out.data());
    return sorted(out.data(), count, outLength);
}

// Reads a COPC output whole, checks every node's points lie in its cube
// (within `slack` stored units: the shared samples' writers put a few
// points a rounding outside), and returns its records sorted.
std::vector<std::string> read_copc_checked(const std::vector<std::uint8_t> &file, copc::DecodedCopc *keep = nullptr,
                                           double slack = 0) {
    copc::DecodedCopc copc = copc::decode_copc(file);
    const std::size_t length = copc.laz.recordLength;
    std::vector<std::uint8_t> all;
    for (const copc::DecodedNode &n : copc.nodes) {
        const copc::NodeCube cube = copc::node_cube(copc.layout.info, n.node.key);
        for (std::size_t i = 0; i < n.node.pointCount; ++i)
            for (int a = 0; a < 3; ++a) {
                std::int32_t v;
                std::memcpy(&v, n.records.data() + i * length + 4 * a, 4);
                const double scale = field(file, scale_at + 8 * a);
                const double c = v * scale + field(file, scale_at + 24 + 8 * a);
                EXPECT_GE(c, cube.min[a] - slack * scale) << "node " << n.node.key.d << " axis " << a;
                EXPECT_LE(c, cube.min[a] + cube.side + slack * scale) << "node " << n.node.key.d << " axis " << a;
            }
        all.insert(all.end(), n.records.begin(), n.records.end());
    }
    EXPECT_EQ(copc.hierarchy.points, copc.laz.pointCount);
    std::vector<std::string> records = sorted(all.data(), all.size() / length, length);
    if (keep != nullptr) *keep = std::move(copc);
    return records;
}

bool has_copc_records(const std::vector<std::uint8_t> &file) {
    std::optional<copc::CopcLayout> layout;
    try {
        layout = copc::find_copc(copc::memory_reader(file), file.size());
    } catch (const Error &) {
        return true;  // some of them
    }
    return layout.has_value();
}

std::vector<std::string> with(std::vector<std::string> a, std::initializer_list<std::string> more) {
    a.insert(a.end(), more);
    return a;
}

lasfixture::Layout fixture_layout(int format) {
    lasfixture::Layout layout;
    layout.format = format;
    layout.versionMinor = format >= 6 ? 4 : format >= 4 ? 3 : 2;
    layout.extraBytes = format == 1 ? 3 : 0;
    layout.offset[0] = 500000;
    layout.offset[1] = 4000000;
    return layout;
}

// LAS of every format to COPC: the records are the LAS move's, turned into
// formats 6-8; waveform formats want --drop-waveform.
TEST(CopcMove, EveryFormatToCopc) {
    const std::vector<std::string> motions[] = {{}, {"-r", "30", "-c", "500000,4000000"}};
    for (int format = 0; format <= 10; ++format) {
        SCOPED_TRACE("format " + std::to_string(format));
        TempDir dir;
        ASSERT_TRUE(lasfixture::write_random_las(dir / "in.las", fixture_layout(format), 3000, 7 + format));
        const bool waveform = format == 4 || format == 5 || format == 9 || format == 10;
        if (waveform) {
            const auto refused = movetest::tessvane_move({"-o", dir / "out.copc.laz", dir / "in.las"});
            EXPECT_EQ(refused.status, 1);
            EXPECT_NE(refused.err.find("--drop-waveform"), std::string::npos) << refused.err;
            EXPECT_FALSE(testsupport::exists(dir / "out.copc.laz"));
        }
        for (const auto &motion : motions) {
            std::vector<std::string> args = motion;
            if (waveform) args.push_back("--drop-waveform");
            const auto run = movetest::tessvane_move(
                with(args, {"--report", dir / "r.json", "-o", dir / "out.copc.laz", dir / "in.las"}));
            ASSERT_EQ(run.status, 0) << run.err;
            ASSERT_EQ(movetest::tessvane_move(with(motion, {"-o", dir / "ref.las", dir / "in.las"})).status, 0);
            const std::vector<std::uint8_t> out = testsupport::read_bytes(dir / "out.copc.laz");
            EXPECT_EQ(read_copc_checked(out), las_records_as_copc(testsupport::read_bytes(dir / "ref.las")));
            const std::vector<std::uint8_t> ref = testsupport::read_bytes(dir / "ref.las");
            for (std::size_t at = scale_at; at < 227; at += 8) EXPECT_EQ(field(out, at), field(ref, at)) << at;
            // From LAZ: the same records.
            ASSERT_EQ(movetest::tessvane_move({"-o", dir / "in.laz", dir / "in.las"}).status, 0);
            ASSERT_EQ(movetest::tessvane_move(with(args, {"-o", dir / "z.copc.laz", dir / "in.laz"})).status, 0);
            EXPECT_EQ(read_copc_checked(testsupport::read_bytes(dir / "z.copc.laz")),
                      las_records_as_copc(testsupport::read_bytes(dir / "ref.las")));
            const auto file = movetest::read_json(dir / "r.json")["files"][0];
            EXPECT_EQ(file["output_form"], "copc");
            EXPECT_EQ(file["pass"], "copc_build");
            EXPECT_EQ(file["copc"]["octree"], "rebuilt");
            for (const std::string &entry : dir.entries()) EXPECT_EQ(entry.find(".spill-"), std::string::npos) << entry;
        }
    }
}

// A COPC input of the project's own making (format 7 with extra bytes), or
// a shared sample.
struct CopcInput {
    std::string name;
    std::string path;
    double slack = 0;  // stored units a point may lie outside its node
};

// An extents record of `pairs` pairs that describes no points: each
// pair (-1000 - i, 1000 + i).
std::vector<std::uint8_t> stale_extents(std::size_t pairs) {
    std::vector<std::uint8_t> payload(16 * pairs);
    for (std::size_t i = 0; i < pairs; ++i) {
        const double min = -1000.0 - double(i), max = 1000.0 + double(i);
        std::memcpy(payload.data() + 16 * i, &min, 8);
        std::memcpy(payload.data() + 16 * i + 8, &max, 8);
    }
    return lasfixture::vlr("copc", 10000, payload);
}

// Format 7 with two extra bytes, described (one u16), and a stale extents
// record of the 17 + 1 pairs the format and extra bytes call for.
lasfixture::Layout layout_with_extents() {
    lasfixture::Layout layout = fixture_layout(7);
    layout.extraBytes = 2;
    layout.vlrs = {lasfixture::vlr("LASF_Spec", 4, lasfixture::extra_bytes_descriptor(3, "amplitude")),
                   stale_extents(17 + 1)};
    return layout;
}

std::vector<CopcInput> copc_inputs(const TempDir &dir) {
    const lasfixture::Layout layout = layout_with_extents();
    // Enough points for several nodes at the writer's defaults.
    EXPECT_TRUE(lasfixture::write_random_las(dir / "src.las", layout, 250000, 3));
    EXPECT_EQ(movetest::tessvane_move({"-o", dir / "own.copc.laz", dir / "src.las"}).status, 0);
    std::vector<CopcInput> inputs{{"own", dir / "own.copc.laz"}};
    if (const auto samples = testsupport::copc_sample_dir())
        for (const char *name : {"1.2-with-color.copc.laz", "autzen_clip_native.copc.laz"})
            if (testsupport::exists(*samples + "/" + name)) inputs.push_back({name, *samples + "/" + name, 0.5});
    if (inputs.size() == 1) std::fprintf(stderr, "no COPC samples found beside LAS_SAMPLE_DIR: only the project's own\n");
    return inputs;
}

// Whole-unit translation keeps the octree: the same nodes at the same
// bytes, only the header, each chunk's first point and the info record's
// centre differ; the records are the input's, shifted.
TEST(CopcMove, TranslationKeepsTheOctree) {
    TempDir dir;
    for (const CopcInput &input : copc_inputs(dir)) {
        SCOPED_TRACE(input.name);
        const auto run = movetest::tessvane_move(
            {"-t", "3,-2,1", "--report", dir / "r.json", "-o", dir / "t.copc.laz", input.path});
        ASSERT_EQ(run.status, 0) << run.err;
        const auto report = movetest::read_json(dir / "r.json")["files"][0];
        EXPECT_EQ(report["pass"], "copc_translate");
        EXPECT_EQ(report["copc"]["octree"], "kept");
        const std::vector<std::uint8_t> in = testsupport::read_bytes(input.path);
        const std::vector<std::uint8_t> out = testsupport::read_bytes(dir / "t.copc.laz");
        ASSERT_EQ(in.size(), out.size());
        copc::DecodedCopc a, b;
        std::vector<std::string> inRecords = read_copc_checked(in, &a, input.slack);
        read_copc_checked(out, &b, input.slack);
        ASSERT_EQ(a.hierarchy.nodes.size(), b.hierarchy.nodes.size());
        if (input.name == "own") {
            EXPECT_GT(a.hierarchy.nodes.size(), 1u);
        }
        std::size_t differing = 0;
        for (std::size_t i = 0; i < in.size(); ++i) differing += in[i] != out[i];
        std::size_t allowed = 375 + 24 + (input.name == "own" ? 48 : 0);  // header, centre, extents' X, Y, Z
        for (std::size_t n = 0; n < a.hierarchy.nodes.size(); ++n) {
            EXPECT_EQ(a.hierarchy.nodes[n].key, b.hierarchy.nodes[n].key);
            EXPECT_EQ(a.hierarchy.nodes[n].offset, b.hierarchy.nodes[n].offset);
            EXPECT_EQ(a.hierarchy.nodes[n].byteSize, b.hierarchy.nodes[n].byteSize);
            allowed += 12;  // the first point's X, Y, Z
            const std::size_t length = a.laz.recordLength;
            for (std::size_t p = 0; p < a.nodes[n].node.pointCount; ++p) {
                std::vector<std::uint8_t> moved(a.nodes[n].records.begin() + std::ptrdiff_t(p * length),
                                                a.nodes[n].records.begin() + std::ptrdiff_t((p + 1) * length));
                for (int axis = 0; axis < 3; ++axis) {
                    std::int32_t v;
                    std::memcpy(&v, moved.data() + 4 * axis, 4);
                    const double shift = (axis == 0 ? 3.0 : axis == 1 ? -2.0 : 1.0) / field(in, scale_at + 8 * axis);
                    v += static_cast<std::int32_t>(std::llround(shift));
                    std::memcpy(moved.data() + 4 * axis, &v, 4);
                }
                ASSERT_EQ(0, std::memcmp(moved.data(), b.nodes[n].records.data() + p * length, length)) << n << " " << p;
            }
        }
        EXPECT_LE(differing, allowed);
        EXPECT_DOUBLE_EQ(b.layout.info.centerX, a.layout.info.centerX + 3.0);
        EXPECT_DOUBLE_EQ(b.layout.info.centerY, a.layout.info.centerY - 2.0);
        EXPECT_DOUBLE_EQ(b.layout.info.centerZ, a.layout.info.centerZ + 1.0);
        EXPECT_EQ(b.layout.info.halfsize, a.layout.info.halfsize);
        EXPECT_EQ(b.layout.info.rootHierOffset, a.layout.info.rootHierOffset);
        EXPECT_EQ(inRecords.size(), a.laz.pointCount);
    }
}

// Any other motion rebuilds the octree; the records are those of the LAS
// move; COPC to LAS or LAZ leaves the COPC records out, with a notice.
TEST(CopcMove, TurnRebuildsAndPlainOutputsDropTheCopcRecords) {
    TempDir dir;
    for (const CopcInput &input : copc_inputs(dir)) {
        SCOPED_TRACE(input.name);
        const std::vector<std::string> turn{"-r", "30", "-c", "0,0"};
        ASSERT_EQ(movetest::tessvane_move(with(turn, {"--report", dir / "r.json", "-o", dir / "r.copc.laz", input.path})).status, 0);
        const auto report = movetest::read_json(dir / "r.json")["files"][0];
        EXPECT_EQ(report["pass"], "copc_build");
        EXPECT_EQ(report["copc"]["octree"], "rebuilt");
        const auto toLas = movetest::tessvane_move(with(turn, {"-o", dir / "r.las", input.path}));
        ASSERT_EQ(toLas.status, 0);
        EXPECT_NE(toLas.err.find("the COPC records were left out: the output is plain LAS"), std::string::npos);
        EXPECT_EQ(read_copc_checked(testsupport::read_bytes(dir / "r.copc.laz")),
                  las_records_as_copc(testsupport::read_bytes(dir / "r.las")));

        for (const char *plain : {"p.las", "p.laz"}) {
            const auto run = movetest::tessvane_move({"-q", "-t", "1,1,0", "-o", dir / plain, input.path});
            ASSERT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(run.err, "");
            const std::vector<std::uint8_t> out = testsupport::read_bytes(dir / plain);
            EXPECT_FALSE(has_copc_records(out)) << plain;
            std::uint32_t offset;
            std::uint16_t headerSize;
            std::uint32_t vlrCount;
            std::memcpy(&offset, out.data() + 96, 4);
            std::memcpy(&headerSize, out.data() + 94, 2);
            std::memcpy(&vlrCount, out.data() + 100, 4);
            for (const VlrPlace &v : walk_vlrs(read_from(out), headerSize, vlrCount, offset)) EXPECT_NE(v.userId, "copc");
            std::uint64_t evlrStart;
            std::uint32_t evlrCount;
            std::memcpy(&evlrStart, out.data() + 235, 8);
            std::memcpy(&evlrCount, out.data() + 243, 4);
            if (evlrCount > 0) {
                for (const VlrPlace &v : walk_evlrs(read_from(out), evlrStart, evlrCount, out.size()))
                    EXPECT_NE(v.userId, "copc");
            }
        }
    }
}

// Moved coordinates that leave 32 bits at the input's offsets: new offsets
// are chosen and the records moved again, from LAS, LAZ and COPC alike
// (COPC by whole units too: the octree is then rebuilt).
TEST(CopcMove, OffsetsChosenAgainFromEveryForm) {
    TempDir dir;
    lasfixture::Layout layout = fixture_layout(3);
    layout.offset[1] = 0;
    ASSERT_TRUE(lasfixture::write_random_las(dir / "in.las", layout, 5000, 9));
    ASSERT_EQ(movetest::tessvane_move({"-o", dir / "in.laz", dir / "in.las"}).status, 0);
    ASSERT_EQ(movetest::tessvane_move({"-o", dir / "in.copc.laz", dir / "in.las"}).status, 0);
    const std::vector<std::string> far{"-t", "0,20000000,0"};
    ASSERT_EQ(movetest::tessvane_move(with(far, {"-q", "-o", dir / "ref.las", dir / "in.las"})).status, 0);
    const std::vector<std::uint8_t> ref = testsupport::read_bytes(dir / "ref.las");
    for (const char *input : {"in.las", "in.laz", "in.copc.laz"}) {
        SCOPED_TRACE(input);
        const auto run = movetest::tessvane_move(with(far, {"--report", dir / "r.json", "-o", dir / "o.copc.laz", dir / input}));
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find("offsets changed"), std::string::npos);
        const std::vector<std::uint8_t> out = testsupport::read_bytes(dir / "o.copc.laz");
        for (std::size_t at = scale_at; at < 227; at += 8) EXPECT_EQ(field(out, at), field(ref, at)) << at;
        EXPECT_EQ(read_copc_checked(out), las_records_as_copc(ref));
        const auto report = movetest::read_json(dir / "r.json")["files"][0];
        EXPECT_EQ(report["pass"], "copc_build");
        EXPECT_EQ(report["copc"]["octree"], "rebuilt");
    }
}

// Forms by name, --to and folder: a COPC input stays COPC in a folder.
TEST(CopcMove, OutputFormsByNameAndFolder) {
    TempDir dir;
    ASSERT_TRUE(lasfixture::write_random_las(dir / "in.las", fixture_layout(6), 500, 4));
    ASSERT_EQ(::mkdir((dir / "a").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir / "b").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir / "c").c_str(), 0755), 0);
    ASSERT_EQ(movetest::tessvane_move({"--to=copc", "-o", dir / "a", dir / "in.las"}).status, 0);
    EXPECT_TRUE(has_copc_records(testsupport::read_bytes(dir / "a/in.copc.laz")));
    ASSERT_EQ(movetest::tessvane_move({"-t", "1,0,0", "-o", dir / "b", dir / "a/in.copc.laz"}).status, 0);
    EXPECT_TRUE(has_copc_records(testsupport::read_bytes(dir / "b/in.copc.laz")));
    ASSERT_EQ(movetest::tessvane_move({"-q", "--to=laz", "-o", dir / "c", dir / "a/in.copc.laz"}).status, 0);
    EXPECT_FALSE(has_copc_records(testsupport::read_bytes(dir / "c/in.laz")));
    EXPECT_EQ(movetest::tessvane_move({"--to=laz", "-o", dir / "x.copc.laz", dir / "in.las"}).status, 2);
    ASSERT_EQ(movetest::tessvane_move({"--to=copc", "-o", dir / "x.laz", dir / "in.las"}).status, 0);
    EXPECT_TRUE(has_copc_records(testsupport::read_bytes(dir / "x.laz")));
}

// An ending signal while the octree is being built leaves neither the
// spill folder nor its files nor the temporary output.
TEST(CopcMove, ASignalWhileBuildingLeavesNothing) {
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "out").c_str(), 0755), 0);
    ASSERT_TRUE(lasfixture::write_random_las(dir / "big.las", fixture_layout(6), 1500000, 8));
    const int pid = testsupport::start_process({TESSVANE_MOVE_EXE, "-r", "5", "-c", "0,0", "--to=copc", "-o",
                                                dir / "out", dir / "big.las"},
                                               "");
    bool spilling = false;
    for (int i = 0; i < 2000 && !spilling; ++i) {
        ::usleep(5000);
        for (const auto &entry : std::filesystem::directory_iterator(dir / "out"))
            spilling |= entry.path().filename().string().find(".spill-") != std::string::npos;
    }
    ::kill(pid, SIGTERM);
    const int status = testsupport::wait_process(pid);
    EXPECT_TRUE(spilling) << "the spill folder never appeared";
    EXPECT_TRUE(status == 1000 + SIGTERM || status == 0) << status;
    for (const auto &entry : std::filesystem::directory_iterator(dir / "out"))
        EXPECT_NE(entry.path().filename().string()[0], '.') << "left behind: " << entry.path();
}

// The EVLRs of the file, each as user id, record id and payload.
std::vector<std::string> evlrs_of(const std::vector<std::uint8_t> &file) {
    std::uint64_t start;
    std::uint32_t count;
    std::memcpy(&start, file.data() + 235, 8);
    std::memcpy(&count, file.data() + 243, 4);
    std::vector<std::string> out;
    if (count == 0) return out;
    for (const VlrPlace &v : walk_evlrs(read_from(file), start, count, file.size()))
        out.push_back(v.userId + "/" + std::to_string(v.recordId) + ":" +
                      std::string(file.begin() + std::ptrdiff_t(v.payload_offset()), file.begin() + std::ptrdiff_t(v.end())));
    return out;
}

// The input's EVLRs follow the new hierarchy in a COPC output, and stay
// when the COPC file goes back to plain LAS and LAZ (the hierarchy does not).
TEST(CopcMove, EvlrsAreKept) {
    TempDir dir;
    lasfixture::Layout layout = fixture_layout(6);
    layout.evlrCount = 2;
    layout.evlrBytes = 100;
    ASSERT_TRUE(lasfixture::write_random_las(dir / "in.las", layout, 3000, 2));
    const std::vector<std::string> kept = evlrs_of(testsupport::read_bytes(dir / "in.las"));
    ASSERT_EQ(kept.size(), 2u);
    ASSERT_EQ(movetest::tessvane_move({"-r", "3", "-c", "0,0", "-o", dir / "a.copc.laz", dir / "in.las"}).status, 0);
    std::vector<std::string> copcEvlrs = evlrs_of(testsupport::read_bytes(dir / "a.copc.laz"));
    ASSERT_EQ(copcEvlrs.size(), 3u);
    EXPECT_EQ(copcEvlrs[0].substr(0, 10), "copc/1000:");
    EXPECT_EQ(std::vector<std::string>(copcEvlrs.begin() + 1, copcEvlrs.end()), kept);
    for (const char *out : {"b.las", "b.laz", "b.copc.laz"}) {
        ASSERT_EQ(movetest::tessvane_move({"-q", "-r", "3", "-c", "0,0", "-o", dir / out, dir / "a.copc.laz"}).status, 0);
        std::vector<std::string> evlrs = evlrs_of(testsupport::read_bytes(dir / out));
        if (std::string(out) == "b.copc.laz") {
            ASSERT_FALSE(evlrs.empty());
            EXPECT_EQ(evlrs[0].substr(0, 10), "copc/1000:");
            evlrs.erase(evlrs.begin());
        }
        EXPECT_EQ(evlrs, kept) << out;
    }
}

// --drop-waveform leaves out the waveform data (LAS 1.4: an EVLR of its
// own, LAS 1.3: bytes after the records) along with the packets.
TEST(CopcMove, DroppedWaveformLeavesNoWaveformData) {
    for (const int minor : {3, 4}) {
        SCOPED_TRACE("LAS 1." + std::to_string(minor));
        TempDir dir;
        lasfixture::Layout layout = fixture_layout(minor == 4 ? 9 : 4);
        layout.versionMinor = minor;
        layout.waveformDataBytes = 700;
        layout.evlrCount = minor == 4 ? 1 : 0;
        layout.evlrBytes = 50;
        ASSERT_TRUE(lasfixture::write_random_las(dir / "in.las", layout, 2000, 6));
        const std::vector<std::string> before = minor == 4 ? evlrs_of(testsupport::read_bytes(dir / "in.las"))
                                                           : std::vector<std::string>{};
        ASSERT_EQ(movetest::tessvane_move({"--drop-waveform", "-o", dir / "o.copc.laz", dir / "in.las"}).status, 0);
        const std::vector<std::uint8_t> out = testsupport::read_bytes(dir / "o.copc.laz");
        std::uint16_t encoding;
        std::memcpy(&encoding, out.data() + 6, 2);
        EXPECT_EQ(encoding & 6, 0) << "no waveform data, internal or external";
        std::uint64_t waveformStart;
        std::memcpy(&waveformStart, out.data() + 227, 8);
        EXPECT_EQ(waveformStart, 0u);
        const std::vector<std::string> evlrs = evlrs_of(out);
        for (const std::string &e : evlrs) EXPECT_NE(e.substr(0, 16), "LASF_Spec/65535:");
        EXPECT_EQ(evlrs.size(), minor == 4 ? 2u : 1u);
        if (minor == 4) {
            ASSERT_EQ(before.size(), 2u);  // the waveform data, then the fixture's
            EXPECT_EQ(evlrs[1], before[1]);
        }
        read_copc_checked(out);
    }
}

// A hierarchy entry pointing past the file: refused, nothing written.
TEST(CopcMove, DamagedHierarchyIsRefused) {
    TempDir dir;
    const CopcInput input = copc_inputs(dir).front();
    std::vector<std::uint8_t> bytes = testsupport::read_bytes(input.path);
    const copc::CopcLayout layout = copc::find_copc(copc::memory_reader(bytes), bytes.size()).value();
    // The first entry's offset (after its 16-byte key) past the end of the file.
    const std::uint64_t past = bytes.size() + 1000;
    std::memcpy(bytes.data() + layout.info.rootHierOffset + 16, &past, 8);
    testsupport::write_bytes(dir / "bad.copc.laz", bytes);
    for (const char *out : {"o.copc.laz", "o.las", "o.laz"}) {
        const auto run = movetest::tessvane_move({"-t", "1,0,0", "-o", dir / out, dir / "bad.copc.laz"});
        EXPECT_EQ(run.status, 1) << out;
        EXPECT_FALSE(testsupport::exists(dir / out)) << out;
    }
}

// The awkward clouds: one point, every point in one place.
TEST(CopcMove, OnePointAndOnePlace) {
    struct Case {
        const char *name;
        std::size_t count;
        bool samePlace;
    } cases[] = {{"one point", 1, false}, {"2000 points in one place", 2000, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        lasfixture::Layout layout = fixture_layout(6);
        std::vector<lasfixture::Point> points = lasfixture::random_points(c.count, 5, layout);
        if (c.samePlace) std::fill(points.begin(), points.end(), points.front());
        ASSERT_TRUE(lasfixture::write_file(dir / "in.las", lasfixture::make_las(layout, points)));
        for (const std::vector<std::string> &motion :
             {std::vector<std::string>{"-t", "1,1,1"}, std::vector<std::string>{"-r", "10", "-c", "0,0"}}) {
            ASSERT_EQ(movetest::tessvane_move(with(motion, {"-o", dir / "a.copc.laz", dir / "in.las"})).status, 0);
            ASSERT_EQ(movetest::tessvane_move(with(motion, {"-o", dir / "b.copc.laz", dir / "a.copc.laz"})).status, 0);
            ASSERT_EQ(movetest::tessvane_move(with(motion, {"-o", dir / "a.las", dir / "in.las"})).status, 0);
            ASSERT_EQ(movetest::tessvane_move(with(motion, {"-o", dir / "b.las", dir / "a.las"})).status, 0);
            EXPECT_EQ(read_copc_checked(testsupport::read_bytes(dir / "b.copc.laz")),
                      las_records_as_copc(testsupport::read_bytes(dir / "b.las")));
        }
    }
}

// The payload of a file's record (VLR or EVLR) of this user and record id.
std::optional<std::vector<std::uint8_t>> record_payload(const std::vector<std::uint8_t> &file, const std::string &user,
                                                        std::uint16_t id) {
    std::vector<VlrPlace> places = walk_vlrs(read_from(file), read_field(file.data(), header_field::header_size),
                                             read_field(file.data(), header_field::number_of_vlrs),
                                             read_field(file.data(), header_field::offset_to_point_data));
    std::uint64_t start = 0;
    std::uint32_t count = 0;
    if (file[25] == 4) {
        std::memcpy(&start, file.data() + 235, 8);
        std::memcpy(&count, file.data() + 243, 4);
    }
    if (count > 0)
        for (const VlrPlace &v : walk_evlrs(read_from(file), start, count, file.size())) places.push_back(v);
    for (const VlrPlace &v : places)
        if (v.userId == user && v.recordId == id)
            return std::vector<std::uint8_t>(file.begin() + std::ptrdiff_t(v.payload_offset()),
                                             file.begin() + std::ptrdiff_t(v.end()));
    return std::nullopt;
}

// A COPC output's extents record (when it has one) lists the X, Y and Z
// of its points, as the header's box computes them, and the input's other
// pairs: after a rebuild from LAS, a turn, a reprojection and a whole-unit
// translation (the octree kept).
TEST(CopcMove, ExtentsRecordFollowsThePoints) {
    TempDir dir;
    ASSERT_TRUE(lasfixture::write_random_las(dir / "in.las", layout_with_extents(), 20000, 4));
    ASSERT_EQ(movetest::tessvane_move({"-o", dir / "in.copc.laz", dir / "in.las"}).status, 0);
    const std::vector<std::uint8_t> stale = *record_payload(testsupport::read_bytes(dir / "in.las"), "copc", 10000);
    struct Case {
        const char *name;
        const char *input;
        std::vector<std::string> motion;
        const char *pass;
    } cases[] = {
        {"built from LAS", "in.las", {}, "copc_build"},
        {"turn", "in.copc.laz", {"-r", "30", "-c", "0,0"}, "copc_build"},
        {"reprojection", "in.copc.laz", {"--from-crs=EPSG:32617", "--to-crs=EPSG:4326"}, "copc_build"},
        {"translation", "in.copc.laz", {"-t", "3,-2,1"}, "copc_translate"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto run = movetest::tessvane_move(
            with(c.motion, {"-q", "--report", dir / "r.json", "-o", dir / "out.copc.laz", dir / c.input}));
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(movetest::read_json(dir / "r.json")["files"][0]["pass"], c.pass);
        const std::vector<std::uint8_t> out = testsupport::read_bytes(dir / "out.copc.laz");
        const auto extents = record_payload(out, "copc", 10000);
        ASSERT_TRUE(extents.has_value());
        ASSERT_EQ(extents->size(), stale.size());
        const copc::DecodedCopc decoded = copc::decode_copc(out);
        for (int a = 0; a < 3; ++a) {
            double lo = INFINITY, hi = -INFINITY;
            for (const copc::DecodedNode &n : decoded.nodes)
                for (std::size_t i = 0; i < n.node.pointCount; ++i) {
                    std::int32_t v;
                    std::memcpy(&v, n.records.data() + i * decoded.laz.recordLength + 4 * a, 4);
                    const double coordinate = field(out, scale_at + 8 * a) * v + field(out, scale_at + 24 + 8 * a);
                    lo = std::min(lo, coordinate);
                    hi = std::max(hi, coordinate);
                }
            EXPECT_EQ(field(*extents, 16 * a), lo) << "axis " << a;
            EXPECT_EQ(field(*extents, 16 * a + 8), hi) << "axis " << a;
        }
        EXPECT_TRUE(std::equal(extents->begin() + 48, extents->end(), stale.begin() + 48)) << "the other pairs";
    }
}

// Extra bytes described by a deprecated array type (23: three u16) and a
// current one: a COPC output describes the array as its three elements
// ("normal [0]" ...: u16, each element's no-data, min, max, scale and
// offset, the deprecated fields zero), the current one as it was, with
// the records' bytes unchanged; the extents record, whose pairs for the
// array's elements cannot be told, is left out. LAS and LAZ outputs keep
// the input's extra bytes record byte for byte.
TEST(CopcMove, DeprecatedExtraBytesBecomeTheirElements) {
    TempDir dir;
    lasfixture::Layout layout = fixture_layout(6);
    layout.versionMinor = 4;
    layout.extraBytes = 6 + 1;
    std::vector<std::uint8_t> descriptors = lasfixture::extra_bytes_descriptor(23, "normal", 0x1F);
    const std::vector<std::uint8_t> flag = lasfixture::extra_bytes_descriptor(1, "flag", 0x02);
    descriptors.insert(descriptors.end(), flag.begin(), flag.end());
    layout.vlrs = {lasfixture::vlr("LASF_Spec", 4, descriptors), stale_extents(14 + 2)};
    ASSERT_TRUE(lasfixture::write_random_las(dir / "in.las", layout, 3000, 8));
    for (const std::vector<std::string> &motion : {std::vector<std::string>{}, std::vector<std::string>{"-t", "1,0,0"}}) {
        SCOPED_TRACE(motion.empty() ? "no motion" : "translation");
        ASSERT_EQ(movetest::tessvane_move(with(motion, {"-o", dir / "o.copc.laz", dir / "in.las"})).status, 0);
        ASSERT_EQ(movetest::tessvane_move(with(motion, {"-o", dir / "ref.las", dir / "in.las"})).status, 0);
        const std::vector<std::uint8_t> out = testsupport::read_bytes(dir / "o.copc.laz");
        EXPECT_EQ(read_copc_checked(out), las_records_as_copc(testsupport::read_bytes(dir / "ref.las")));
        EXPECT_FALSE(record_payload(out, "copc", 10000).has_value());
        const auto eb = record_payload(out, "LASF_Spec", 4);
        ASSERT_TRUE(eb.has_value());
        ASSERT_EQ(eb->size(), 4u * 192);
        for (std::size_t i = 0; i < 3; ++i) {
            SCOPED_TRACE("element " + std::to_string(i));
            const std::uint8_t *d = eb->data() + 192 * i;
            EXPECT_EQ(d[2], 3) << "unsigned short";
            EXPECT_EQ(d[3], 0x1F) << "options";
            EXPECT_EQ(std::string(reinterpret_cast<const char *>(d + 4)), "normal [" + std::to_string(i) + "]");
            for (std::size_t f = 0; f < 5; ++f) {
                EXPECT_EQ(0, std::memcmp(d + 40 + 24 * f, descriptors.data() + 40 + 24 * f + 8 * i, 8)) << "field " << f;
                EXPECT_TRUE(std::all_of(d + 48 + 24 * f, d + 64 + 24 * f, [](std::uint8_t b) { return b == 0; }));
            }
            EXPECT_EQ(0, std::memcmp(d + 160, descriptors.data() + 160, 32)) << "description";
        }
        EXPECT_TRUE(std::equal(flag.begin(), flag.end(), eb->begin() + 3 * 192));
        for (const char *plain : {"o.las", "o.laz"}) {
            ASSERT_EQ(movetest::tessvane_move(with(motion, {"-o", dir / plain, dir / "in.las"})).status, 0);
            EXPECT_EQ(record_payload(testsupport::read_bytes(dir / plain), "LASF_Spec", 4), descriptors) << plain;
        }
    }
}

// COPC to LAZ with no motion copies the COPC's chunks in file order, with
// a chunk table of them and a plain LAZ's records: the file the decoding
// path (TESSVANE_FULL_LAZ_PATH=1) writes, byte for byte, for a COPC this
// codec wrote; for the shared samples (chunks another coder wrote), the
// same points in the same order.
TEST(CopcMove, CopcToLazCopiesTheChunks) {
    TempDir dir;
    for (const CopcInput &input : copc_inputs(dir)) {
        SCOPED_TRACE(input.name);
        const auto run = movetest::tessvane_move({"--report", dir / "r.json", "-o", dir / "copy.laz", input.path});
        ASSERT_EQ(run.status, 0) << run.err;
        const auto report = movetest::read_json(dir / "r.json")["files"][0];
        EXPECT_EQ(report["pass"], "chunk_copy");
        EXPECT_EQ(report["laz_path"], "copied");
        ::setenv("TESSVANE_FULL_LAZ_PATH", "1", 1);
        const auto full = movetest::tessvane_move({"--report", dir / "f.json", "-o", dir / "full.laz", input.path});
        ::unsetenv("TESSVANE_FULL_LAZ_PATH");
        ASSERT_EQ(full.status, 0) << full.err;
        EXPECT_EQ(movetest::read_json(dir / "f.json")["files"][0]["pass"], "compressed_records");
        const std::vector<std::uint8_t> copy = testsupport::read_bytes(dir / "copy.laz");
        EXPECT_FALSE(has_copc_records(copy));
        if (input.name == "own") {
            EXPECT_EQ(copy, testsupport::read_bytes(dir / "full.laz"));
        }
        ASSERT_EQ(movetest::tessvane_move({"-o", dir / "copy.las", dir / "copy.laz"}).status, 0);
        ASSERT_EQ(movetest::tessvane_move({"-o", dir / "full.las", dir / "full.laz"}).status, 0);
        EXPECT_EQ(testsupport::read_bytes(dir / "copy.las"), testsupport::read_bytes(dir / "full.las"));
    }
}

}  // namespace

// A LAS 1.2 file georeferenced by GeoTIFF keys: its COPC says the same CRS
// as the WKT record COPC readers read (the keys alone would be ignored once
// the WKT bit is set), and keeps the file's other VLRs.
TEST(CopcMove, GeoTiffKeysBecomeTheWktOfTheSameCrs) {
    const auto samples = testsupport::sample_dir();
    if (!samples) GTEST_SKIP() << "LAS_SAMPLE_DIR is not set: test_utm17.las (GeoTIFF keys of EPSG:32617) is not here";
    TempDir dir;
    const auto r = movetest::tessvane_move({"-o", dir / "u.copc.laz", *samples + "/test_utm17.las"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::uint8_t> out = testsupport::read_bytes(dir / "u.copc.laz");
    const RecordPrefix prefix(std::vector<std::uint8_t>(out.begin(), out.begin() + read_field(out.data(), header_field::offset_to_point_data)));
    std::vector<std::string> crsRecords;
    std::string wkt;
    for (const VlrPlace &v : prefix.vlrs())
        if (v.userId == "LASF_Projection") {
            crsRecords.push_back(std::to_string(v.recordId));
            if (v.recordId == 2112) {
                const auto payload = prefix.payload(v);
                wkt.assign(payload.begin(), payload.end());
            }
        }
    EXPECT_EQ(crsRecords, std::vector<std::string>{"2112"});
    EXPECT_NE(wkt.find("UTM zone 17N"), std::string::npos) << wkt;
    EXPECT_NE(wkt.find("32617"), std::string::npos) << wkt;
    EXPECT_TRUE(read_field(out.data(), header_field::global_encoding) & 0x10);
}

namespace {

// Where a LAS 1.4 file with EVLRs (LAS, LAZ or COPC) can be cut: inside the
// points, inside the chunk table (LAZ), in each EVLR's header and payload
// (a COPC file's hierarchy among them), and one byte short.
std::vector<std::pair<std::string, std::uint64_t>> cut_places(const std::vector<std::uint8_t> &file) {
    std::vector<std::pair<std::string, std::uint64_t>> places;
    const auto offsetToData = tessvane::load<std::uint32_t>(file.data() + 96);
    places.push_back({"inside the points", offsetToData + 100});
    if ((file[104] & 0x80) != 0) {
        const auto table = tessvane::load<std::int64_t>(file.data() + offsetToData);
        places.push_back({"inside the chunk table", static_cast<std::uint64_t>(table) + 6});
    }
    const auto start = tessvane::load<std::uint64_t>(file.data() + 235);
    const auto count = tessvane::load<std::uint32_t>(file.data() + 243);
    for (const VlrPlace &v : walk_evlrs(read_from(file), start, count, file.size())) {
        const std::string which = v.userId + "/" + std::to_string(v.recordId);
        places.push_back({"inside the header of EVLR " + which, v.offset + 30});
        places.push_back({"inside the payload of EVLR " + which, v.payload_offset() + v.payloadSize / 2});
    }
    places.push_back({"one byte short", file.size() - 1});
    return places;
}

}  // namespace

// --resume: an output cut short anywhere in its structure is moved again,
// not skipped; a whole one is skipped.
TEST(CopcMove, ResumeMovesAgainEveryOutputCutShort) {
    TempDir dir;
    lasfixture::Layout layout = fixture_layout(6);
    layout.evlrCount = 2;
    layout.evlrBytes = 300;
    ASSERT_TRUE(lasfixture::write_random_las(dir / "in.las", layout, 3000, 4));
    for (const char *name : {"out.las", "out.laz", "out.copc.laz"}) {
        SCOPED_TRACE(name);
        const std::vector<std::string> move = {"--resume", "-t", "1,0,0", "--report", dir / "r.json", "-o", dir / name,
                                               dir / "in.las"};
        ASSERT_EQ(movetest::tessvane_move(move).status, 0);
        const std::vector<std::uint8_t> whole = testsupport::read_bytes(dir / name);
        ASSERT_EQ(movetest::tessvane_move(move).status, 0);
        EXPECT_EQ(movetest::read_json(dir / "r.json")["files"][0]["status"], "skipped");
        const auto places = cut_places(whole);
        ASSERT_GE(places.size(), std::string(name) == "out.las" ? 6u : 7u);
        for (const auto &[where, size] : places) {
            SCOPED_TRACE(where);
            testsupport::write_bytes(dir / name, std::vector<std::uint8_t>(whole.begin(), whole.begin() + std::ptrdiff_t(size)));
            const auto run = movetest::tessvane_move(move);
            ASSERT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(movetest::read_json(dir / "r.json")["files"][0]["status"], "moved");
            EXPECT_EQ(testsupport::read_bytes(dir / name), whole);
        }
    }
}

// A COPC input cut short is refused as truncated, as LAS and LAZ inputs
// are, wherever the cut falls.
TEST(CopcMove, TruncatedInputsSayTheyAreTruncated) {
    TempDir dir;
    lasfixture::Layout layout = fixture_layout(6);
    layout.evlrCount = 1;
    layout.evlrBytes = 300;
    ASSERT_TRUE(lasfixture::write_random_las(dir / "in.las", layout, 3000, 5));
    ASSERT_EQ(movetest::tessvane_move({"-o", dir / "in.laz", dir / "in.las"}).status, 0);
    ASSERT_EQ(movetest::tessvane_move({"-o", dir / "in.copc.laz", dir / "in.las"}).status, 0);
    for (const char *name : {"in.las", "in.laz", "in.copc.laz"}) {
        const std::vector<std::uint8_t> whole = testsupport::read_bytes(dir / name);
        for (const auto &[where, size] : cut_places(whole)) {
            SCOPED_TRACE(std::string(name) + " cut " + where);
            testsupport::write_bytes(dir / "cut", std::vector<std::uint8_t>(whole.begin(), whole.begin() + std::ptrdiff_t(size)));
            for (const char *out : {"o.las", "o.copc.laz"}) {
                const auto run = movetest::tessvane_move({"-t", "1,0,0", "-o", dir / out, dir / "cut"});
                EXPECT_EQ(run.status, 1);
                EXPECT_NE(run.err.find(": truncated: "), std::string::npos) << run.err;
                EXPECT_NE(run.err.find(" bytes missing)"), std::string::npos) << run.err;
                EXPECT_FALSE(testsupport::exists(dir / out));
            }
        }
    }
}

// A hierarchy that lies about a node's points or bytes (the chunk table
// says otherwise) is refused by every pass that reads the COPC file: the
// translation, the rebuild, and COPC to LAZ and LAS, with the same reason.
TEST(CopcMove, HierarchyAtOddsWithTheChunkTableIsRefusedByEveryPass) {
    TempDir dir;
    lasfixture::Layout layout = fixture_layout(6);
    ASSERT_TRUE(lasfixture::write_random_las(dir / "in.las", layout, 3000, 6));
    ASSERT_EQ(movetest::tessvane_move({"-o", dir / "in.copc.laz", dir / "in.las"}).status, 0);
    const std::vector<std::uint8_t> whole = testsupport::read_bytes(dir / "in.copc.laz");
    const copc::CopcLayout copcLayout = copc::find_copc(copc::memory_reader(whole), whole.size()).value();
    // The first entry of the root page that holds points.
    const std::vector<copc::HierarchyEntry> root =
        copc::parse_page(whole.data() + copcLayout.info.rootHierOffset, copcLayout.info.rootHierSize);
    std::size_t first = 0;
    while (first < root.size() && root[first].pointCount <= 0) ++first;
    ASSERT_LT(first, root.size());
    const copc::HierarchyEntry entry = root[first];
    const std::string key = std::to_string(entry.key.d) + "-" + std::to_string(entry.key.x) + "-" +
                            std::to_string(entry.key.y) + "-" + std::to_string(entry.key.z);
    struct Lie {
        const char *what;
        std::int32_t points, bytes;
    } lies[] = {
        {"one point fewer", entry.pointCount - 1, entry.byteSize},
        {"a byte fewer", entry.pointCount, entry.byteSize - 1},
        {"a byte more", entry.pointCount, entry.byteSize + 1},
    };
    const std::vector<std::string> passes[] = {{"-t", "1,0,0", "-o", dir / "o.copc.laz"},
                                               {"-r", "30", "-c", "0,0", "-o", dir / "o.copc.laz"},
                                               {"-o", dir / "o.laz"},
                                               {"-t", "1,0,0", "-o", dir / "o.las"}};
    for (const Lie &lie : lies) {
        SCOPED_TRACE(lie.what);
        std::vector<std::uint8_t> bytes = whole;
        copc::HierarchyEntry told = entry;
        told.pointCount = lie.points;
        told.byteSize = lie.bytes;
        copc::write_entry(bytes.data() + copcLayout.info.rootHierOffset + first * copc::entry_size, told);
        testsupport::write_bytes(dir / "bad.copc.laz", bytes);
        for (const auto &pass : passes) {
            SCOPED_TRACE(pass.front());
            const auto run = movetest::tessvane_move(with(pass, {dir / "bad.copc.laz"}));
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.err, "tessvane-move: " + (dir / "bad.copc.laz") + ": node " + key + " of the hierarchy claims " +
                                   (lie.points != entry.pointCount ? std::to_string(lie.points) + " points"
                                                                   : std::to_string(lie.bytes) + " bytes") +
                                   "; its chunk at offset " + std::to_string(entry.offset) + " " +
                                   (lie.points != entry.pointCount ? "holds " + std::to_string(entry.pointCount)
                                                                   : "has " + std::to_string(entry.byteSize)) +
                                   " as the chunk table says\n");
            EXPECT_FALSE(testsupport::exists(dir / pass.back()));
        }
    }
}
