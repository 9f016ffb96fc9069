#include "platform/owned_locks.h"

#include "platform/thread_cancel.h"

namespace livescan {

namespace {

// A waiter first gives its time slice up a few times (a lock held for a copy
// is let go within them), then pauses between its looks; every few pauses it
// asks whether the owner it waits for has ended. A living owner's lock is
// waited for as long as it is held.
constexpr int kYields = 16;
constexpr int kPausesPerAsk = 4;

class Patience {
public:
    // After a look that found the lock held: true when it is time to ask
    // whether the owner has ended.
    bool Wait() {
        if (yields_ < kYields) {
            ++yields_;
            Os().Yield();
            return false;
        }
        Os().Pause();
        return ++pauses_ % kPausesPerAsk == 0;
    }

private:
    int yields_ = 0;
    int pauses_ = 0;
};

}  // namespace

// --- OwnedMutex ---

Taken OwnedMutex::Lock() {
    Platform& os = Os();
    const ThreadMark me = os.ThisThread();
    Patience patience;
    for (;;) {
        ThreadMark owner = kNoThread;
        if (owner_.compare_exchange_weak(owner, me, std::memory_order_acquire, std::memory_order_relaxed)) {
            return Taken::Free;
        }
        // An owner that has ended never lets go: the first waiter to find it
        // so takes its place; the others then wait for that one.
        if (owner != kNoThread && patience.Wait() && os.ThreadEnded(owner) &&
            owner_.compare_exchange_strong(owner, me, std::memory_order_acquire, std::memory_order_relaxed)) {
            return Taken::FromEnded;
        }
    }
}

bool OwnedMutex::TryLock(Taken* how) {
    Platform& os = Os();
    const ThreadMark me = os.ThisThread();
    ThreadMark owner = kNoThread;
    Taken taken = Taken::Free;
    if (!owner_.compare_exchange_strong(owner, me, std::memory_order_acquire, std::memory_order_relaxed)) {
        if (owner == kNoThread || !os.ThreadEnded(owner) ||
            !owner_.compare_exchange_strong(owner, me, std::memory_order_acquire, std::memory_order_relaxed)) {
            return false;
        }
        taken = Taken::FromEnded;
    }
    if (how != nullptr) *how = taken;
    return true;
}

void OwnedMutex::Unlock() {
    ThreadMark me = Os().ThisThread();
    owner_.compare_exchange_strong(me, kNoThread, std::memory_order_release, std::memory_order_relaxed);
}

// --- OwnedSharedMutex ---
// Every access is sequentially consistent: a sharer announces itself in a
// place and then looks for a writer, a writer takes the writer word and then
// looks at the places, so that of two that come at once at least one sees the
// other.

bool OwnedSharedMutex::TakeWriter(ThreadMark me) {
    Platform& os = Os();
    Patience patience;
    for (;;) {
        ThreadMark writer = kNoThread;
        if (writer_.compare_exchange_weak(writer, me)) return false;
        if (writer != kNoThread && patience.Wait() && os.ThreadEnded(writer) &&
            writer_.compare_exchange_strong(writer, me)) {
            return true;
        }
    }
}

bool OwnedSharedMutex::ClearSharers() {
    Platform& os = Os();
    bool ended = false;
    for (std::atomic<ThreadMark>& place : sharers_) {
        Patience patience;
        for (;;) {
            ThreadMark sharer = place.load();
            if (sharer == kNoThread) break;
            if (patience.Wait() && os.ThreadEnded(sharer) && place.compare_exchange_strong(sharer, kNoThread)) {
                ended = true;
            }
        }
    }
    return ended;
}

bool OwnedSharedMutex::AnySharerEnded() const {
    Platform& os = Os();
    for (const std::atomic<ThreadMark>& place : sharers_) {
        const ThreadMark sharer = place.load();
        if (sharer != kNoThread && os.ThreadEnded(sharer)) return true;
    }
    return false;
}

void OwnedSharedMutex::FinishExclusive(ThreadMark me, bool ended) {
    bool repairing = false;
    UndoUnlessKept letGo([&] {
        // A repair cut off half-way is done again by the next holder.
        if (repairing) repairDue_.store(true);
        ThreadMark mine = me;
        writer_.compare_exchange_strong(mine, kNoThread);
    });
    if (ClearSharers()) ended = true;
    if (ended) repairDue_.store(true);
    if (repairDue_.exchange(false) && repair_) {
        repairing = true;
        repair_();
        repairing = false;
    }
    letGo.Keep();
}

void OwnedSharedMutex::lock() {
    const ThreadMark me = Os().ThisThread();
    FinishExclusive(me, TakeWriter(me));
}

bool OwnedSharedMutex::try_lock() {
    Platform& os = Os();
    const ThreadMark me = os.ThisThread();
    bool ended = false;
    ThreadMark writer = kNoThread;
    if (!writer_.compare_exchange_strong(writer, me)) {
        if (writer == kNoThread || !os.ThreadEnded(writer) || !writer_.compare_exchange_strong(writer, me)) {
            return false;
        }
        ended = true;
    }
    for (std::atomic<ThreadMark>& place : sharers_) {
        ThreadMark sharer = place.load();
        if (sharer == kNoThread) continue;
        if (os.ThreadEnded(sharer)) {
            if (place.compare_exchange_strong(sharer, kNoThread)) ended = true;
            continue;
        }
        // A living sharer: not now. What was found ended is repaired for by
        // the next exclusive holder.
        if (ended) repairDue_.store(true);
        ThreadMark mine = me;
        writer_.compare_exchange_strong(mine, kNoThread);
        return false;
    }
    FinishExclusive(me, ended);
    return true;
}

void OwnedSharedMutex::unlock() {
    ThreadMark me = Os().ThisThread();
    writer_.compare_exchange_strong(me, kNoThread);
}

void OwnedSharedMutex::lock_shared() {
    Platform& os = Os();
    const ThreadMark me = os.ThisThread();
    Patience full;
    for (;;) {
        Patience patience;
        for (;;) {
            ThreadMark writer = writer_.load();
            if (writer == kNoThread) break;
            if (patience.Wait() && os.ThreadEnded(writer) && writer_.compare_exchange_strong(writer, me)) {
                // The ended writer may have left what the lock guards
                // half-changed: it is repaired before anyone shares it again.
                FinishExclusive(me, true);
                unlock();
                break;
            }
        }
        std::atomic<ThreadMark>* taken = nullptr;
        for (std::atomic<ThreadMark>& place : sharers_) {
            ThreadMark free = kNoThread;
            if (place.load() == kNoThread && place.compare_exchange_strong(free, me)) {
                taken = &place;
                break;
            }
        }
        if (taken == nullptr) {
            // Every place is taken. Sharers that have ended are cleared out
            // by an exclusive turn, which repairs for them too; living ones
            // are waited for.
            if (full.Wait() && AnySharerEnded()) {
                lock();
                unlock();
            }
            continue;
        }
        if (writer_.load() == kNoThread) return;
        // A writer came at the same moment: it has its turn first.
        taken->store(kNoThread);
    }
}

void OwnedSharedMutex::unlock_shared() {
    const ThreadMark me = Os().ThisThread();
    for (std::atomic<ThreadMark>& place : sharers_) {
        ThreadMark mine = me;
        if (place.load() == me && place.compare_exchange_strong(mine, kNoThread)) return;
    }
}

int OwnedSharedMutex::Sharers() const {
    int count = 0;
    for (const std::atomic<ThreadMark>& place : sharers_) {
        if (place.load() != kNoThread) ++count;
    }
    return count;
}

}  // namespace livescan
