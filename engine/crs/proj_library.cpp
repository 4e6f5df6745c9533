#include "crs/proj_library.h"

#include "format/error.h"
#include "format/format_text.h"
#include "base/platform.h"

#include <string>

namespace tessvane::crs {

namespace {

// The library the build was linked against, by its SONAME (the build
// writes it in): the same version whose header this table was made from.
ProjLibrary load() {
    std::string why;
    void *handle = tessvane::platform::open_library(TESSVANE_PROJ_SONAME, why);
    if (handle == nullptr) throw failed(format_text("PROJ cannot be loaded: %s", why.c_str()));
    ProjLibrary library;
#define TESSVANE_PROJ_LOAD(name)                                                                                        \
    library.name = reinterpret_cast<decltype(library.name)>(tessvane::platform::library_symbol(handle, "proj_" #name)); \
    if (library.name == nullptr)                                                                                        \
        throw failed("PROJ cannot be loaded: " TESSVANE_PROJ_SONAME " has no proj_" #name);
    TESSVANE_PROJ_FUNCTIONS(TESSVANE_PROJ_LOAD)
#undef TESSVANE_PROJ_LOAD
    return library;
}

}  // namespace

const ProjLibrary &proj() {
    static const ProjLibrary library = load();
    return library;
}

}  // namespace tessvane::crs
