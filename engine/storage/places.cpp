/*
 * Sends each name either to the local file system or to an ObjectStore. A remote name must parse,
 * must name an object and not a prefix, and needs a store; a null store refuses it. An opened
 * object is read through an ObjectSource that is given the version stat found. A remote output is
 * written to a local spool file and committed by uploading it whole.
 */
#include "storage/places.h"

#include "format/error.h"
#include "storage/object_source.h"
#include "storage/object_upload.h"
#include "storage/object_url.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tessvane::storage {

namespace {

ObjectUrl parsed(const std::string &name) {
    std::string problem;
    std::optional<ObjectUrl> url = parse_object_url(name, problem);
    if (!url) throw refused(problem);
    if (url->scheme == Scheme::s3 && (url->key.empty() || url->key.back() == '/'))
        throw refused("it names a prefix, not an object");
    return *url;
}

ObjectStore &store_of(const std::shared_ptr<ObjectStore> &store) {
    if (!store) throw refused("objects in storage are not read or written here");
    return *store;
}

}  // namespace

std::string spool_folder() {
    const char *folder = std::getenv("TMPDIR");
    // A TMPDIR set to an empty string counts as unset.
    return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

tessvane::platform::File open_for_reading(const std::string &name, const std::shared_ptr<ObjectStore> &store) {
    if (!is_remote(name)) return tessvane::platform::File::open_for_reading(name);
    const ObjectUrl url = parsed(name);
    ObjectVersion version = store_of(store).stat(url);
    return tessvane::platform::File(std::make_shared<ObjectSource>(store, url, std::move(version)));
}

bool same_place(const std::string &a, const std::string &b) {
    // Remote names are compared as text only, so two spellings of one object count as different
    // places.
    if (is_remote(a) || is_remote(b)) return a == b;
    return tessvane::platform::same_file(a, b);
}

bool OutputPlace::create(const std::string &name) {
    name_ = name;
    localName_ = is_remote(name) ? spool_folder() + "/tessvane-" + object_base_name(name) : name;
    return output_.create(localName_);
}

void OutputPlace::commit() {
    if (!is_remote(name_)) {
        if (!output_.commit())
            throw failed(std::string("putting the output in place failed: ") + std::strerror(errno));
        return;
    }
    std::uint64_t size = 0;
    if (!output_.file().regular_file_size(size))
        throw failed(std::string("reading the output back failed: ") + std::strerror(errno));
    const ObjectUrl url = parsed(name_);
    // The spool file is discarded only once the upload has returned; a failed upload throws before
    // that line.
    upload_whole(store_of(store_), url, output_.file(), size);
    output_.discard();
}

}  // namespace tessvane::storage
