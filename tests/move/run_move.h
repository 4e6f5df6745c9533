// Running the built tessvane-move from the tests, and reading its reports.
#pragma once

#include "test_support.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <string>
#include <vector>

namespace movetest {

// tessvane-move with these arguments, in `cwd` when given, both streams captured.
inline testsupport::CapturedRun tessvane_move(std::vector<std::string> args, const std::string &cwd = "") {
    args.insert(args.begin(), TESSVANE_MOVE_EXE);
    return testsupport::run_capturing(args, cwd);
}

inline nlohmann::json read_json(const std::string &path) {
    std::ifstream in(path);
    return nlohmann::json::parse(in);
}

}  // namespace movetest
