#include "legacy/move_file.h"

#include "format/format_text.h"
#include "format/quantisation.h"
#include "motion/header_patch.h"
#include "pass/mover.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tessvane {

namespace {

unsigned long long ull(std::uint64_t v) { return static_cast<unsigned long long>(v); }

Refusal read_failure(const std::string &name, long long got) {
    const char *reason = got < 0 ? std::strerror(errno) : "the file ended early";
    return Refusal(format_text("\nCannot read binary file %s: %s\n\n", name.c_str(), reason));
}

Refusal write_failure(const std::string &name) {
    return Refusal(format_text("\nCannot write binary file %s: %s\n\n", name.c_str(), std::strerror(errno)));
}

void refuse_impossible_header(const std::string &name, const lidar::PointDataLayout &layout) {
    if (layout.headerSize < LAS_HEADER_SIZE)
        throw Refusal(format_text("\nHeader of %s declares a header size of %u bytes, less than %d\n\n", name.c_str(),
                      static_cast<unsigned>(layout.headerSize), LAS_HEADER_SIZE));
    if (layout.offsetToData < layout.headerSize)
        throw Refusal(format_text("\nHeader of %s puts the point records at offset %u, inside its %u-byte header\n\n",
                      name.c_str(), static_cast<unsigned>(layout.offsetToData),
                      static_cast<unsigned>(layout.headerSize)));
}

void refuse_truncated(const std::string &name, const lidar::PointDataLayout &layout, std::uint64_t size) {
    const std::uint64_t needed = layout.bytes_needed();
    if (size >= needed) return;
    throw Refusal(format_text("\n%s is truncated: %u point records of %u bytes from offset %u need %llu bytes, "
                  "but the file holds %llu (%llu bytes missing)\n\n",
                  name.c_str(), static_cast<unsigned>(layout.recordCount),
                  static_cast<unsigned>(layout.recordLength), static_cast<unsigned>(layout.offsetToData),
                  ull(needed), ull(size), ull(needed - size)));
}

// Refuses scale factors and offsets with which the records' stored values
// could not survive the move, naming the axis.
void refuse_unusable_georeference(const std::string &name, const std::uint8_t *header) {
    const Quantisation quant = quantisation_of(header);
    const auto problem = check_quantisation(quant);
    if (!problem) return;
    const int axis = problem->axis;
    if (problem->kind == QuantisationProblem::no_coordinates)
        throw Refusal(format_text("\nScale factor %g and offset %g of the %c axis of %s give its stored values "
                      "no coordinates\n\n",
                      quant.scale[axis], quant.offset[axis], axis_names[axis], name.c_str()));
    throw Refusal(format_text("\nScale factor %g and offset %g of the %c axis of %s leave its coordinates "
                  "without the precision of its stored values\n\n",
                  quant.scale[axis], quant.offset[axis], axis_names[axis], name.c_str()));
}

void read_exactly(CheckedInput &input, std::uint8_t *buffer, std::size_t n) {
    const long long got = input.file.read_up_to(buffer, n);
    if (got != static_cast<long long>(n)) throw read_failure(input.name, got);
}

Refusal refusal_for(const BlockFailure &failure, const CheckedInput &input, const std::string &outputName) {
    switch (failure.kind) {
    case BlockFailure::read_failed:
        errno = failure.error;
        return read_failure(input.name, failure.got);
    case BlockFailure::write_failed:
        errno = failure.error;
        return write_failure(outputName);
    default:
        return Refusal(format_text("\nThe moved %c coordinate of record %llu of %s cannot be stored as a 32-bit integer\n\n",
                       axis_names[failure.fault.axis], ull(failure.fault.record), input.name.c_str()));
    }
}

}  // namespace

CheckedInput open_checked_input(const std::string &name) {
    CheckedInput input{name, tessvane::platform::File::open_for_reading(name), {}, {}};
    if (!input.file.is_open())
        throw Refusal(format_text("\nCannot open binary file %s for reading\n\n", name.c_str()));
    std::uint64_t size = 0;
    if (!input.file.regular_file_size(size))
        throw Refusal(format_text("\n%s is not a regular file that can be read\n\n", name.c_str()));
    if (size < LAS_HEADER_SIZE)
        throw Refusal(format_text("\n%s is too short for a LAS header: %llu bytes where %d are needed\n\n", name.c_str(),
                      ull(size), LAS_HEADER_SIZE));
    read_exactly(input, input.header, LAS_HEADER_SIZE);
    input.layout = lidar::point_data_layout(input.header);
    refuse_impossible_header(name, input.layout);
    refuse_truncated(name, input.layout, size);
    if (input.layout.recordCount > 0) refuse_unusable_georeference(name, input.header);
    return input;
}

void write_moved_copy(CheckedInput &input, tessvane::platform::File &output, const std::string &outputName,
                      const VerticalTurn &motion) {
    if (!output.write_all_at(input.header, LAS_HEADER_SIZE, 0)) throw write_failure(outputName);
    // Any header extension and the variable-length records, uninterpreted.
    if (const BlockFailure failure = copy_bytes(input.file, output, LAS_HEADER_SIZE, input.layout.offsetToData))
        throw refusal_for(failure, input, outputName);

    const Quantisation quant = quantisation_of(input.header);
    const CompiledMotion compiled = CompiledMotion::compile(motion_of(motion), quant, quant, 0);
    const RecordSpan span{input.layout.offsetToData, input.layout.recordCount, input.layout.recordLength};
    const MoveOutcome moved = move_records(input.file, output, span, &compiled);
    if (moved.failure) throw refusal_for(moved.failure, input, outputName);

    patch_bounds(input.header, compiled, moved.written);
    if (!output.write_all_at(input.header, LAS_HEADER_SIZE, 0)) throw write_failure(outputName);
}

}  // namespace tessvane
