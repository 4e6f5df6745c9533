#include "crs/proj_library.h"

#include "format/error.h"
#include "format/format_text.h"

#include <dlfcn.h>

#include <string>

namespace tessvane::crs {

namespace {

// The library the build was linked against, by its SONAME (the build
// writes it in): the same version whose header this table was made from.
ProjLibrary load() {
    void *handle = dlopen(TESSVANE_PROJ_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char *why = dlerror();
        throw failed(format_text("PROJ cannot be loaded: %s", why ? why : TESSVANE_PROJ_SONAME));
    }
    ProjLibrary library;
#define TESSVANE_PROJ_LOAD(name)                                                                           \
    library.name = reinterpret_cast<decltype(library.name)>(dlsym(handle, "proj_" #name));                 \
    if (library.name == nullptr)                                                                           \
        throw failed("PROJ cannot be loaded: " TESSVANE_PROJ_SONAME " has no proj_" #name);
    TESSVANE_PROJ_FUNCTIONS(TESSVANE_PROJ_LOAD)
#undef TESSVANE_PROJ_LOAD
    // The handle stays open for the life of the process: PROJ objects may
    // be destroyed as late as static destructors.
    return library;
}

}  // namespace

const ProjLibrary &proj() {
    static const ProjLibrary library = load();
    return library;
}

}  // namespace tessvane::crs
