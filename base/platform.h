// The operating system behind one small layer: the wall clock, files with
// 64-bit offsets read and written in whole blocks, and an output file that
// appears under its name only once it is complete.
//
// Calls report failure by returning false (or -1) with errno set; the caller
// decides what to say about it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tessvane::platform {

// Seconds on a steady wall clock, for measuring elapsed time.
double wall_seconds();

// Bytes read at offsets from somewhere other than a local file (an object
// in storage, read by ranges), behind the same calls as a file.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Reads until n bytes or the end; the count read, or -1 with errno set.
    virtual long long read_at(void *buffer, std::size_t n, std::uint64_t offset) = 0;
    virtual std::uint64_t size() const = 0;
};

// Told of every write to a File that watches its writes (an upload that
// sends the parts of an output as they are written), after the bytes are
// in the file; from whichever thread wrote them.
class WriteWatcher {
public:
    virtual ~WriteWatcher() = default;
    virtual void written(std::uint64_t offset, std::uint64_t n) = 0;
    // The file was cut (or grown with zeros) to `size` bytes.
    virtual void resized(std::uint64_t size) = 0;
};

// A file descriptor that closes itself, or a ByteSource read as a file is
// (read-only: writes, seeks past reads and cuts fail with EBADF).
class File {
public:
    File() = default;
    explicit File(int fd) : fd_(fd) {}
    explicit File(std::shared_ptr<ByteSource> source) : source_(std::move(source)) {}
    File(File &&other) noexcept
        : fd_(other.release()), source_(std::move(other.source_)), position_(other.position_),
          watcher_(std::move(other.watcher_)) {}
    File &operator=(File &&other) noexcept;
    File(const File &) = delete;
    File &operator=(const File &) = delete;
    ~File();

    static File open_for_reading(const std::string &path);
    // Opens an existing file for reading and writing in place, never truncating it.
    static File open_for_update(const std::string &path);

    bool is_open() const { return fd_ >= 0 || source_ != nullptr; }
    // The descriptor, -1 for a ByteSource.
    int fd() const { return fd_; }
    int release();
    // Closes and reports whether the close succeeded.
    bool close();

    // Reads until n bytes or end of file; the count read, or -1 on error.
    long long read_up_to(void *buffer, std::size_t n);
    // The same from a given offset, leaving the file position alone.
    long long read_up_to_at(void *buffer, std::size_t n, std::uint64_t offset);
    bool write_all_at(const void *buffer, std::size_t n, std::uint64_t offset);
    bool seek(std::uint64_t offset);
    // Cuts the file (or grows it with zeros) to `size` bytes; false with errno set.
    bool truncate(std::uint64_t size);
    // Size in bytes of a regular file; false for anything else or on error.
    bool regular_file_size(std::uint64_t &size) const;
    // Tells `watcher` of every write from now on (null: no one).
    void watch_writes(std::shared_ptr<WriteWatcher> watcher) { watcher_ = std::move(watcher); }

private:
    int fd_ = -1;
    std::shared_ptr<ByteSource> source_;
    std::uint64_t position_ = 0;  // of read_up_to from a ByteSource
    std::shared_ptr<WriteWatcher> watcher_;

    friend std::uint64_t copy_in_kernel(File &, std::uint64_t, File &, std::uint64_t, std::uint64_t);
};

// Copies `n` bytes at offset `from` of `input` to offset `to` of `output`
// inside the kernel (copy_file_range: no byte passes through this process,
// and file systems that can share extents do). Returns how many it copied
// before the kernel stopped or refused (0 where it cannot, as across some
// file systems); the caller copies the rest itself.
std::uint64_t copy_in_kernel(File &input, std::uint64_t from, File &output, std::uint64_t to, std::uint64_t n);

// Runs work(0) .. work(shares - 1) at once: share 0 on the calling thread,
// the others on threads of their own; a share whose thread cannot be started
// runs on the calling thread afterwards. Returns when all have finished;
// then, if any share threw, rethrows the exception of the first share (in
// share order) that did. Every thread is joined whatever was thrown.
void run_shares(std::size_t shares, const std::function<void(std::size_t)> &work);

