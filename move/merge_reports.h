// Merging the reports of several runs (the shares of one job on a cluster,
// a run and the runs that resumed it) into one report: every input once,
// with its last status.
#pragma once

#include <string>
#include <vector>

namespace tessvane::move {

// Reads the reports, merges them and writes the result to `output`
// atomically. Returns the exit status: 0 when every input's last status is
// moved or skipped, 1 when some input's is refused or failed, 2 when a
// report cannot be read or the reports are of different motions (nothing
// written then).
int merge_reports(const std::vector<std::string> &reports, const std::string &output);

}  // namespace tessvane::move
