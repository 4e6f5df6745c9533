// A local file put into storage whole or not at all: a multipart upload,
// its parts sent side by side, completed once every part is stored, and
// aborted on any failure or ending signal, so that no partial object and
// no open upload is left behind.
#pragma once

#include "base/platform.h"
#include "storage/object_store.h"

#include <cstdint>

namespace tessvane::storage {

// Bytes of each part for an object of `size` bytes: 8 MiB, more when that
// would take over 10,000 parts (S3's limit), in whole MiB.
std::size_t part_bytes_for(std::uint64_t size);

// Uploads the first `size` bytes of `file` to `url`. Throws Error when the
// object could not be stored; an ending signal that comes meanwhile ends
// the process once the upload is aborted.
void upload_whole(ObjectStore &store, const ObjectUrl &url, tessvane::platform::File &file, std::uint64_t size);

}  // namespace tessvane::storage
