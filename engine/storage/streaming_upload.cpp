#include "storage/streaming_upload.h"

#include "format/error.h"
#include "storage/object_upload.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace tessvane::storage {

namespace {

constexpr std::size_t most_parts = 10000;
constexpr std::size_t senders = 2;

}  // namespace

StreamingUpload::StreamingUpload(std::shared_ptr<ObjectStore> store, ObjectUrl url, tessvane::platform::File &file)
    : store_(std::move(store)), url_(std::move(url)), file_(file) {
    for (std::size_t i = 0; i < senders; ++i) senders_.emplace_back([this] { sender(); });
}

StreamingUpload::~StreamingUpload() { abandon(); }

void StreamingUpload::written(std::uint64_t offset, std::uint64_t n) {
    if (n == 0) return;
    const std::lock_guard lock(mutex_);
    const std::uint64_t end = offset + n;
    const std::uint64_t last = (end - 1) / part_bytes;
    if (last >= most_parts) {
        tooBig_ = true;
    } else {
        if (parts_.size() <= last) parts_.resize(last + 1);
        for (std::uint64_t p = offset / part_bytes; p <= last; ++p) ++parts_[p].version;
    }
    frontier_ = std::max(frontier_, end);
    size_ = std::max(size_, end);
    changed_.notify_all();
}

void StreamingUpload::resized(std::uint64_t size) {
    const std::lock_guard lock(mutex_);
    // The part the new end falls in, and every one after it, no longer
    // holds what was sent.
    for (std::size_t p = static_cast<std::size_t>(size / part_bytes); p < parts_.size(); ++p) ++parts_[p].version;
    frontier_ = std::min(frontier_, size);
    size_ = size;
}

std::optional<std::size_t> StreamingUpload::ready_part() const {
    // The first part is where headers are patched: sent at the end. The
    // others once the writer is a whole part beyond them.
    while (scanFrom_ < parts_.size() && parts_[scanFrom_].sent) ++scanFrom_;
    for (std::size_t p = std::max<std::size_t>(1, scanFrom_); p < parts_.size() && (p + 2) * part_bytes <= frontier_;
         ++p) {
        const Part &part = parts_[p];
        if (!part.sending && !part.sent) return p;
    }
    return std::nullopt;
}

void StreamingUpload::begin_if_needed(std::unique_lock<std::mutex> &lock) {
    while (beginning_) changed_.wait(lock);
    if (!uploadId_.empty()) return;
    beginning_ = true;
    // From before the upload begins until it is completed or aborted, an
    // ending signal waits for the abort.
    if (!deferred_) deferred_.emplace();
    if (tessvane::platform::ending_signal() != 0) {
        beginning_ = false;
        throw failed("stopped by an ending signal");
    }
    lock.unlock();
    std::string id;
    try {
        id = store_->begin_upload(url_);
    } catch (...) {
        lock.lock();
        beginning_ = false;
        changed_.notify_all();
        throw;
    }
    lock.lock();
    uploadId_ = std::move(id);
    beginning_ = false;
    changed_.notify_all();
}

void StreamingUpload::send(std::size_t index, std::unique_lock<std::mutex> &lock) {
    begin_if_needed(lock);
    Part &part = parts_[index];
    part.sending = true;
    const std::uint64_t version = part.version;
    const std::uint64_t offset = index * part_bytes;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(part_bytes, size_ - std::min(size_, offset)));
    const std::string id = uploadId_;
    lock.unlock();
    std::string etag;
    try {
        std::vector<std::uint8_t> bytes(n);
        if (file_.read_up_to_at(bytes.data(), n, offset) != static_cast<long long>(n))
            throw failed(std::string("reading the output back for its upload failed: ") + std::strerror(errno));
        etag = store_->upload_part(url_, id, static_cast<int>(index + 1), bytes.data(), n);
    } catch (...) {
        lock.lock();
        parts_[index].sending = false;
        changed_.notify_all();
        throw;
    }
    lock.lock();
    Part &sent = parts_[index];
    sent.sending = false;
    sent.sent = true;
    sent.sentVersion = version;
    sent.etag = std::move(etag);
    changed_.notify_all();
}

void StreamingUpload::sender() {
    // Ending signals are handled by the threads that run the moves; this
    // one sees them kept, and aborts.
    tessvane::platform::hold_ending_signals_on_this_thread();
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait_for(lock, std::chrono::milliseconds(100), [&] {
            return stopping_ || tessvane::platform::ending_signal() != 0 || (!tooBig_ && ready_part());
        });
        if (stopping_) return;
        if (tessvane::platform::ending_signal() != 0) {
            // Aborted here, then the process ends by the signal (when no
            // other work holds it back).
            close_upload(lock);
            return;
        }
        if (tooBig_) continue;
        const std::optional<std::size_t> part = ready_part();
        if (!part) continue;
        try {
            send(*part, lock);
        } catch (...) {
            // Left unsent (after the store's own retries): finish() sends it
            // again, and says why if it fails again.
        }
    }
}

void StreamingUpload::close_upload(std::unique_lock<std::mutex> &lock) noexcept {
    while (beginning_) changed_.wait(lock);
    if (!uploadId_.empty()) {
        const std::string id = std::move(uploadId_);
        uploadId_.clear();
        lock.unlock();
        store_->abort_upload(url_, id);
        lock.lock();
    }
    // May end the process, when an ending signal was kept for this upload.
    deferred_.reset();
}

void StreamingUpload::abandon() noexcept {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread &thread : senders_)
        if (thread.joinable()) thread.join();
    std::unique_lock lock(mutex_);
    close_upload(lock);
}

void StreamingUpload::finish(std::uint64_t size) {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread &thread : senders_)
        if (thread.joinable()) thread.join();
    try {
        std::unique_lock lock(mutex_);
        if (tooBig_) {
            // Bigger than parts of this size can make: sent whole, in bigger parts.
            close_upload(lock);
            lock.unlock();
            upload_whole(*store_, url_, file_, size);
            return;
        }
        size_ = size;
        const std::size_t count = size == 0 ? 1 : static_cast<std::size_t>((size + part_bytes - 1) / part_bytes);
        if (parts_.size() < count) parts_.resize(count);
        std::vector<std::size_t> unsent;
        for (std::size_t p = 0; p < count; ++p) {
            const Part &part = parts_[p];
            // The last part may have been sent longer than it now is.
            if (!part.sent || part.sentVersion != part.version || p + 1 == count) unsent.push_back(p);
        }
        begin_if_needed(lock);
        lock.unlock();
        std::atomic<std::size_t> next{0};
        tessvane::platform::run_shares(std::min(unsent.size(), senders), [&](std::size_t) {
            std::unique_lock shareLock(mutex_);
            for (std::size_t i; (i = next.fetch_add(1)) < unsent.size();) send(unsent[i], shareLock);
        });
        lock.lock();
        std::vector<std::string> etags;
        for (std::size_t p = 0; p < count; ++p) etags.push_back(parts_[p].etag);
        const std::string id = uploadId_;
        lock.unlock();
        if (tessvane::platform::ending_signal() != 0) throw failed("stopped by an ending signal");
        store_->complete_upload(url_, id, etags);
        lock.lock();
        uploadId_.clear();
        deferred_.reset();
    } catch (...) {
        abandon();
        throw;
    }
}

}  // namespace tessvane::storage
