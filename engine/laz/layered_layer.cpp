#include "laz/layered_layer.h"

#include "laz/laz_error.h"

#include <utility>

namespace tessvane::laz::layered {

void Layer::open(std::string name, const std::uint8_t *data, std::size_t size) {
    name_ = std::move(name);
    size_ = size;
    present_ = size > 0;
    if (present_ && !decoder_.start(data, size))
        throw LazError("the chunk's " + name_ + " layer holds " + std::to_string(size) +
                       " bytes, too few for a coded stream (4 at least)");
}

}  // namespace tessvane::laz::layered