// True when both names lead to the same file (same device and inode),
// whatever links or spellings lie between them. False when either is missing.
bool same_file(const std::string &a, const std::string &b);

// Follows symbolic links in the last component until a name that is not a link.
std::string resolve_final_link(const std::string &path);

// The last component of a path ("c.las" of "a/b/c.las").
std::string base_name(const std::string &path);
// True when the path names a directory (following links).
bool is_directory(const std::string &path);
// True when something exists under the name (a dangling link counts).
bool exists(const std::string &path);
// Processors this process may run on.
unsigned processor_count();
// A shared library opened by its name (the SONAME the build linked against)
// for the life of the process: never closed, since what it made may be
// destroyed as late as static destructors. nullptr when it cannot be
// opened, with the loader's reason in `why`.
void *open_library(const char *name, std::string &why);
// The address of a symbol of a library open_library() gave; nullptr when it
// has none.
void *library_symbol(void *library, const char *symbol);
// Has the allocator take blocks of 1 MiB and more from the kernel and give
// them back when freed, so that what one pass or thread frees is not kept in
// an arena for the rest of the run. For a command's main, before its work.
void return_large_blocks_to_kernel();
// True when the descriptor is a terminal.
bool is_terminal(int fd);

// Keeps the ending signals (SIGINT, SIGTERM, SIGHUP, SIGQUIT) from the
// calling thread from now on, and from the threads it starts, so that a
// thread that only waits handles them.
void hold_ending_signals_on_this_thread();

// From now on, an ending signal (SIGINT, SIGTERM, SIGHUP, SIGQUIT) removes
// every name registered with a PendingRemoval, then ends the process as the
// signal would have. A command's main asks for this once; a program that
// embeds the engine and handles its signals itself does not, and keeps them.
void remove_pending_names_on_ending_signals();

// A file or an empty-once-done folder to remove should an ending signal end
// the process (see above): registered while it lives, forgotten when it is
// destroyed. Any number may be registered at once.
class PendingRemoval {
public:
    enum class Kind { file, folder };
    PendingRemoval() = default;
    PendingRemoval(const PendingRemoval &) = delete;
    PendingRemoval &operator=(const PendingRemoval &) = delete;
    ~PendingRemoval() { forget(); }

    // Registers `path` (forgetting any earlier name); false when the path is
    // too long to register (it is then not removed on a signal).
    bool add(const std::string &path, Kind kind);
    // Creates the file or folder `path` by calling `make` and registers it,
    // with no moment at which an ending signal, handled on whichever
    // thread, could leave it behind unregistered: the handler waits for a
    // creation under way, and none starts once the handler has begun (the
    // calling thread then waits for the end). Returns what `make` returns;
    // when it fails nothing stays registered.
    bool create(const std::string &path, Kind kind, const std::function<bool()> &make);
    void forget();

private:
    void *entry_ = nullptr;
};

// While one lives, an ending signal does not end the process at once: the
// names registered for removal are removed, and the signal is kept for the
// work under way to see (ending_signal()) and wind down, such as an upload
// to abort; the process ends by the signal when the last one is destroyed.
// A second ending signal ends the process at once. For work that must undo
// something outside this machine before the process goes.
class EndingDeferred {
public:
    EndingDeferred();
    ~EndingDeferred();
    EndingDeferred(const EndingDeferred &) = delete;
    EndingDeferred &operator=(const EndingDeferred &) = delete;
};

// The ending signal kept while an EndingDeferred lives; 0 when none came.
int ending_signal();

// An output written to a temporary file beside its final name and renamed
// into place by commit(). Until then nothing exists under the final name
// that was not there before; an output never committed is removed.
class AtomicOutput {
public:
    // Creates the temporary file; false with errno set on failure.
    bool create(const std::string &finalPath);
    File &file() { return file_; }
    // Gives the file a new file's permissions, closes it and renames it into place.
    bool commit();
    // Removes the temporary file, if it still exists.
    void discard();
    ~AtomicOutput() { discard(); }

    const std::string &temporary_path() const { return temporaryPath_; }

private:
    File file_;
    std::string finalPath_;
    std::string temporaryPath_;
    PendingRemoval pending_;  // where the signal handler finds it
};

}  // namespace tessvane::platform
