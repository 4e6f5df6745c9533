/*
 * Puts a local file into storage as one multipart upload: part_bytes_for sizes the pieces, and
 * upload_whole begins the upload, then up to two workers take part numbers from a shared counter,
 * read each piece from the file and send it, keeping its ETag at the part's index. The upload is
 * completed only after every worker has returned and no ending signal has come. Any exception,
 * from a read, a part or the completion, aborts the upload before it is rethrown.
 */
#include "storage/object_upload.h"

#include "format/error.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <mutex>
#include <vector>

namespace tessvane::storage {

namespace {

constexpr std::uint64_t mib = 1 << 20;
constexpr std::uint64_t most_parts = 10000;
constexpr std::size_t parts_in_flight = 2;

}  // namespace

std::size_t part_bytes_for(std::uint64_t size) {
    std::uint64_t bytes = 8 * mib;
    // Example: a 100 GiB object would take 12,800 parts of 8 MiB, so bytes becomes ceil(size /
    // 10000), about 10.24 MiB, which is rounded up below to 11 MiB.
    if (size > bytes * most_parts) bytes = (size + most_parts - 1) / most_parts;
    return static_cast<std::size_t>((bytes + mib - 1) / mib * mib);
}

void upload_whole(ObjectStore &store, const ObjectUrl &url, tessvane::platform::File &file, std::uint64_t size) {
    // Held from before the upload begins until it is completed or aborted:
    // an ending signal meanwhile waits for the abort.
    const tessvane::platform::EndingDeferred deferred;
    if (tessvane::platform::ending_signal() != 0) throw failed("stopped by an ending signal");
    const std::size_t partBytes = part_bytes_for(size);
    // An empty file still gets one part of zero bytes, so the completion lists one ETag.
    const std::size_t parts = size == 0 ? 1 : static_cast<std::size_t>((size + partBytes - 1) / partBytes);
    const std::string uploadId = store.begin_upload(url);
    std::vector<std::string> etags(parts);
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    try {
        tessvane::platform::run_shares(std::min(parts, parts_in_flight), [&](std::size_t) {
            std::vector<std::uint8_t> buffer;
            // Each worker takes the next untaken part; once any worker fails, stop keeps the
            // others from taking more.
            for (std::size_t part; !stop.load() && (part = next.fetch_add(1)) < parts;) {
                try {
                    const std::uint64_t offset = static_cast<std::uint64_t>(part) * partBytes;
                    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(partBytes, size - offset));
                    buffer.resize(n);
                    if (file.read_up_to_at(buffer.data(), n, offset) != static_cast<long long>(n))
                        throw failed(std::string("reading the output back for its upload failed: ") +
                                     std::strerror(errno));
                    etags[part] = store.upload_part(url, uploadId, static_cast<int>(part + 1), buffer.data(), n);
                } catch (...) {
                    stop.store(true);
                    throw;
                }
            }
        });
        if (tessvane::platform::ending_signal() != 0) throw failed("stopped by an ending signal");
        store.complete_upload(url, uploadId, etags);
    } catch (...) {
        store.abort_upload(url, uploadId);
        throw;
    }
}

}  // namespace tessvane::storage
