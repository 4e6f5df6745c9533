// The engine's one-file move (engine/job) under the names the command's
// files use: the command turns its options into jobs and settings, the
// engine moves each file and says what became of it.
#pragma once

#include "job/crs_plan.h"
#include "job/forms.h"
#include "job/move_one.h"

namespace tessvane::move {

using job::CrsCache;
using job::CrsOutcome;
using job::FileResult;
using job::Job;
using job::MoveSettings;
using job::OutputForm;
using job::ReprojectionStep;
using job::Status;
using job::move_one;
using job::needs_declared_crs;
using job::read_crs_of;
using job::status_name;
using tessvane::Form;
using tessvane::form_name;

}  // namespace tessvane::move
