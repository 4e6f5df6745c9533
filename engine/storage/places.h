// Where a move reads and writes: local paths, or objects in storage behind
// the same calls. An output in storage is written to a local spool file
// first ($TMPDIR, else /tmp) and uploaded whole when complete.
#pragma once

#include "base/platform.h"
#include "storage/object_store.h"

#include <memory>
#include <string>

namespace tessvane::storage {

// The folder spool files go in.
std::string spool_folder();

// Opens a local file, or the current version of an object in storage, for
// reading. A local file that cannot be opened gives a File not open (errno
// set); an object that cannot be reached throws Error.
tessvane::platform::File open_for_reading(const std::string &name, const std::shared_ptr<ObjectStore> &store);

// True when both names lead to the same file or object.
bool same_place(const std::string &a, const std::string &b);

// A move's output, appearing under its name only once complete: a local
// temporary file renamed into place, or a spool file uploaded whole.
class OutputPlace {
public:
    explicit OutputPlace(std::shared_ptr<ObjectStore> store) : store_(std::move(store)) {}

    // Creates the temporary file; false with errno set on failure.
    bool create(const std::string &name);
    tessvane::platform::File &file() { return output_.file(); }
    // Puts the output in place; throws Error when it could not be.
    void commit();
    void discard() { output_.discard(); }
    // A local name beside which temporary files and folders of this output go.
    const std::string &local_name() const { return localName_; }

private:
    std::shared_ptr<ObjectStore> store_;
    std::string name_;
    std::string localName_;
    tessvane::platform::AtomicOutput output_;
};

}  // namespace tessvane::storage
