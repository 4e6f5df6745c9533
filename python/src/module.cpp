#include "bindings.h"

#ifndef TESSVANE_VERSION
#define TESSVANE_VERSION "unknown"
#endif

NB_MODULE(_tessvane, m) {
    m.doc() = "The engine of tessvane-move; use the package tessvane, not this module.";
    m.attr("version") = TESSVANE_VERSION;
    tessvane::python::bind_options(m);
    tessvane::python::bind_move(m);
    tessvane::python::bind_transform(m);
}
