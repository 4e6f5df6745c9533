// Moving a survey in shares: input lists read from a file or standard input,
// the interleaved shares of --slice, and reports of many runs merged into one.
#include "expected_move.h"
#include "run_move.h"
#include "fixtures/las_fixture.h"
#include "test_support.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using testsupport::TempDir;

using movetest::read_json;
using movetest::tessvane_move;

Bytes tiny_file(std::uint64_t seed) {
    lasfixture::Layout layout;
    layout.format = 1;
    return lasfixture::make_las(layout, lasfixture::random_points(3, seed, layout));
}

std::string tile_name(std::size_t i) { return std::string("t").append(std::to_string(i)).append(".las"); }

void write_text(const std::string &path, const std::string &text) { testsupport::write_bytes(path, Bytes(text.begin(), text.end())); }

TEST(FilesFrom, ReadsLongListsKeepsEveryByteOfANameAndReportsMissingFilesOneByOne) {
    TempDir dir;
    ::mkdir((dir / "in").c_str(), 0755);
    ::mkdir((dir / "out").c_str(), 0755);
    // Odd names: spaces inside and at the ends, a tab, a backslash, a leading
    // dash, a carriage return, bytes that are not UTF-8.
    const std::vector<std::string> odd = {" lead.las", "trail.las ", "in side.las", "tab\there.las", "back\\slash.las",
                                          "-dash.las", "cr.las\r", "caf\xe9.las"};
    std::string list = "\n";
    std::vector<std::string> names;
    for (std::size_t i = 0; i < 3000; ++i) names.push_back("tile" + std::to_string(i) + ".las");
    names.insert(names.end(), odd.begin(), odd.end());
    for (std::size_t i = 0; i < names.size(); ++i) {
        testsupport::write_bytes(dir / ("in/" + names[i]), tiny_file(i));
        list += dir / ("in/" + names[i]) + "\n" + (i % 100 == 0 ? "\n\n" : "");
    }
    list += dir / "in/missing.las";  // the last line without a newline
    write_text(dir / "list.txt", list);

    const auto r = tessvane_move({"-t", "0,0,1", "-o", dir / "out", "--files-from", dir / "list.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tessvane-move: " + (dir / "in/missing.las") + ": cannot open it: No such file or directory\n");
    for (std::size_t i = 0; i < names.size(); i += (i < 3000 ? 299 : 1))
        EXPECT_EQ(testsupport::read_bytes(dir / ("out/" + names[i])),
                  *movetest::expected_move(testsupport::read_bytes(dir / ("in/" + names[i])), {0, 0, 0, 0, 0, 1}))
            << names[i];
}

TEST(FilesFrom, StandardInputAndTheCommandLineTogether) {
    TempDir dir;
    ::mkdir((dir / "out").c_str(), 0755);
    for (const char *name : {"a.las", "b.las", "c.las"}) testsupport::write_bytes(dir / name, tiny_file(name[0]));
    write_text(dir / "list.txt", dir / "b.las" + "\n" + dir / "c.las" + "\n");
    const auto r = testsupport::run_capturing(
        {"/bin/sh", "-c", "exec \"$0\" -t 1,0,0 -o \"$1\" --report \"$2\" \"$3\" --files-from - < \"$4\"", TESSVANE_MOVE_EXE,
         dir / "out", dir / "r.json", dir / "a.las", dir / "list.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto report = read_json(dir / "r.json");
    EXPECT_EQ(report["inputs_listed"], 3);
    std::set<std::string> inputs;
    for (const auto &entry : report["files"]) inputs.insert(entry["input"].get<std::string>() + "@" + std::to_string(entry["index"].get<int>()));
    EXPECT_EQ(inputs, (std::set<std::string>{dir / "a.las@0", dir / "b.las@1", dir / "c.las@2"}));
}

TEST(Slice, EveryInputLandsInExactlyOneShareForAnyNumberOfShares) {
    TempDir dir;
    constexpr std::size_t inputs = 7;
    std::string list;
    for (std::size_t i = 0; i < inputs; ++i) {
        testsupport::write_bytes(dir / tile_name(i), tiny_file(i));
        list += dir / tile_name(i) + "\n";
    }
    write_text(dir / "list.txt", list);
    for (std::size_t n = 1; n <= inputs + 2; ++n) {
        const std::string out = dir / ("out" + std::to_string(n));
        ::mkdir(out.c_str(), 0755);
        std::multiset<std::size_t> seen;
        for (std::size_t k = 0; k < n; ++k) {
            const std::string report = out + "/r" + std::to_string(k) + ".json";
            const std::string slice = std::to_string(k) + "/" + std::to_string(n);
            const auto r = tessvane_move({"-t", "1,1,1", "-o", out, "--files-from", dir / "list.txt", "--slice", slice,
                                          "--report", report});
            ASSERT_EQ(r.status, 0) << slice << ": " << r.err;
            const auto json = read_json(report);
            EXPECT_EQ(json["slice"], slice);
            for (const auto &entry : json["files"]) {
                const std::size_t index = entry["index"];
                EXPECT_EQ(index % n, k) << "interleaved shares";
                seen.insert(index);
            }
        }
        std::multiset<std::size_t> all;
        for (std::size_t i = 0; i < inputs; ++i) all.insert(i);
        EXPECT_EQ(seen, all) << n << " shares";
    }
    for (const char *bad : {"3/3", "1", "-1/2", "1/0", "a/2", "1/2/3", "/2", "1/"}) {
        const auto r = tessvane_move({"-t", "1,1,1", "-o", dir / "x.las", "--slice", bad, dir / "t0.las"});
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_NE(r.err.find("--slice needs K/N with 0 <= K < N"), std::string::npos) << r.err;
    }
}

TEST(Slice, SameNamesAreRefusedOverTheWholeListNotJustTheShare) {
    TempDir dir;
    ::mkdir((dir / "a").c_str(), 0755);
    ::mkdir((dir / "b").c_str(), 0755);
    ::mkdir((dir / "out").c_str(), 0755);
    testsupport::write_bytes(dir / "a/t.las", tiny_file(1));
    testsupport::write_bytes(dir / "b/t.las", tiny_file(2));
    write_text(dir / "list.txt", dir / "a/t.las\n" + dir / "b/t.las\n");
    const auto r = tessvane_move({"-t", "1,1,1", "-o", dir / "out", "--files-from", dir / "list.txt", "--slice", "0/2"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("would both be written to"), std::string::npos) << r.err;
}

TEST(MergeReports, EveryInputOnceWithItsLastStatus) {
    TempDir dir;
    ::mkdir((dir / "out").c_str(), 0755);
    std::string list;
    for (int i = 0; i < 6; ++i) {
        testsupport::write_bytes(dir / tile_name(i), tiny_file(i));
        list += dir / tile_name(i) + "\n";
    }
    write_text(dir / "list.txt", list);
    const std::vector<std::string> common = {"-t", "1,2,3", "-o", dir / "out", "--files-from", dir / "list.txt"};
    auto run = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = common;
        args.insert(args.end(), extra.begin(), extra.end());
        return tessvane_move(args);
    };
    // Share 0 of 2, then everything resumed: share 0's files are skipped the
    // second time and stay moved in the merge; t5 is damaged in between.
    ASSERT_EQ(run({"--slice", "0/2", "--report", dir / "first.json"}).status, 0);
    testsupport::write_bytes(dir / "t5.las", Bytes{'L', 'A', 'S', 'F'});
    EXPECT_EQ(run({"--resume", "--report", dir / "second.json"}).status, 1);

    auto r = tessvane_move({"--merge-reports", "-o", dir / "merged.json", dir / "second.json", dir / "first.json"});
    EXPECT_EQ(r.status, 1) << r.err;
    const auto merged = read_json(dir / "merged.json");
    ASSERT_EQ(merged["files"].size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(merged["files"][i]["index"], i);
        EXPECT_EQ(merged["files"][i]["status"], i == 5 ? "refused" : "moved") << i;
    }
    EXPECT_EQ(merged["totals"]["moved"], 5);
    EXPECT_EQ(merged["totals"]["refused"], 1);
    EXPECT_EQ(merged["totals"]["points"], 15);
    EXPECT_EQ(merged["merged_from"].size(), 2u);

    // A share whose report is missing: the merge says which inputs no report names.
    r = tessvane_move({"--merge-reports", "-o", dir / "partial.json", dir / "first.json"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("the reports speak of 3 of the 6 inputs listed; no report names input 1, 3, 5"), std::string::npos)
        << r.err;
    EXPECT_EQ(read_json(dir / "partial.json")["totals"]["missing"], 3);

    // Reports of different motions, or that are not reports, are refused and nothing is written.
    ASSERT_EQ(tessvane_move({"-t", "9,9,9", "-o", dir / "other.las", "--report", dir / "other.json", dir / "t0.las"}).status, 0);
    write_text(dir / "broken.json", "{\"tool\": \"tessvane-move\", \"files\": [");
    for (const std::string &bad : {dir / "other.json", dir / "broken.json", dir / "nothing.json"}) {
        r = tessvane_move({"--merge-reports", "-o", dir / "again.json", dir / "first.json", bad});
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_EQ(r.err.rfind("tessvane-move: " + bad + ": ", 0), 0u) << r.err;
        EXPECT_FALSE(testsupport::exists(dir / "again.json"));
    }
}

}  // namespace
