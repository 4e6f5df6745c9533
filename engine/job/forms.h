// What an output's form is to be: said by its name or --to, or its input's.
#pragma once

#include "pass/pass_plan.h"

namespace tessvane::job {

using tessvane::Form;
using tessvane::form_name;

enum class OutputForm { as_input, las, laz, copc };

}  // namespace tessvane::job
