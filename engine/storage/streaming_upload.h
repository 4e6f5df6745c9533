// An output uploaded while it is written: the parts of a multipart upload
// are sent once the writer has gone a whole part beyond them, side by side
// with the move; a part written again after it was sent (the header, patched
// at the end; every part, when a move starts again) is sent again at the
// end, and the first part, where headers are patched, only then. Completed
// only when the output is whole, aborted on any failure or ending signal:
// no partial object and no open upload is left behind.
#pragma once

#include "base/platform.h"
#include "storage/object_store.h"

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tessvane::storage {

class StreamingUpload : public tessvane::platform::WriteWatcher {
public:
    // Reads the parts from `file` (by offset, from other threads) as it is
    // written; `file` must outlive this object's finish() or abandon().
    StreamingUpload(std::shared_ptr<ObjectStore> store, ObjectUrl url, tessvane::platform::File &file);
    ~StreamingUpload() override;
    StreamingUpload(const StreamingUpload &) = delete;
    StreamingUpload &operator=(const StreamingUpload &) = delete;

    void written(std::uint64_t offset, std::uint64_t n) override;
    void resized(std::uint64_t size) override;

    // The output is complete at `size` bytes: every part not sent as it
    // stands now is sent, and the upload completed. Throws Error (the
    // upload then aborted).
    void finish(std::uint64_t size);
    // Aborts whatever was begun; nothing stays stored.
    void abandon() noexcept;

    static constexpr std::uint64_t part_bytes = 8 << 20;

private:
    struct Part {
        std::uint64_t version = 0;     // counts the writes into the part
        std::uint64_t sentVersion = 0;  // the version the stored part holds
        bool sent = false;
        bool sending = false;
        std::string etag;
    };

    void sender();
    // The next part ready to go while the writer works on: sent, or not
    // sent as it stands, and a whole part behind the writer. Under the lock.
    std::optional<std::size_t> ready_part() const;
    void send(std::size_t index, std::unique_lock<std::mutex> &lock);
    void begin_if_needed(std::unique_lock<std::mutex> &lock);
    void close_upload(std::unique_lock<std::mutex> &lock) noexcept;

    std::shared_ptr<ObjectStore> store_;
    ObjectUrl url_;
    tessvane::platform::File &file_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Part> parts_;
    std::uint64_t frontier_ = 0;  // one past the furthest byte written
    std::uint64_t size_ = 0;      // the file's size as far as known
    std::string uploadId_;
    bool beginning_ = false;
    // Held while an upload is open: an ending signal waits for its abort.
    std::optional<tessvane::platform::EndingDeferred> deferred_;
    bool stopping_ = false;
    bool tooBig_ = false;  // more than 10,000 parts of this size: sent whole at the end instead
    mutable std::size_t scanFrom_ = 0;  // the parts before it are all sent
    std::vector<std::thread> senders_;
};

}  // namespace tessvane::storage
