// The platform layer's two promises that the rest of the code leans on:
// run_shares never lets an exception escape a thread or leave one running,
// and temporary names are removed on an ending signal only when the program
// asked for it, however many are registered.
#include "base/platform.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using tessvane::platform::AtomicOutput;
using tessvane::platform::PendingRemoval;
using tessvane::platform::run_shares;
using testsupport::TempDir;

struct ThrowCase {
    const char *name;
    std::size_t shares;
    std::vector<std::size_t> throwing;  // shares that throw
    std::size_t reported;               // the share whose exception comes back
};

TEST(RunShares, EveryShareFinishesAndTheFirstShareThatThrewIsRethrown) {
    const ThrowCase cases[] = {
        {"a helper thread throws", 4, {2}, 2},
        {"the calling thread's share throws", 4, {0}, 0},
        {"several throw: the lowest share wins", 6, {5, 1, 3}, 1},
        {"every share throws", 3, {0, 1, 2}, 0},
    };
    for (const ThrowCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int> finished{0};
        try {
            run_shares(c.shares, [&](std::size_t share) {
                // Shares that throw do so only after the others have started,
                // so that a thread left running would still be counting.
                for (const std::size_t t : c.throwing)
                    if (t == share) {
                        ++finished;
                        throw std::runtime_error(std::to_string(share));
                    }
                ::usleep(20000);
                ++finished;
            });
            ADD_FAILURE() << "nothing was rethrown";
        } catch (const std::runtime_error &e) {
            EXPECT_EQ(e.what(), std::to_string(c.reported));
        }
        EXPECT_EQ(finished.load(), static_cast<int>(c.shares)) << "run_shares returned before every share ended";
    }
}

TEST(RunShares, AnAllocationFailureInAWorkerReachesTheCaller) {
    EXPECT_THROW(run_shares(2, [](std::size_t share) {
                     if (share == 1) throw std::bad_alloc();
                 }),
                 std::bad_alloc);
}

// Runs `body` in a child process and returns how the child ended.
template <typename Body>
int in_child(Body body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        body();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

TEST(EndingSignals, AnAtomicOutputLeavesTheSignalsAloneUnlessTheProgramAsked) {
    TempDir dir;
    const int status = in_child([&] {
        AtomicOutput output;
        if (!output.create(dir / "out.las")) ::_exit(2);
        struct sigaction current {};
        for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
            ::sigaction(signal, nullptr, &current);
            if (current.sa_handler != SIG_DFL) ::_exit(3);
        }
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "creating an output installed a signal handler";
}

TEST(EndingSignals, EveryRegisteredNameIsRemovedWhenASignalEndsTheProgram) {
    TempDir dir;
    const std::string folder = dir / "spill";
    constexpr int files = 600;  // more than any fixed table would hold
    const int status = in_child([&] {
        tessvane::platform::remove_pending_names_on_ending_signals();
        ::mkdir(folder.c_str(), 0755);
        PendingRemoval folderRemoval;
        folderRemoval.add(folder, PendingRemoval::Kind::folder);
        std::vector<PendingRemoval> removals(files);
        for (int i = 0; i < files; ++i) {
            const std::string name = folder + "/part" + std::to_string(i);
            ::close(::open(name.c_str(), O_CREAT | O_WRONLY, 0644));
            removals[i].add(name, PendingRemoval::Kind::file);
        }
        // One name forgotten again: it stays, as a committed output would.
        const std::string kept = dir / "kept";
        ::close(::open(kept.c_str(), O_CREAT | O_WRONLY, 0644));
        {
            PendingRemoval forgotten;
            forgotten.add(kept, PendingRemoval::Kind::file);
        }
        ::raise(SIGTERM);
        ::_exit(4);
    });
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"kept"});
}

// A signal handled on another thread while a worker (which holds the
// ending signals back, as the program's workers do) makes a file: the
// handler waits for the file to be registered, then removes it; made first
// and registered after, it would be left behind.
TEST(EndingSignals, AFileBeingMadeWhenASignalComesIsRemovedToo) {
    TempDir dir;
    const std::string made = dir / "part";
    const int status = in_child([&] {
        tessvane::platform::remove_pending_names_on_ending_signals();
        std::atomic<bool> making{false};
        std::thread worker([&] {
            tessvane::platform::hold_ending_signals_on_this_thread();
            PendingRemoval removal;
            removal.create(made, PendingRemoval::Kind::file, [&] {
                ::close(::open(made.c_str(), O_CREAT | O_WRONLY, 0644));
                making.store(true);
                ::usleep(200000);  // the signal comes meanwhile
                return true;
            });
            ::pause();
        });
        while (!making.load()) std::this_thread::yield();
        ::kill(::getpid(), SIGTERM);
        worker.join();
        ::_exit(4);
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{});
}

// A creation that fails registers nothing: a name of the same kind that
// someone else made stays when a signal ends the program.
TEST(EndingSignals, AFailedCreationLeavesNothingRegistered) {
    TempDir dir;
    const std::string theirs = dir / "theirs";
    ASSERT_EQ(::mkdir(theirs.c_str(), 0755), 0);
    const int status = in_child([&] {
        tessvane::platform::remove_pending_names_on_ending_signals();
        PendingRemoval removal;
        const bool made = removal.create(theirs, PendingRemoval::Kind::folder,
                                         [&] { return ::mkdir(theirs.c_str(), 0755) == 0; });
        if (made) ::_exit(3);
        ::raise(SIGTERM);
        ::_exit(4);
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"theirs"});
}

}  // namespace

// Work that must undo something elsewhere before the process goes (an
// upload to abort) holds an EndingDeferred: the signal's removals happen at
// once, the process goes on until the deferral ends, sees the signal, and
// then ends by it. Without a deferral the signal ends it at once.
TEST(EndingSignals, ADeferredEndingWaitsForTheWorkUnderWayThenEndsByTheSignal) {
    TempDir dir;
    const std::string temporary = dir / "temporary";
    const std::string woundDown = dir / "wound-down";
    const int status = in_child([&] {
        tessvane::platform::remove_pending_names_on_ending_signals();
        ::close(::open(temporary.c_str(), O_CREAT | O_WRONLY, 0644));
        PendingRemoval removal;
        removal.add(temporary, PendingRemoval::Kind::file);
        {
            const tessvane::platform::EndingDeferred deferred;
            ::raise(SIGTERM);
            // Still here: the signal is kept for the work to see.
            if (tessvane::platform::ending_signal() != SIGTERM) ::_exit(5);
            ::close(::open(woundDown.c_str(), O_CREAT | O_WRONLY, 0644));
        }
        ::_exit(4);  // never reached: the deferral's end ends the process
    });
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"wound-down"});
}
