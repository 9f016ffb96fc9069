// The simulator's own locks that a host's thread takes inside the library's
// calls: a simulated device's state while it takes a request and draws its
// reply, the simulation's timed events. A host may end such a thread where
// it stands (TerminateThread); an ordinary lock would stay held for good and
// the next Close or Init wait for it.
//
// As the library's OwnedMutex (platform/owned_locks.h), each records its
// owner's mark and a waiter takes the lock over from an owner that has
// ended, but it asks the simulated platform's system (SimSystem) directly:
// these locks are taken inside the platform's own (a device's state while
// the platform's lock is held), and the platform's Pause would take that one
// again and run a test's hooks. On the virtual system no thread ends but
// by SimPlatform::EndThisThread, so there it is a plain lock.
//
// The repair given at construction runs, under the lock, on the thread that
// took it over, before its lock() returns: it puts back in order what the
// ended owner may have left half-done.
#pragma once

#include <atomic>
#include <functional>

#include "platform/platform.h"

namespace livescan::sim {

class SimSystem;

// The system these locks ask: the one under the process's SimPlatform,
// defined beside SimPlatform::Instance() (a binary that defines the one
// defines the other) and usable while the instance is being made.
SimSystem& LockSystem();

class SimOwnedMutex {
public:
    explicit SimOwnedMutex(std::function<void()> repair = {}) : repair_(std::move(repair)) {}
    SimOwnedMutex(const SimOwnedMutex&) = delete;
    SimOwnedMutex& operator=(const SimOwnedMutex&) = delete;

    void lock();
    bool try_lock();
    void unlock();

    // How many times the lock was taken over from an ended owner.
    int TakenOver() const { return takenOver_.load(); }

private:
    std::atomic<ThreadMark> owner_{kNoThread};
    std::atomic<int> takenOver_{0};
    std::function<void()> repair_;
};

}  // namespace livescan::sim
