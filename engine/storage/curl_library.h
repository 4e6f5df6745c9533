// libcurl, loaded the first time a move reads or writes an object in
// storage rather than when the program starts: a move between local files
// does not map libcurl and the libraries it brings (GnuTLS, Kerberos, LDAP,
// SSH and more), which would be most of its memory. Every call into libcurl
// goes through this table: curl().easy_init() is curl_easy_init().
#pragma once

#include <curl/curl.h>

namespace tessvane::storage {

// The libcurl functions the engine calls, without their "curl_" prefix.
#define TESSVANE_CURL_FUNCTIONS(F) \
    F(global_init) \
    F(easy_init) \
    F(easy_cleanup) \
    F(easy_reset) \
    F(easy_setopt) \
    F(easy_perform) \
    F(easy_strerror) \
    F(slist_append) \
    F(slist_free_all)

struct CurlLibrary {
#define TESSVANE_CURL_MEMBER(name) decltype(&curl_##name) name = nullptr;
    TESSVANE_CURL_FUNCTIONS(TESSVANE_CURL_MEMBER)
#undef TESSVANE_CURL_MEMBER
};

// The library, loaded (and initialised) on the first call; throws Error
// (failed) when it cannot be.
const CurlLibrary &curl();

}  // namespace tessvane::storage
