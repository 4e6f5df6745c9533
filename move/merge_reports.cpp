#include "move/merge_reports.h"

#include "base/platform.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>

namespace tessvane::move {

namespace {

using nlohmann::json;

struct Loaded {
    std::string path;
    json report;
};

// The key of an input across reports: its exact bytes.
std::string input_key(const json &entry) {
    if (entry.contains("input_hex")) return "hex:" + entry["input_hex"].get<std::string>();
    return "name:" + entry.at("input").get<std::string>();
}

int refuse(const std::string &what) {
    std::fprintf(stderr, "tessvane-move: %s\n", what.c_str());
    return 2;
}

}  // namespace

int merge_reports(const std::vector<std::string> &reports, const std::string &output) {
    std::vector<Loaded> loaded;
    for (const std::string &path : reports) {
        std::ifstream in(path);
        if (!in) return refuse(path + ": cannot read it: " + std::strerror(errno));
        try {
            json report = json::parse(in);
            if (report.value("tool", "") != "tessvane-move" || report.value("report_version", 0) != 1 ||
                !report["files"].is_array() || !report["totals"].is_object())
                return refuse(path + ": not a tessvane-move report of this version");
            for (const json &entry : report["files"]) (void)input_key(entry);
            loaded.push_back({path, std::move(report)});
        } catch (const json::exception &e) {
            return refuse(path + ": not a tessvane-move report: " + e.what());
        }
    }
    for (const Loaded &l : loaded)
        if (l.report["motion"] != loaded.front().report["motion"])
            return refuse(l.path + ": a report of another motion than " + loaded.front().path + "'s");

    // Runs in the order they started; a later run's word on an input wins,
    // but an input it skipped because an earlier run had moved it stays moved.
    std::stable_sort(loaded.begin(), loaded.end(), [](const Loaded &a, const Loaded &b) {
        return a.report.value("started", "") < b.report.value("started", "");
    });
    std::map<std::string, json> last;
    json merged = {{"tool", "tessvane-move"}, {"report_version", 1}, {"motion", loaded.front().report["motion"]},
                   {"slice", nullptr}, {"merged_from", json::array()}};
    std::size_t listed = 0;
    double seconds = 0;
    std::string started, finished;
    for (const Loaded &l : loaded) {
        merged["merged_from"].push_back(l.path);
        listed = std::max<std::size_t>(listed, l.report.value("inputs_listed", std::size_t{0}));
        seconds += l.report["totals"].value("seconds", 0.0);
        const std::string s = l.report.value("started", ""), f = l.report["totals"].value("finished", "");
        if (started.empty() || (!s.empty() && s < started)) started = s;
        finished = std::max(finished, f);
        for (const json &entry : l.report["files"]) {
            auto [at, isNew] = last.emplace(input_key(entry), entry);
            if (isNew) continue;
            if (at->second["status"] == "moved" && entry["status"] == "skipped") continue;
            at->second = entry;
        }
    }
    std::vector<json> files;
    for (auto &[key, entry] : last) files.push_back(std::move(entry));
    std::stable_sort(files.begin(), files.end(),
                     [](const json &a, const json &b) { return a.value("index", 0ull) < b.value("index", 0ull); });
    json totals = {{"inputs", files.size()}, {"moved", 0}, {"skipped", 0}, {"refused", 0}, {"failed", 0},
                   {"points", 0},           {"seconds", seconds}, {"finished", finished}};
    std::uint64_t points = 0;
    for (const json &entry : files) {
        const std::string status = entry.value("status", "failed");
        if (totals.contains(status)) totals[status] = totals[status].get<std::uint64_t>() + 1;
        if (status == "moved" && entry["point_count"].is_number()) points += entry["point_count"].get<std::uint64_t>();
    }
    totals["points"] = points;
    merged["started"] = started;
    merged["inputs_listed"] = listed;
    merged["files"] = std::move(files);
    merged["totals"] = totals;

    // Inputs of the list no report speaks of: a task that never ran.
    std::vector<bool> seen(listed, false);
    for (const json &entry : merged["files"]) {
        const std::size_t index = entry.value("index", listed);
        if (index < listed) seen[index] = true;
    }
    std::string missing;
    std::size_t missingCount = 0;
    for (std::size_t i = 0; i < listed; ++i)
        if (!seen[i] && missingCount++ < 10) missing += (missing.empty() ? "" : ", ") + std::to_string(i);
    merged["totals"]["missing"] = missingCount;

    const std::string text = merged.dump(1) + "\n";
    tessvane::platform::AtomicOutput out;
    if (!out.create(output) || !out.file().write_all_at(text.data(), text.size(), 0) || !out.commit()) {
        std::fprintf(stderr, "tessvane-move: cannot write the merged report %s: %s\n", output.c_str(),
                     std::strerror(errno));
        return 1;
    }
    if (missingCount > 0)
        std::fprintf(stderr, "tessvane-move: the reports speak of %zu of the %zu inputs listed; no report names input %s%s\n",
                     listed - missingCount, listed, missing.c_str(), missingCount > 10 ? " and more" : "");
    return totals["refused"].get<std::uint64_t>() + totals["failed"].get<std::uint64_t>() == 0 && missingCount == 0 ? 0 : 1;
}

}  // namespace tessvane::move
