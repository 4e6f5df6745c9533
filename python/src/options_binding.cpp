// tessvane-move's options as typed values (move/options_builder.h), filled
// from the keywords of tessvane.move and tessvane.transform. Each method
// returns the option's usage error, or None.
#include "bindings.h"

#include "move/options.h"
#include "move/options_builder.h"

#include <nanobind/stl/optional.h>
#include <nanobind/stl/pair.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace nb = nanobind;

namespace tessvane::python {

namespace {

using move::OptionsBuilder;
using Error = OptionsBuilder::Error;
using Numbers = std::vector<double>;

// (axis, degrees) pairs with the axis x, y or z (either case).
Error rotate_3d(OptionsBuilder &b, const std::vector<std::pair<std::string, double>> &pairs) {
    std::vector<motion::AxisTurn> turns;
    for (const auto &[axis, degrees] : pairs) {
        const std::string names = "xyz", capitals = "XYZ";
        const std::size_t at = axis.size() == 1 ? names.find(axis[0]) : std::string::npos;
        const std::size_t capital = axis.size() == 1 ? capitals.find(axis[0]) : std::string::npos;
        if (at == std::string::npos && capital == std::string::npos)
            return "--rotate-3d: rotation: unknown axis '" + axis + "' (x, y or z)";
        turns.push_back({static_cast<int>(at != std::string::npos ? at : capital), degrees});
    }
    return b.rotate_3d(turns);
}

}  // namespace

void bind_options(nb::module_ &module) {
    nb::class_<OptionsBuilder>(module, "Options",
                               "tessvane-move's options as typed values, given one at a time; each method\n"
                               "returns the option's usage error, or None.")
        .def(nb::init<>())
        .def("output", &OptionsBuilder::output, nb::arg("path"))
        .def("input", &OptionsBuilder::input, nb::arg("path"))
        .def("rotate", [](OptionsBuilder &b, double degrees) { return b.rotate(degrees); }, nb::arg("degrees"))
        .def("centre", [](OptionsBuilder &b, const Numbers &xy) { return b.centre(xy); }, nb::arg("xy"))
        .def("translate", [](OptionsBuilder &b, const Numbers &shift) { return b.translate(shift); }, nb::arg("shift"))
        .def("matrix", [](OptionsBuilder &b, const Numbers &numbers) { return b.matrix(numbers); }, nb::arg("numbers"))
        .def("matrix_file", &OptionsBuilder::matrix_file, nb::arg("path"))
        .def("helmert", [](OptionsBuilder &b, const Numbers &list) { return b.helmert(list); }, nb::arg("list"))
        .def("rotate_3d", &rotate_3d, nb::arg("turns"))
        .def("scale", [](OptionsBuilder &b, double factor) { return b.scale(factor); }, nb::arg("factor"))
        .def("fit", &OptionsBuilder::fit, nb::arg("path"))
        .def("to_crs", &OptionsBuilder::to_crs, nb::arg("crs"))
        .def("pivot", [](OptionsBuilder &b, const Numbers &xyz) { return b.pivot(xyz); }, nb::arg("xyz"))
        .def("helmert_convention", &OptionsBuilder::helmert_convention, nb::arg("name"))
        .def("fit_model", &OptionsBuilder::fit_model, nb::arg("name"))
        .def("max_residual", [](OptionsBuilder &b, double d) { return b.max_residual(d); }, nb::arg("distance"))
        .def("invert", &OptionsBuilder::invert)
        .def("from_crs", &OptionsBuilder::from_crs, nb::arg("crs"))
        .def("set_crs", &OptionsBuilder::set_crs, nb::arg("crs"))
        .def("epoch", [](OptionsBuilder &b, double year) { return b.epoch(year); }, nb::arg("year"))
        .def("scale_factors", [](OptionsBuilder &b, const Numbers &f) { return b.scale_factors(f); }, nb::arg("factors"))
        .def("keep_scale_factors", &OptionsBuilder::keep_scale_factors)
        .def("heights", &OptionsBuilder::heights, nb::arg("choice"))
        .def("from_vertical_crs", &OptionsBuilder::from_vertical_crs, nb::arg("crs"))
        .def("operation", &OptionsBuilder::operation, nb::arg("choice"))
        .def("allow_ballpark", &OptionsBuilder::allow_ballpark)
        .def("drop_untransformable", &OptionsBuilder::drop_untransformable)
        .def("to", &OptionsBuilder::to, nb::arg("form"))
        .def("jobs", [](OptionsBuilder &b, std::int64_t n) { return b.jobs(n); }, nb::arg("count"))
        .def("chunk_size", [](OptionsBuilder &b, std::int64_t n) { return b.chunk_size(n); }, nb::arg("points"))
        .def("report", &OptionsBuilder::report, nb::arg("path"))
        .def("files_from", &OptionsBuilder::files_from, nb::arg("path"))
        .def("slice", [](OptionsBuilder &b, std::int64_t k, std::int64_t n) { return b.slice(k, n); }, nb::arg("k"),
             nb::arg("n"))
        .def("keep_offsets", &OptionsBuilder::keep_offsets)
        .def("verify", &OptionsBuilder::verify)
        .def("drop_waveform", &OptionsBuilder::drop_waveform)
        .def("resume", &OptionsBuilder::resume)
        .def("quiet", &OptionsBuilder::quiet)
        .def("verbose", &OptionsBuilder::verbose)
        .def("option", &move::apply_option, nb::arg("name"), nb::arg("value"),
             "One option of the command line by its long name, its value as written (for values\n"
             "given as text: 'z:10,x:0.01', '1e-7,1e-7,0.01', '0/4', '@FILE').");
    module.def("option_names", &move::option_names, "The long names of tessvane-move's options.");
    module.def("option_takes_value", &move::option_takes_value, nb::arg("name"));
}

}  // namespace tessvane::python
