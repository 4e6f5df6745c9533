// The record transform over NumPy arrays of stored values (X, Y, Z as int32,
// the way laspy holds them): the values are packed into 12-byte records in
// blocks, moved by the same compiled motion the command applies, and
// unpacked into new arrays. The interpreter lock is released meanwhile and
// the blocks are shared among the processors.
#include "bindings.h"

#include "compiled_motion.h"
#include "error.h"
#include "las_bytes.h"
#include "platform.h"
#include "quantisation.h"

#include <nanobind/ndarray.h>
#include <nanobind/stl/array.h>
#include <nanobind/stl/string.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace nb = nanobind;

namespace tessvane::python {

namespace {

using Values = nb::ndarray<const std::int32_t, nb::ndim<1>, nb::device::cpu>;
using Moved = nb::ndarray<nb::numpy, std::int32_t, nb::ndim<1>>;

constexpr std::size_t record_length = 12;  // X, Y, Z: the first twelve bytes of every LAS record
constexpr std::size_t block_records = 16384;

const char axis_names[3] = {'X', 'Y', 'Z'};

// A new NumPy array of `count` values that owns its memory.
Moved new_array(std::int32_t *&data, std::size_t count) {
    data = new std::int32_t[std::max<std::size_t>(count, 1)];
    nb::capsule owner(data, [](void *p) noexcept { delete[] static_cast<std::int32_t *>(p); });
    return Moved(data, {count}, owner);
}

struct Fault {
    std::uint64_t index;
    int axis;
};

// Moves records [first, first + count) of the arrays; the first value that
// cannot be stored, if any.
std::optional<Fault> move_block(const CompiledMotion &motion, const Values &x, const Values &y, const Values &z,
                                std::size_t first, std::size_t count, std::int32_t *outX, std::int32_t *outY,
                                std::int32_t *outZ, std::vector<std::uint8_t> &records) {
    const std::int32_t *in[3] = {x.data(), y.data(), z.data()};
    const std::int64_t stride[3] = {x.stride(0), y.stride(0), z.stride(0)};
    std::uint8_t *r = records.data();
    for (std::size_t i = 0; i < count; ++i, r += record_length)
        for (int axis = 0; axis < 3; ++axis)
            lidar::store(r + 4 * axis, in[axis][static_cast<std::int64_t>(first + i) * stride[axis]]);
    StoredExtremes written;
    if (const auto fault = motion.move_records(records.data(), count, record_length, written))
        return Fault{first + fault->record, fault->axis};
    r = records.data();
    for (std::size_t i = 0; i < count; ++i, r += record_length) {
        outX[first + i] = lidar::load<std::int32_t>(r);
        outY[first + i] = lidar::load<std::int32_t>(r + 4);
        outZ[first + i] = lidar::load<std::int32_t>(r + 8);
    }
    return std::nullopt;
}

nb::tuple transform(const Values &x, const Values &y, const Values &z, const std::array<double, 6> &turnNumbers,
                    const std::array<double, 3> &scale, const std::array<double, 3> &offset, unsigned threads) {
    const std::size_t count = x.shape(0);
    if (y.shape(0) != count || z.shape(0) != count) throw nb::value_error("x, y and z must have the same length");
    Quantisation quant;
    std::copy(scale.begin(), scale.end(), quant.scale);
    std::copy(offset.begin(), offset.end(), quant.offset);
    const VerticalTurn turn{turnNumbers[0], turnNumbers[1], turnNumbers[2],
                            turnNumbers[3], turnNumbers[4], turnNumbers[5]};
    if (const auto problem = check_quantisation(quant); problem && !is_identity(turn))
        return nb::make_tuple("refused",
                              std::string("scale factor and offset of the ") + axis_names[problem->axis] +
                                  (problem->kind == QuantisationProblem::no_coordinates
                                       ? " axis give its stored values no coordinates"
                                       : " axis leave its coordinates without the precision of its stored values"));
    std::optional<CompiledMotion> motion;
    try {
        motion = CompiledMotion::compile(motion_of(turn), quant, quant, 0);
    } catch (const Error &error) {
        return nb::make_tuple("refused", error.reason());
    }

    std::int32_t *outX = nullptr, *outY = nullptr, *outZ = nullptr;
    Moved movedX = new_array(outX, count), movedY = new_array(outY, count), movedZ = new_array(outZ, count);
    const std::size_t blocks = (count + block_records - 1) / block_records;
    const std::size_t shares = std::max<std::size_t>(1, std::min<std::size_t>(threads, blocks));
    std::vector<std::optional<Fault>> faults(shares);
    {
        nb::gil_scoped_release release;
        lidar::platform::run_shares(shares, [&](std::size_t share) {
            std::vector<std::uint8_t> records(block_records * record_length);
            for (std::size_t block = share; block < blocks; block += shares) {
                const std::size_t first = block * block_records;
                faults[share] = move_block(*motion, x, y, z, first, std::min(block_records, count - first), outX, outY,
                                           outZ, records);
                if (faults[share]) return;
            }
        });
    }
    std::optional<Fault> first;
    for (const auto &fault : faults)
        if (fault && (!first || fault->index < first->index)) first = fault;
    if (first) return nb::make_tuple("unstorable", first->index, first->axis);
    return nb::make_tuple("moved", movedX, movedY, movedZ);
}

}  // namespace

void bind_transform(nb::module_ &module) {
    module.def("transform", &transform, nb::arg("x"), nb::arg("y"), nb::arg("z"), nb::arg("turn"), nb::arg("scale"),
               nb::arg("offset"), nb::arg("threads"),
               "Moves stored values by a turn (tx, ty, tz, degrees, cx, cy); returns\n"
               "('moved', X, Y, Z), ('unstorable', index, axis) or ('refused', reason).");
}

}  // namespace tessvane::python
