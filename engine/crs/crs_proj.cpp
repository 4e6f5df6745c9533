#include "crs/crs_proj.h"

#include <cstdlib>
#include <cstring>

namespace tessvane::crs {

ProjContext::ProjContext() : ctx_(proj_context_create()) {
    if (ctx_ == nullptr) throw CrsError("PROJ cannot make a context");
    proj_context_set_enable_network(ctx_, 0);
    proj_log_func(ctx_, this, &ProjContext::log);
    proj_log_level(ctx_, PJ_LOG_ERROR);
}

ProjContext::~ProjContext() { proj_context_destroy(ctx_); }

void ProjContext::log(void *self, int level, const char *message) {
    if (level == PJ_LOG_ERROR && message != nullptr) static_cast<ProjContext *>(self)->message_ = message;
}

std::string ProjContext::take_message() {
    std::string message;
    message.swap(message_);
    return message;
}

std::string pj_name(const PJ *pj) {
    const char *name = pj ? proj_get_name(pj) : nullptr;
    return name ? name : "";
}

int pj_epsg_code(const PJ *pj) {
    if (pj == nullptr) return 0;
    for (int i = 0;; ++i) {
        const char *authority = proj_get_id_auth_name(pj, i);
        if (authority == nullptr) return 0;
        if (std::strcmp(authority, "EPSG") == 0) {
            const char *code = proj_get_id_code(pj, i);
            return code ? std::atoi(code) : 0;
        }
    }
}

}  // namespace tessvane::crs
