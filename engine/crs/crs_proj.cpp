#include "crs/crs_proj.h"
#include "crs/proj_library.h"

#include "base/number_text.h"

#include <cstdlib>
#include <cstring>

namespace tessvane::crs {

ProjContext::ProjContext() : ctx_(proj().context_create()) {
    if (ctx_ == nullptr) throw CrsError("PROJ cannot make a context");
    proj().context_set_enable_network(ctx_, 0);
    proj().log_func(ctx_, this, &ProjContext::log);
    proj().log_level(ctx_, PJ_LOG_ERROR);
}

ProjContext::~ProjContext() { proj().context_destroy(ctx_); }

void ProjContext::log(void *self, int level, const char *message) {
    if (level == PJ_LOG_ERROR && message != nullptr) static_cast<ProjContext *>(self)->message_ = message;
}

std::string ProjContext::take_message() {
    std::string message;
    message.swap(message_);
    return message;
}

std::string pj_name(const PJ *pj) {
    const char *name = pj ? proj().get_name(pj) : nullptr;
    return name ? name : "";
}

int pj_epsg_code(const PJ *pj) {
    if (pj == nullptr) return 0;
    for (int i = 0;; ++i) {
        const char *authority = proj().get_id_auth_name(pj, i);
        if (authority == nullptr) return 0;
        if (std::strcmp(authority, "EPSG") == 0) {
            const char *code = proj().get_id_code(pj, i);
            const auto number = whole_number(code ? code : "");
            return number && *number <= 999'999'999 ? static_cast<int>(*number) : 0;
        }
    }
}

}  // namespace tessvane::crs
