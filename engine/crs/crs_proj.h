// PROJ handles owned by RAII types, and the error every CRS step throws.
// A PJ_CONTEXT serves one thread at a time: each worker makes its own.
#pragma once

#include "format/error.h"
#include "crs/proj_library.h"

#include <proj.h>

#include <memory>
#include <string>
#include <utility>

namespace tessvane::crs {

// A CRS definition PROJ cannot read, a transformation that cannot be made
// as asked, a CRS that cannot be written in the form asked for: refusals,
// as the engine's one error says them.
class CrsError : public Error {
public:
    explicit CrsError(std::string reason) : Error(Kind::refused, std::move(reason)) {}
};

struct PjDeleter {
    void operator()(PJ *pj) const { proj().destroy(pj); }
};
using PjPtr = std::unique_ptr<PJ, PjDeleter>;

struct PjListDeleter {
    void operator()(PJ_OBJ_LIST *list) const { proj().list_destroy(list); }
};
using PjListPtr = std::unique_ptr<PJ_OBJ_LIST, PjListDeleter>;

// A PROJ context with network access off (grids come only from the local
// PROJ data folders) and PROJ's messages kept, not printed: the last error
// message is folded into the errors this engine reports.
class ProjContext {
public:
    ProjContext();
    ~ProjContext();
    ProjContext(const ProjContext &) = delete;
    ProjContext &operator=(const ProjContext &) = delete;

    PJ_CONTEXT *get() const { return ctx_; }
    operator PJ_CONTEXT *() const { return ctx_; }
    // PROJ's last error message since the last call (then forgotten).
    std::string take_message();

private:
    static void log(void *self, int level, const char *message);
    PJ_CONTEXT *ctx_;
    std::string message_;
};

// The object's name, "" when it has none.
std::string pj_name(const PJ *pj);
// The EPSG code an object carries as its identifier, when it carries one.
int pj_epsg_code(const PJ *pj);  // 0 when none

}  // namespace tessvane::crs
