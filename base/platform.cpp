#include "base/platform.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

static_assert(sizeof(off_t) == 8, "file offsets must be 64-bit");

namespace tessvane::platform {

double wall_seconds() {
    using clock = std::chrono::steady_clock;
    return std::chrono::duration<double>(clock::now().time_since_epoch()).count();
}

File &File::operator=(File &&other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.release();
        source_ = std::move(other.source_);
        position_ = other.position_;
        watcher_ = std::move(other.watcher_);
    }
    return *this;
}

File::~File() { close(); }

File File::open_for_reading(const std::string &path) {
    return File(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

File File::open_for_update(const std::string &path) { return File(::open(path.c_str(), O_RDWR | O_CLOEXEC)); }

int File::release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

bool File::close() {
    source_.reset();
    watcher_.reset();
    if (fd_ < 0) return true;
    // The descriptor is gone whatever close() says; never retry it.
    return ::close(release()) == 0;
}

namespace {

// Calls `transfer(done)` (one read or write of the rest, from `done` bytes
// in) until n bytes have moved, retrying interrupted calls. Returns the bytes
// moved, fewer when a call moved none (the end of a file), or -1 on error.
template <typename Transfer>
long long transfer_fully(std::size_t n, Transfer transfer) {
    std::size_t done = 0;
    while (done < n) {
        const ssize_t moved = transfer(done);
        if (moved < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (moved == 0) break;
        done += static_cast<std::size_t>(moved);
    }
    return static_cast<long long>(done);
}

// A write that moved nothing without an error: report the disk as full.
bool wrote_all(long long written, std::size_t n) {
    if (written == static_cast<long long>(n)) return true;
    if (written >= 0) errno = ENOSPC;
    return false;
}

}  // namespace

long long File::read_up_to(void *buffer, std::size_t n) {
    if (source_) {
        const long long got = source_->read_at(buffer, n, position_);
        if (got > 0) position_ += static_cast<std::uint64_t>(got);
        return got;
    }
    auto *at = static_cast<unsigned char *>(buffer);
    return transfer_fully(n, [&](std::size_t done) { return ::read(fd_, at + done, n - done); });
}

long long File::read_up_to_at(void *buffer, std::size_t n, std::uint64_t offset) {
    if (source_) return source_->read_at(buffer, n, offset);
    auto *at = static_cast<unsigned char *>(buffer);
    return transfer_fully(
        n, [&](std::size_t done) { return ::pread(fd_, at + done, n - done, static_cast<off_t>(offset + done)); });
}

bool File::truncate(std::uint64_t size) {
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return false;
    if (watcher_) watcher_->resized(size);
    return true;
}

bool File::write_all_at(const void *buffer, std::size_t n, std::uint64_t offset) {
    const auto *at = static_cast<const unsigned char *>(buffer);
    const bool wrote = wrote_all(transfer_fully(n,
                                                [&](std::size_t done) {
                                                    return ::pwrite(fd_, at + done, n - done,
                                                                    static_cast<off_t>(offset + done));
                                                }),
                                 n);
    // A write that failed may have changed some of the bytes: told too.
    if (watcher_) watcher_->written(offset, n);
    return wrote;
}

std::uint64_t copy_in_kernel(File &input, std::uint64_t from, File &output, std::uint64_t to, std::uint64_t n) {
    if (from > static_cast<std::uint64_t>(LLONG_MAX) || to > static_cast<std::uint64_t>(LLONG_MAX)) return 0;
    auto in = static_cast<loff_t>(from), out = static_cast<loff_t>(to);
    std::uint64_t done = 0;
    while (done < n) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n - done, std::uint64_t{1} << 30));
        const ssize_t got = ::copy_file_range(input.fd(), &in, output.fd(), &out, want, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<std::uint64_t>(got);
    }
    if (done > 0 && output.watcher_) output.watcher_->written(to, done);
    return done;
}

bool File::seek(std::uint64_t offset) {
    if (offset > static_cast<std::uint64_t>(LLONG_MAX)) {
        errno = EOVERFLOW;
        return false;
    }
    if (source_) {
        position_ = offset;
        return true;
    }
    return ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
}

bool File::regular_file_size(std::uint64_t &size) const {
    if (source_) {
        size = source_->size();
        return true;
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return false;
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return false;
    }
    size = static_cast<std::uint64_t>(st.st_size);
    return true;
}

void run_shares(std::size_t shares, const std::function<void(std::size_t)> &work) {
    if (shares == 0) return;
    // Everything that allocates happens before the first thread starts, so
    // that nothing between starting the helpers and joining them can throw.
    std::vector<std::exception_ptr> failures(shares);
    std::vector<std::thread> helpers;
    helpers.reserve(shares - 1);
    std::vector<std::size_t> leftOver;
    leftOver.reserve(shares - 1);
    auto guarded = [&work, &failures](std::size_t share) {
        try {
            work(share);
        } catch (...) {
            failures[share] = std::current_exception();
        }
    };
    for (std::size_t share = 1; share < shares; ++share) {
        try {
            helpers.emplace_back(guarded, share);
        } catch (...) {
            leftOver.push_back(share);  // within the reserved room: cannot throw
        }
    }
    guarded(0);
    for (const std::size_t share : leftOver) guarded(share);
    for (std::thread &helper : helpers) helper.join();
    for (const std::exception_ptr &failure : failures)
        if (failure) std::rethrow_exception(failure);
}

bool same_file(const std::string &a, const std::string &b) {
    struct stat sa {}, sb {};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

namespace {

std::string directory_of(const std::string &path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string base_name_of(const std::string &path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool read_link(const std::string &path, std::string &target) {
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
        if (n < 0) return false;
        if (static_cast<std::size_t>(n) < buffer.size()) {
            target.assign(buffer.data(), static_cast<std::size_t>(n));
            return true;
        }
        buffer.resize(buffer.size() * 2);
    }
}

// Names to remove should an ending signal end the process: temporary
// outputs being written, and the folders that hold spilled points. They
// live in a list that only grows, of entries reused once free, so that the
// handler can walk it with lock-free atomics alone (with unlink, rmdir,
// signal and raise, all async-signal-safe) while threads register and
// forget names.
struct PendingName {
    std::atomic<int> state{0};  // 0 free, 1 being filled, 2 names a file, 3 names a folder
    char path[PATH_MAX + 1];
    PendingName *next = nullptr;  // set once, before the entry is published
};
std::atomic<PendingName *> pendingNames{nullptr};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<PendingName *>::is_always_lock_free);

constexpr int state_file = 2;
constexpr int state_folder = 3;

// Set when the handler begins; `creating` counts the creations under way
// (PendingRemoval::create), which the handler lets finish.
std::atomic<bool> ending{false};
std::atomic<int> creating{0};
static_assert(std::atomic<bool>::is_always_lock_free);

// Waits, two seconds at the most, for the creations under way to register
// what they made (a thread that cannot finish, waiting on a lock the
// interrupted thread holds, is not waited for longer).
void wait_for_creations() {
    timespec start{}, now{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    while (creating.load() != 0) {
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec - start.tv_sec >= 2) return;
    }
}

// The EndingDeferred alive, and the ending signal kept for them (0: none).
std::atomic<int> deferrals{0};
std::atomic<int> keptSignal{0};

// Ends the process by `signal`, from whichever thread, whatever it holds back.
void end_by(int signal) {
    ::signal(signal, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    ::raise(signal);
}

extern "C" void remove_pending_names_and_die(int signal) {
    if (keptSignal.load() != 0) end_by(signal);  // a second signal: no more waiting
    ending.store(true);
    wait_for_creations();
    // Files first, so that the folders that held them are empty.
    for (PendingName *p = pendingNames.load(); p != nullptr; p = p->next)
        if (p->state.load() == state_file) ::unlink(p->path);
    for (PendingName *p = pendingNames.load(); p != nullptr; p = p->next)
        if (p->state.load() == state_folder) ::rmdir(p->path);
    keptSignal.store(signal);
    // The last deferral may have ended before the signal was kept: then no
    // one is left to end the process but this handler.
    if (deferrals.load() > 0) return;
    end_by(signal);
}

constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Holds back the ending signals on this thread while it lives, so that a
// file it creates is never left unregistered for removal.
class EndingSignalsHeld {
public:
    EndingSignalsHeld() {
        sigset_t held;
        sigemptyset(&held);
        for (const int signal : ending_signals) sigaddset(&held, signal);
        ::pthread_sigmask(SIG_BLOCK, &held, &previous_);
    }
    ~EndingSignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

private:
    sigset_t previous_;
};

// A creation of a file or folder to register for removal, under way while
// it lives: the handler waits for it to end, and once the handler has begun
// none starts (the thread waits for the end). The handler never runs on
// this thread meanwhile, so it cannot wait for this very creation.
class Creation {
public:
    Creation() {
        creating.fetch_add(1);
        if (ending.load()) {
            creating.fetch_sub(1);
            for (;;) ::pause();
        }
    }
    ~Creation() { creating.fetch_sub(1); }
    Creation(const Creation &) = delete;
    Creation &operator=(const Creation &) = delete;

private:
    const EndingSignalsHeld held_;  // taken before the count, given back after it
};

// A free entry taken for `path`, or a new one put at the head of the list.
PendingName *take_entry(const std::string &path, int state) {
    PendingName *entry = nullptr;
    for (PendingName *p = pendingNames.load(); p != nullptr && entry == nullptr; p = p->next) {
        int expected = 0;
        if (p->state.compare_exchange_strong(expected, 1)) entry = p;
    }
    if (entry == nullptr) {
        entry = new PendingName;  // never freed: entries are reused
        entry->state.store(1);
        PendingName *head = pendingNames.load();
        do entry->next = head;
        while (!pendingNames.compare_exchange_weak(head, entry));
    }
    std::memcpy(entry->path, path.c_str(), path.size() + 1);
    entry->state.store(state);
    return entry;
}

mode_t new_file_mode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
}

}  // namespace

std::string resolve_final_link(const std::string &path) {
    std::string current = path;
    for (int hops = 0; hops < 40; ++hops) {
        std::string target;
        if (!read_link(current, target)) return current;
        current = (!target.empty() && target[0] == '/') ? target : directory_of(current) + "/" + target;
    }
    return current;
}

std::string base_name(const std::string &path) { return base_name_of(path); }

bool is_directory(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string &path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

void return_large_blocks_to_kernel() { mallopt(M_MMAP_THRESHOLD, 1 << 20); }

void *open_library(const char *name, std::string &why) {
    void *library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char *reason = dlerror();
        why = reason != nullptr ? reason : name;
    }
    return library;
}

void *library_symbol(void *library, const char *symbol) { return dlsym(library, symbol); }

unsigned processor_count() {
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
    return std::max(1u, std::thread::hardware_concurrency());
}

bool is_terminal(int fd) { return ::isatty(fd) == 1; }

void hold_ending_signals_on_this_thread() {
    sigset_t held;
    sigemptyset(&held);
    for (const int signal : ending_signals) sigaddset(&held, signal);
    ::pthread_sigmask(SIG_BLOCK, &held, nullptr);
}

void remove_pending_names_on_ending_signals() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        for (const int signal : ending_signals) {
            struct sigaction action {};
            action.sa_handler = remove_pending_names_and_die;
            sigemptyset(&action.sa_mask);
            ::sigaction(signal, &action, nullptr);
        }
    });
}

