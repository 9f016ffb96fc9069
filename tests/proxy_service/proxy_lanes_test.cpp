// The proxy service's lanes (tools/proxy_service/device_lanes.h): commands
// to one device in turn and in order, a device that stalls holding its own
// lane only, a bounded number of threads, and a stop that waits a bounded
// time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device_lanes.h"

namespace livescan {
namespace {

using proxy_service::DeviceLanes;
using namespace std::chrono_literals;

// A gate a job waits at until it is opened (or 10 s have passed).
class Gate {
public:
    void Wait() {
        std::unique_lock<std::mutex> hold(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait_for(hold, 10s, [this] { return open_; });
    }
    void Open() {
        std::lock_guard<std::mutex> hold(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    bool AwaitWaiting(int n) {
        std::unique_lock<std::mutex> hold(mutex_);
        return changed_.wait_for(hold, 10s, [&] { return waiting_ >= n; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    int waiting_ = 0;
};

template <typename Predicate>
bool Eventually(Predicate done) {
    for (int i = 0; i < 1000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return done();
}

TEST(ProxyServiceLanes, AStalledDeviceHoldsOnlyItself) {
    DeviceLanes lanes;
    Gate stalled;
    std::mutex orderGuard;
    std::vector<int> order;
    std::atomic<int> others{0};
    // Four stalled devices: with a pool of four threads they would have held
    // every one of them.
    for (int device = 0; device < 4; ++device) {
        ASSERT_TRUE(lanes.Run("STALLED" + std::to_string(device), [&] { stalled.Wait(); }));
    }
    ASSERT_TRUE(stalled.AwaitWaiting(4));
    // Behind a stalled command, the same device's next waits its turn.
    ASSERT_TRUE(lanes.Run("STALLED0", [&] {
        std::lock_guard<std::mutex> hold(orderGuard);
        order.push_back(-1);
    }));
    // Every other device is served meanwhile, each in the order given.
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(lanes.Run("DEV" + std::to_string(i % 5), [&, i] {
            {
                std::lock_guard<std::mutex> hold(orderGuard);
                order.push_back(i);
            }
            ++others;
        }));
    }
    ASSERT_TRUE(Eventually([&] { return others.load() == 200; })) << others.load() << " of 200 served";
    {
        std::lock_guard<std::mutex> hold(orderGuard);
        EXPECT_EQ(std::count(order.begin(), order.end(), -1), 0) << "the stalled device's next waits";
        for (int device = 0; device < 5; ++device) {
            int last = -1;
            for (int i : order) {
                if (i % 5 != device) continue;
                EXPECT_GT(i, last) << "device " << device << " out of order";
                last = i;
            }
        }
    }
    EXPECT_LE(lanes.Lanes(), 9u);
    stalled.Open();
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard<std::mutex> hold(orderGuard);
        return std::count(order.begin(), order.end(), -1) == 1;
    }));
    EXPECT_EQ(lanes.Stop(1000), 0);
    EXPECT_FALSE(lanes.Run("DEV0", [] {})) << "stopped lanes take nothing";
}

TEST(ProxyServiceLanes, ThreadsAreBoundedAndIdleOnesEnd) {
    DeviceLanes lanes(DeviceLanes::Settings{4, 50});
    Gate stalled;
    for (int device = 0; device < 4; ++device) {
        ASSERT_TRUE(lanes.Run("D" + std::to_string(device), [&] { stalled.Wait(); }));
    }
    ASSERT_TRUE(stalled.AwaitWaiting(4));
    // No lane to spare: the job waits behind a busy one, no thread is added.
    std::atomic<bool> ran{false};
    ASSERT_TRUE(lanes.Run("D9", [&] { ran = true; }));
    EXPECT_EQ(lanes.Lanes(), 4u);
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(ran.load());
    stalled.Open();
    ASSERT_TRUE(Eventually([&] { return ran.load(); }));
    ASSERT_TRUE(Eventually([&] { return lanes.Lanes() == 0; })) << "idle lanes end after 50 ms";
    // Many devices, one after another: the threads never exceed the bound.
    std::atomic<int> done{0};
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(lanes.Run("P" + std::to_string(i), [&] { ++done; }));
        EXPECT_LE(lanes.Lanes(), 4u);
    }
    ASSERT_TRUE(Eventually([&] { return done.load() == 100; }));
}

TEST(ProxyServiceLanes, StopDropsWhatHasNotBegunAndWaitsABoundedTime) {
    DeviceLanes lanes;
    Gate stalled;
    std::atomic<int> ran{0};
    ASSERT_TRUE(lanes.Run("DEV", [&] { stalled.Wait(); }));
    ASSERT_TRUE(stalled.AwaitWaiting(1));
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(lanes.Run("DEV", [&] { ++ran; }));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(lanes.Stop(200), 1) << "the stalled command is still running";
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    stalled.Open();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(ran.load(), 0) << "the commands queued behind it were dropped";
}

}  // namespace
}  // namespace livescan
