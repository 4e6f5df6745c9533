// The parts of the extension module tessvane._tessvane, each adding its
// functions to the module.
#pragma once

#include <nanobind/nanobind.h>

namespace tessvane::python {

// Options: tessvane-move's options as typed values (move/options_builder.h).
void bind_options(nanobind::module_ &module);

// run_move(options, progress) -> (status, usage_error, report, problem, messages)
void bind_move(nanobind::module_ &module);

// transform(x, y, z, options, scale, offset, output_scale, output_offset, threads)
//   -> ("moved", X, Y, Z, scale, offset) | ("unstorable", index, axis, scale, offset) | ("unmappable", index)
//    | ("refused", reason) | ("usage", error)
void bind_transform(nanobind::module_ &module);

}  // namespace tessvane::python
