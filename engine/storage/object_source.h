// An object in storage read as a file is: a ByteSource over one version of
// it, fetched in large blocks by ranged reads, several in flight, the next
// blocks of a read going forward fetched ahead. A few blocks are kept, so
// the memory it takes does not grow with the object.
#pragma once

#include "base/platform.h"
#include "storage/object_store.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tessvane::storage {

struct SourceShape {
    std::size_t blockBytes = 4 << 20;
    std::size_t keptBlocks = 6;   // at most, those being fetched among them
    std::size_t aheadBlocks = 2;  // fetched ahead of a read going forward
};

class ObjectSource : public tessvane::platform::ByteSource {
public:
    ObjectSource(std::shared_ptr<ObjectStore> store, ObjectUrl url, ObjectVersion version, SourceShape shape = {});
    ~ObjectSource() override;

    // Throws Error when the object cannot be read (its reason: the server's
    // answer, or that the object changed).
    long long read_at(void *buffer, std::size_t n, std::uint64_t offset) override;
    std::uint64_t size() const override { return version_.size; }

private:
    struct Block {
        std::vector<std::uint8_t> bytes;
        bool ready = false;
        std::exception_ptr error;
        std::uint64_t lastUse = 0;
    };

    // The block, from the cache or fetched on this thread; throws what its fetch threw.
    std::shared_ptr<Block> block(std::uint64_t index, std::unique_lock<std::mutex> &lock);
    // A new block put in the cache and fetched, the lock let go meanwhile.
    std::shared_ptr<Block> fetch_new(std::uint64_t index, std::unique_lock<std::mutex> &lock);
    void fetch_ahead(std::uint64_t index, std::unique_lock<std::mutex> &lock);
    void make_room(std::unique_lock<std::mutex> &lock);
    void fetch(std::uint64_t index, Block &block);
    void ahead_worker();

    std::shared_ptr<ObjectStore> store_;
    ObjectUrl url_;
    ObjectVersion version_;
    SourceShape shape_;
    std::uint64_t blockCount_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::uint64_t, std::shared_ptr<Block>> blocks_;
    std::deque<std::uint64_t> aheadQueue_;
    std::vector<std::thread> aheadThreads_;
    std::uint64_t uses_ = 0;
    bool stopping_ = false;
};

}  // namespace tessvane::storage
