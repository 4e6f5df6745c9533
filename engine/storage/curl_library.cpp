#include "storage/curl_library.h"

#include "format/error.h"
#include "format/format_text.h"
#include "base/platform.h"

#include <string>

namespace tessvane::storage {

namespace {

// The library the build was linked against, by its SONAME (the build
// writes it in): the same version whose header this table was made from.
CurlLibrary load() {
    std::string why;
    void *handle = tessvane::platform::open_library(TESSVANE_CURL_SONAME, why);
    if (handle == nullptr) throw failed(format_text("libcurl cannot be loaded: %s", why.c_str()));
    CurlLibrary library;
#define TESSVANE_CURL_LOAD(name)                                                                                        \
    library.name = reinterpret_cast<decltype(library.name)>(tessvane::platform::library_symbol(handle, "curl_" #name)); \
    if (library.name == nullptr)                                                                                        \
        throw failed("libcurl cannot be loaded: " TESSVANE_CURL_SONAME " has no curl_" #name);
    TESSVANE_CURL_FUNCTIONS(TESSVANE_CURL_LOAD)
#undef TESSVANE_CURL_LOAD
    // Once, before any thread makes a handle; the library stays loaded for
    // the life of the process (handles are freed as late as thread exits).
    if (library.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw failed("libcurl could not start");
    return library;
}

}  // namespace

const CurlLibrary &curl() {
    static const CurlLibrary library = load();
    return library;
}

}  // namespace tessvane::storage
