// Locks that know their owners, for what a host thread holds while it is
// inside the library: a session's locks and flags, and a link's own guards.
//
// A thread may end while it holds a lock without letting go of it: Windows'
// TerminateThread ends a thread wherever it stands, with whatever it holds
// (the exit system call does the same on Linux). An ordinary lock then stays
// held for good, and every later call waits for it. These locks record the
// mark of each owner (Platform::ThisThread); a thread that finds one held
// looks, now and then while it waits, whether the owner has ended
// (Platform::ThreadEnded), and takes the lock over from an owner that has.
// The taker is told (Taken::FromEnded; OwnedSharedMutex runs its repair), so
// that it can make consistent what the ended owner may have left
// half-changed.
//
// A lock held by a living thread is waited for as with any lock: an owner
// counts as ended only when the system says so, never after a time, so two
// living threads never hold a lock exclusively at once. A lock's state is a
// few atomic words holding its owners' marks; a waiter registers nowhere (it
// looks and pauses, Platform::Pause), so a thread killed while it waits
// leaves nothing behind, and taking and letting go of a free lock is one
// atomic exchange. None is recursive. A lock is let go by the thread that
// holds it; one that an ended thread held and another took over is never
// let go by the ended one, which runs no more.
//
// Both types meet the standard library's lock requirements (lock_guard,
// unique_lock, shared_lock), so they take the place of std::mutex and
// std::shared_mutex where owners may end.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "platform/platform.h"

namespace livescan {

// How a lock was taken.
enum class Taken {
    Free,       // it was free, or let go by its owner
    FromEnded,  // taken over from an owner that had ended while holding it
};

// An exclusive lock, or a flag that one thread at a time holds.
class OwnedMutex {
public:
    OwnedMutex() = default;
    OwnedMutex(const OwnedMutex&) = delete;
    OwnedMutex& operator=(const OwnedMutex&) = delete;

    // Waits while a living thread holds the lock; takes it over from one
    // that has ended.
    Taken Lock();
    // Takes the lock when it is free or its owner has ended (asked at once),
    // with `how` (may be null) telling which; false while a living thread
    // holds it.
    bool TryLock(Taken* how = nullptr);
    void Unlock();

    void lock() { Lock(); }
    bool try_lock() { return TryLock(); }
    void unlock() { Unlock(); }

    // The holder's mark, kNoThread when free: for tests and reports.
    ThreadMark Owner() const { return owner_.load(); }

private:
    std::atomic<ThreadMark> owner_{kNoThread};
};

// A lock held exclusively by one thread or shared by several, with writer
// preference: once a thread waits to hold it exclusively, no new thread
// shares it until that one has had its turn. Up to kSharers threads share it
// at once; a further one waits for a place.
//
// The repair given at construction runs on the thread that next holds the
// lock exclusively after holders that ended were found (whoever found
// them): it makes consistent what they were doing with the guarded state,
// and it runs before that thread's lock() returns. A thread that finds an
// ended exclusive owner while it waits to share takes the lock over
// exclusively, runs the repair, lets go, and then shares it.
class OwnedSharedMutex {
public:
    static constexpr int kSharers = 32;

    explicit OwnedSharedMutex(std::function<void()> repair = {}) : repair_(std::move(repair)) {}
    OwnedSharedMutex(const OwnedSharedMutex&) = delete;
    OwnedSharedMutex& operator=(const OwnedSharedMutex&) = delete;

    void lock();
    // Exclusively, at once: false while a living thread holds or shares it
    // (holders that ended are cleared out on the way, and repaired for by
    // the next exclusive holder).
    bool try_lock();
    void unlock();
    void lock_shared();
    void unlock_shared();

    // For tests and reports: the exclusive holder's mark (kNoThread when
    // none), and how many threads share the lock.
    ThreadMark Writer() const { return writer_.load(); }
    int Sharers() const;

private:
    // Each returns true when it found an owner that had ended.
    bool TakeWriter(ThreadMark me);
    bool ClearSharers();
    bool AnySharerEnded() const;
    // With the writer word held: waits until nobody shares the lock, and
    // runs the repair when one is due. Lets the writer word go if the wait
    // is cut off (a cancelled thread's unwinding).
    void FinishExclusive(ThreadMark me, bool ended);

    std::atomic<ThreadMark> writer_{kNoThread};
    std::atomic<ThreadMark> sharers_[kSharers]{};
    std::atomic<bool> repairDue_{false};
    std::function<void()> repair_;
};

}  // namespace livescan
