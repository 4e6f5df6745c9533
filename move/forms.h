// The two forms a point cloud file takes: plain LAS, or compressed as LAZ.
#pragma once

namespace tessvane::move {

enum class Form { las, laz };

// What an output's form is to be: said by its name or --to, or its input's.
enum class OutputForm { as_input, las, laz };

inline const char *form_name(Form form) { return form == Form::laz ? "laz" : "las"; }

}  // namespace tessvane::move
