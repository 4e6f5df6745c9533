// One input moved to one output, whole or not at all: the engine's move of
// one file, asked for with typed values (the file's Job and the run's
// MoveSettings), and what it learnt about the file for a report
// (FileResult). tessvane-move and the Python module run it for each file.
#pragma once

#include "job/crs_choice.h"
#include "job/crs_plan.h"
#include "job/forms.h"
#include "format/las_format.h"
#include "pass/mover.h"
#include "motion/motion.h"
#include "pass/pass_plan.h"
#include "storage/object_store.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tessvane::job {

struct Job {
    std::size_t index;  // position in the input list
    std::string input;
    std::string output;
    OutputForm outputForm = OutputForm::as_input;
};

enum class Status { moved, skipped, refused, failed };

const char *status_name(Status status);

// What the report says of one file. Header facts are known once its header
// was read; output facts once it was moved.
struct FileResult {
    Job job;
    Status status = Status::moved;
    std::string reason;  // when not moved
    std::optional<LasLayout> layout;
    Box inputBox{};
    double inputOffsets[3] = {0, 0, 0};
    std::optional<Box> outputBox;
    double outputOffsets[3] = {0, 0, 0};
    bool offsetsChanged[3] = {false, false, false};
    std::optional<Form> inputForm;
    std::optional<Form> outputForm;
    std::optional<PassKind> pass;  // how the records travelled
    std::uint64_t inputBytes = 0;
    std::uint64_t outputBytes = 0;  // of the output written
    double seconds = 0;
    const char *lazPath = nullptr;  // LAZ to LAZ: "translated", "translated_decoded", "layers" or "full"
    // A LAZ input: whether every chunk the output holds coded was decoded
    // (RecordPass::chunks_verified()).
    std::optional<bool> verified;
    std::optional<CopcOutcome> copc;  // a COPC output's octree
    crs::FileCrs crs;                 // the CRS the input declares
    CrsOutcome crsOutcome;            // what the move did about it
    double outputScales[3] = {0, 0, 0};
    std::uint64_t dropped = 0;  // records --drop-untransformable left out
};

struct MoveSettings {
    Motion motion;
    bool keepOffsets = false;
    bool resume = false;
    // Threads for one file's records: every processor for a lone file, fewer
    // when several files share the processors.
    unsigned recordThreads = 2;
    std::uint32_t chunkSize = 50000;  // points per chunk of a LAZ output made from LAS
    bool dropWaveform = false;        // --drop-waveform: COPC outputs leave waveform packets out
    bool verify = false;              // --verify: chunks kept coded are decoded first
    CrsChoice crs;                    // --to-crs, --set-crs and their companions
    // What PROJ worked out for the run, shared by its files.
    std::shared_ptr<CrsCache> crsCache = std::make_shared<CrsCache>();
    // Objects in storage the run reads and writes; null: local files only.
    std::shared_ptr<storage::ObjectStore> store;
};

// Moves `job.input` to `job.output` through a temporary file renamed into
// place when complete. Never throws for a bad file: the result says why.
FileResult move_one(const Job &job, const MoveSettings &settings, MoveProgress *progress);

}  // namespace tessvane::job
