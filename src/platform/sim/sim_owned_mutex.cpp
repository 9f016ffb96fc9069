#include "platform/sim/sim_owned_mutex.h"

#include <thread>

#include "platform/sim/sim_system.h"

namespace livescan::sim {

namespace {

// A waiter yields a few times (these locks are held for a copy or a frame's
// drawing), then pauses between its looks, asking every few pauses whether
// the owner has ended.
constexpr int kYields = 16;
constexpr int kPausesPerAsk = 4;

}  // namespace

void SimOwnedMutex::lock() {
    SimSystem& system = LockSystem();
    const ThreadMark me = system.ThisThread();
    for (int looks = 0;; ++looks) {
        ThreadMark owner = kNoThread;
        if (owner_.compare_exchange_weak(owner, me, std::memory_order_acquire, std::memory_order_relaxed)) return;
        if (looks < kYields) {
            std::this_thread::yield();
            continue;
        }
        system.Pause();
        if ((looks - kYields) % kPausesPerAsk != kPausesPerAsk - 1 || owner == kNoThread || !system.ThreadEnded(owner))
            continue;
        if (owner_.compare_exchange_strong(owner, me, std::memory_order_acquire, std::memory_order_relaxed)) {
            takenOver_.fetch_add(1);
            if (repair_) repair_();
            return;
        }
    }
}

bool SimOwnedMutex::try_lock() {
    ThreadMark owner = kNoThread;
    return owner_.compare_exchange_strong(owner, LockSystem().ThisThread(), std::memory_order_acquire,
                                          std::memory_order_relaxed);
}

void SimOwnedMutex::unlock() {
    owner_.store(kNoThread, std::memory_order_release);
}

}  // namespace livescan::sim