EndingDeferred::EndingDeferred() { deferrals.fetch_add(1); }

EndingDeferred::~EndingDeferred() {
    if (deferrals.fetch_sub(1) == 1 && keptSignal.load() != 0) end_by(keptSignal.load());
}

int ending_signal() { return keptSignal.load(); }

bool PendingRemoval::add(const std::string &path, Kind kind) {
    forget();
    if (path.size() > PATH_MAX) return false;
    entry_ = take_entry(path, kind == Kind::folder ? state_folder : state_file);
    return true;
}

bool PendingRemoval::create(const std::string &path, Kind kind, const std::function<bool()> &make) {
    const Creation creation;
    // Registered first: once made, the handler finds it.
    add(path, kind);
    const bool made = make();
    if (!made) forget();
    return made;
}

void PendingRemoval::forget() {
    if (entry_ != nullptr) static_cast<PendingName *>(entry_)->state.store(0);
    entry_ = nullptr;
}

bool AtomicOutput::create(const std::string &finalPath) {
    discard();
    finalPath_ = resolve_final_link(finalPath);
    std::string pattern = directory_of(finalPath_) + "/." + base_name_of(finalPath_) + ".XXXXXX";
    const Creation creation;
    // mkostemp creates the file exclusively, so a planted name is never followed.
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return false;
    temporaryPath_ = pattern;
    file_ = File(fd);
    pending_.add(temporaryPath_, PendingRemoval::Kind::file);
    return true;
}

bool AtomicOutput::commit() {
    if (::fchmod(file_.fd(), new_file_mode()) != 0) return false;
    if (!file_.close()) return false;
    if (::rename(temporaryPath_.c_str(), finalPath_.c_str()) != 0) return false;
    pending_.forget();
    temporaryPath_.clear();
    return true;
}

void AtomicOutput::discard() {
    file_.close();
    if (!temporaryPath_.empty()) {
        ::unlink(temporaryPath_.c_str());
        pending_.forget();
        temporaryPath_.clear();
    }
}

}  // namespace tessvane::platform
