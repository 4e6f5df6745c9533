// The parts of the extension module tessvane._tessvane, each adding its
// functions to the module.
#pragma once

#include <nanobind/nanobind.h>

namespace tessvane::python {

// run_move(arguments, progress) -> (status, usage_error, report, problem, messages)
void bind_move(nanobind::module_ &module);

// transform(x, y, z, turn, scale, offset) -> ("moved", X, Y, Z) | ("unstorable", index, axis) | ("refused", reason)
void bind_transform(nanobind::module_ &module);

}  // namespace tessvane::python
