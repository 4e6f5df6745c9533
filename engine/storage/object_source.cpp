#include "storage/object_source.h"

#include <algorithm>
#include <cstring>

namespace tessvane::storage {

ObjectSource::ObjectSource(std::shared_ptr<ObjectStore> store, ObjectUrl url, ObjectVersion version, SourceShape shape)
    : store_(std::move(store)), url_(std::move(url)), version_(std::move(version)), shape_(shape),
      blockCount_((version_.size + shape_.blockBytes - 1) / shape_.blockBytes) {}

ObjectSource::~ObjectSource() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        aheadQueue_.clear();
    }
    changed_.notify_all();
    for (std::thread &thread : aheadThreads_) thread.join();
}

void ObjectSource::fetch(std::uint64_t index, Block &block) {
    const std::uint64_t offset = index * shape_.blockBytes;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(shape_.blockBytes, version_.size - offset));
    block.bytes.resize(n);
    store_->read(url_, version_, offset, block.bytes.data(), n);
}

// Drops the least recently used blocks that are ready until there is room
// for one more.
void ObjectSource::make_room(std::unique_lock<std::mutex> &) {
    while (blocks_.size() >= shape_.keptBlocks) {
        auto oldest = blocks_.end();
        for (auto it = blocks_.begin(); it != blocks_.end(); ++it)
            if (it->second->ready && (oldest == blocks_.end() || it->second->lastUse < oldest->second->lastUse))
                oldest = it;
        if (oldest == blocks_.end()) return;  // all being fetched: one more for a while
        blocks_.erase(oldest);
    }
}

std::shared_ptr<ObjectSource::Block> ObjectSource::fetch_new(std::uint64_t index, std::unique_lock<std::mutex> &lock) {
    auto fresh = std::make_shared<Block>();
    fresh->lastUse = ++uses_;  // as recent as a block read: not the first to go
    blocks_.emplace(index, fresh);
    lock.unlock();
    try {
        fetch(index, *fresh);
    } catch (...) {
        fresh->error = std::current_exception();
    }
    lock.lock();
    fresh->ready = true;
    changed_.notify_all();
    return fresh;
}

std::shared_ptr<ObjectSource::Block> ObjectSource::block(std::uint64_t index, std::unique_lock<std::mutex> &lock) {
    std::shared_ptr<Block> kept;
    if (const auto found = blocks_.find(index); found != blocks_.end()) {
        kept = found->second;
    } else {
        make_room(lock);
        kept = fetch_new(index, lock);
    }
    changed_.wait(lock, [&] { return kept->ready; });
    kept->lastUse = ++uses_;
    if (kept->error) {
        // A later read tries again.
        if (const auto found = blocks_.find(index); found != blocks_.end() && found->second == kept) blocks_.erase(found);
        std::rethrow_exception(kept->error);
    }
    return kept;
}

void ObjectSource::fetch_ahead(std::uint64_t index, std::unique_lock<std::mutex> &) {
    for (std::uint64_t next = index + 1; next <= index + shape_.aheadBlocks && next < blockCount_; ++next) {
        if (blocks_.count(next) != 0 || std::find(aheadQueue_.begin(), aheadQueue_.end(), next) != aheadQueue_.end())
            continue;
        aheadQueue_.push_back(next);
    }
    while (aheadThreads_.size() < shape_.aheadBlocks && !aheadQueue_.empty())
        aheadThreads_.emplace_back([this] { ahead_worker(); });
    changed_.notify_all();
}

void ObjectSource::ahead_worker() {
    // An ending signal is handled by the thread that started the work.
    tessvane::platform::hold_ending_signals_on_this_thread();
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return stopping_ || !aheadQueue_.empty(); });
        if (stopping_) return;
        const std::uint64_t index = aheadQueue_.front();
        aheadQueue_.pop_front();
        if (blocks_.count(index) != 0) continue;
        make_room(lock);
        if (blocks_.size() >= shape_.keptBlocks) continue;  // no room: the reader fetches it when it comes
        fetch_new(index, lock);
    }
}

long long ObjectSource::read_at(void *buffer, std::size_t n, std::uint64_t offset) {
    if (offset >= version_.size || n == 0) return 0;
    n = static_cast<std::size_t>(std::min<std::uint64_t>(n, version_.size - offset));
    auto *out = static_cast<std::uint8_t *>(buffer);
    std::unique_lock lock(mutex_);
    std::size_t done = 0;
    while (done < n) {
        const std::uint64_t at = offset + done;
        const std::uint64_t index = at / shape_.blockBytes;
        // The blocks after this one are fetched meanwhile: records are read
        // forward, and a read at the end (a chunk table, extended VLRs)
        // has none after it.
        fetch_ahead(index, lock);
        const std::shared_ptr<Block> kept = block(index, lock);
        const std::size_t within = static_cast<std::size_t>(at - index * shape_.blockBytes);
        const std::size_t take = std::min(n - done, kept->bytes.size() - within);
        lock.unlock();
        std::memcpy(out + done, kept->bytes.data() + within, take);
        lock.lock();
        done += take;
    }
    return static_cast<long long>(done);
}

}  // namespace tessvane::storage
