// The locks that know their owners, on the simulated platform, whose system
// ends a thread where it stands as TerminateThread would: a living owner is
// waited for, an ended one is taken over by one thread only and its repair
// runs once, and the locks exclude as locks do when nobody ends.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "platform/owned_locks.h"
#include "platform/sim/sim_platform.h"

namespace livescan {
namespace {

using Clock = std::chrono::steady_clock;

class OwnedLocksTest : public ::testing::Test {
protected:
    sim::SimPlatform& sim = sim::SimPlatform::Instance();

    void SetUp() override { sim.Reset(); }
    void TearDown() override { sim.Reset(); }

    // Runs `before` on a thread of its own, which then ends holding whatever
    // `before` took; returns once it has ended.
    void EndAfter(const std::function<void()>& before) {
        const int ended = sim.EndedThreads();
        std::thread([this, before] {
            before();
            sim.EndThisThread();
        }).detach();
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
        while (sim.EndedThreads() == ended && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(sim.EndedThreads(), ended + 1);
    }
};

TEST_F(OwnedLocksTest, ALivingOwnerIsWaitedForHoweverLongItHolds) {
    OwnedMutex lock;
    std::atomic<bool> letGo{false};
    std::atomic<bool> waiterIn{false};
    lock.Lock();
    std::thread waiter([&] {
        const Taken taken = lock.Lock();
        EXPECT_EQ(taken, Taken::Free);
        EXPECT_TRUE(letGo.load()) << "taken while its living owner held it";
        waiterIn = true;
        lock.Unlock();
    });
    // Long enough for the waiter to ask about the owner many times over.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(waiterIn.load());
    EXPECT_FALSE(lock.TryLock()) << "a living owner is never taken over";
    letGo = true;
    lock.Unlock();
    waiter.join();
    EXPECT_TRUE(waiterIn.load());
    EXPECT_EQ(lock.Owner(), kNoThread);
}

TEST_F(OwnedLocksTest, AnEndedOwnersLockIsTakenOverByOneWaiterAndThenPassesOn) {
    OwnedMutex lock;
    EndAfter([&] { lock.Lock(); });
    EXPECT_NE(lock.Owner(), kNoThread);
    std::atomic<int> fromEnded{0};
    std::atomic<int> inside{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 6; ++i) {
        waiters.emplace_back([&] {
            for (int round = 0; round < 50; ++round) {
                if (lock.Lock() == Taken::FromEnded) ++fromEnded;
                EXPECT_EQ(inside.fetch_add(1), 0) << "two holders at once";
                inside.fetch_sub(1);
                lock.Unlock();
            }
        });
    }
    for (std::thread& waiter : waiters) waiter.join();
    EXPECT_EQ(fromEnded.load(), 1);
    EXPECT_EQ(lock.Owner(), kNoThread);
}

TEST_F(OwnedLocksTest, TryLockRefusesALivingOwnerAndTakesOverAnEndedOne) {
    OwnedMutex lock;
    Taken how = Taken::FromEnded;
    ASSERT_TRUE(lock.TryLock(&how));
    EXPECT_EQ(how, Taken::Free);
    std::thread other([&] { EXPECT_FALSE(lock.TryLock()); });
    other.join();
    lock.Unlock();

    EndAfter([&] { lock.Lock(); });
    ASSERT_TRUE(lock.TryLock(&how));
    EXPECT_EQ(how, Taken::FromEnded);
    EXPECT_EQ(lock.Owner(), sim.ThisThread());
    lock.Unlock();
    ASSERT_TRUE(lock.TryLock(&how));
    EXPECT_EQ(how, Taken::Free) << "the lock is an ordinary one again";
    lock.Unlock();
}

TEST_F(OwnedLocksTest, AnEndedSharerIsClearedOutByTheNextExclusiveHolderWhichRepairsOnce) {
    std::atomic<int> repairs{0};
    OwnedSharedMutex lock([&] { ++repairs; });
    EndAfter([&] { lock.lock_shared(); });
    // Sharing goes on beside an ended sharer: it changes nothing.
    {
        std::shared_lock<OwnedSharedMutex> sharing(lock);
        EXPECT_EQ(lock.Sharers(), 2);
    }
    EXPECT_EQ(repairs.load(), 0);
    {
        std::unique_lock<OwnedSharedMutex> exclusive(lock);
        EXPECT_EQ(repairs.load(), 1) << "the repair runs before lock() returns";
        EXPECT_EQ(lock.Sharers(), 0);
    }
    { std::unique_lock<OwnedSharedMutex> again(lock); }
    EXPECT_EQ(repairs.load(), 1);
}

TEST_F(OwnedLocksTest, AnEndedWriterIsRepairedForBeforeAnyoneSharesAgain) {
    std::atomic<int> repairs{0};
    std::atomic<bool> repaired{false};
    OwnedSharedMutex lock([&] {
        ++repairs;
        repaired = true;
    });
    EndAfter([&] { lock.lock(); });
    EXPECT_NE(lock.Writer(), kNoThread);
    std::vector<std::thread> sharers;
    for (int i = 0; i < 4; ++i) {
        sharers.emplace_back([&] {
            std::shared_lock<OwnedSharedMutex> sharing(lock);
            EXPECT_TRUE(repaired.load()) << "shared before the ended writer's state was repaired";
        });
    }
    for (std::thread& sharer : sharers) sharer.join();
    EXPECT_EQ(repairs.load(), 1);
    EXPECT_EQ(lock.Writer(), kNoThread);
    EXPECT_EQ(lock.Sharers(), 0);
}

TEST_F(OwnedLocksTest, AWriterEndedWhileItWaitedForSharersIsTakenOver) {
    std::atomic<int> repairs{0};
    OwnedSharedMutex lock([&] { ++repairs; });
    lock.lock_shared();
    // The writer takes the writer word, waits for this thread to stop
    // sharing, and ends in that wait (at its second pause).
    std::atomic<int> pauses{0};
    sim.OnPause([&] {
        if (++pauses == 2) sim.EndThisThread();
    });
    const int ended = sim.EndedThreads();
    std::thread([&] { lock.lock(); }).detach();
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
    while (sim.EndedThreads() == ended && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    sim.OnPause({});
    ASSERT_EQ(sim.EndedThreads(), ended + 1);
    EXPECT_NE(lock.Writer(), kNoThread);
    lock.unlock_shared();
    {
        std::unique_lock<OwnedSharedMutex> exclusive(lock);
        EXPECT_EQ(repairs.load(), 1);
    }
    EXPECT_EQ(lock.Writer(), kNoThread);
}

TEST_F(OwnedLocksTest, WhenEveryPlaceIsHeldByEndedSharersTheNextSharerClearsThemOut) {
    std::atomic<int> repairs{0};
    OwnedSharedMutex lock([&] { ++repairs; });
    for (int i = 0; i < OwnedSharedMutex::kSharers; ++i) EndAfter([&] { lock.lock_shared(); });
    ASSERT_EQ(lock.Sharers(), OwnedSharedMutex::kSharers);
    {
        std::shared_lock<OwnedSharedMutex> sharing(lock);
        EXPECT_EQ(lock.Sharers(), 1);
        EXPECT_EQ(repairs.load(), 1);
    }
    EXPECT_EQ(lock.Sharers(), 0);
}

TEST_F(OwnedLocksTest, TryLockIsRefusedByALivingSharerAndLeavesTheRepairDue) {
    std::atomic<int> repairs{0};
    OwnedSharedMutex lock([&] { ++repairs; });
    EndAfter([&] { lock.lock_shared(); });
    lock.lock_shared();
    std::thread other([&] { EXPECT_FALSE(lock.try_lock()); });
    other.join();
    EXPECT_EQ(repairs.load(), 0);
    lock.unlock_shared();
    ASSERT_TRUE(lock.try_lock());
    EXPECT_EQ(repairs.load(), 1);
    lock.unlock();

    // An ended writer alone: try_lock takes over and repairs.
    EndAfter([&] { lock.lock(); });
    ASSERT_TRUE(lock.try_lock());
    EXPECT_EQ(repairs.load(), 2);
    lock.unlock();
}

TEST_F(OwnedLocksTest, WithNobodyEndedTheSharedLockExcludesAsALockDoes) {
    // Writers change two counters together; sharers must always see them
    // equal. The thread sanitizer watches the plain ints.
    std::atomic<int> repairs{0};
    OwnedSharedMutex lock([&] { ++repairs; });
    int a = 0, b = 0;
    std::atomic<int> writersInside{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                if ((i + t) % 3 == 0) {
                    std::unique_lock<OwnedSharedMutex> exclusive(lock);
                    EXPECT_EQ(writersInside.fetch_add(1), 0);
                    ++a;
                    ++b;
                    writersInside.fetch_sub(1);
                } else {
                    std::shared_lock<OwnedSharedMutex> sharing(lock);
                    EXPECT_EQ(writersInside.load(), 0);
                    EXPECT_EQ(a, b);
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(a, 4000);
    EXPECT_EQ(a, b);
    EXPECT_EQ(repairs.load(), 0);
    EXPECT_EQ(lock.Writer(), kNoThread);
    EXPECT_EQ(lock.Sharers(), 0);
}

TEST_F(OwnedLocksTest, AWaitingWriterKeepsNewSharersOut) {
    OwnedSharedMutex lock;
    lock.lock_shared();
    std::atomic<bool> writerIn{false};
    std::thread writer([&] {
        lock.lock();
        writerIn = true;
        lock.unlock();
    });
    while (lock.Writer() == kNoThread) std::this_thread::yield();
    std::atomic<bool> sharerIn{false};
    std::thread sharer([&] {
        lock.lock_shared();
        EXPECT_TRUE(writerIn.load()) << "a new sharer went ahead of the waiting writer";
        sharerIn = true;
        lock.unlock_shared();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(writerIn.load());
    EXPECT_FALSE(sharerIn.load());
    lock.unlock_shared();
    writer.join();
    sharer.join();
    EXPECT_TRUE(sharerIn.load());
}

}  // namespace
}  // namespace livescan
