// The device watcher's thread on the simulated platform: every plug and
// unplug of 200 cycles reported once and in order, nothing left open; its
// stop from another thread, from inside its callback and past a callback
// that does not return; a watch that breaks.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device/device_watcher.h"
#include "sim/sim_hid_device.h"
#include "sim/sim_storage_device.h"
#include "sim_fixture.h"

namespace livescan {
namespace {

using Clock = std::chrono::steady_clock;

// What the callback was given, for the test's thread to wait on.
class Heard {
public:
    void Add(const DeviceEvent& event) {
        std::lock_guard<std::mutex> hold(mutex_);
        events_.push_back(event);
        changed_.notify_all();
    }
    // Waits (in real time: the watcher is a thread of its own) until `count`
    // events have come; false when they did not within 10 s.
    bool WaitFor(std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return events_.size() >= count; });
    }
    std::vector<DeviceEvent> Events() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return events_;
    }
    std::size_t Count() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return events_.size();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<DeviceEvent> events_;
};

class DeviceWatcherTest : public SimTest {
protected:
    std::shared_ptr<sim::SimStorageDevice> disk;
    std::shared_ptr<sim::SimHidCaptureDevice> hid;
    Heard heard;

    void PlugBoth() {
        disk = sim::PlugStorageDevice(sim::ParamsModel(sim::MakeParams(kSensor256x360, 256, 360, 500, 500)));
        hid = sim::PlugHidDevice(sim::StandardHidModel());
    }
    DeviceWatcher::Callback Record() {
        return [this](const DeviceEvent& event) { heard.Add(event); };
    }
    void ExpectNothingLeft() {
        // A thread left to end by itself closes what it holds as it ends.
        for (int i = 0; i < 1000 && (sim.OpenWatches() != 0 || sim.OpenStopSignals() != 0); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(sim.OpenWatches(), 0);
        EXPECT_EQ(sim.OpenStopSignals(), 0);
    }
};

TEST_F(DeviceWatcherTest, EveryArrivalAndRemovalOf200CyclesOnceAndInOrder) {
    PlugBoth();
    DeviceWatcher watcher;
    ASSERT_TRUE(watcher.Start(Record()));
    ASSERT_TRUE(heard.WaitFor(3));  // two present, then listed
    // Each cycle waits for its two events, or plugs at once: the watch folds
    // nothing away either way.
    constexpr int kCycles = 200;
    for (int i = 0; i < kCycles; ++i) {
        const bool storage = i % 2 == 0;
        if (storage) {
            disk->Unplug();
            disk->Replug();
        } else {
            hid->UnplugAfterReports(0);
            hid->Replug();
        }
        if (i % 4 < 2) {
            ASSERT_TRUE(heard.WaitFor(3 + 2 * static_cast<std::size_t>(i + 1))) << "cycle " << i;
        }
    }
    ASSERT_TRUE(heard.WaitFor(3 + 2 * kCycles));
    EXPECT_TRUE(watcher.Stop());
    const std::vector<DeviceEvent> events = heard.Events();
    ASSERT_EQ(events.size(), 3u + 2 * kCycles) << "nothing more, nothing twice";
    EXPECT_EQ(events[0].change, DeviceChange::Present);
    EXPECT_EQ(events[1].change, DeviceChange::Present);
    EXPECT_EQ(events[2].change, DeviceChange::Listed);
    for (int i = 0; i < kCycles; ++i) {
        const DeviceEvent& removed = events[3 + 2 * i];
        const DeviceEvent& arrived = events[4 + 2 * i];
        const std::string node = i % 2 == 0 ? sim::kSimStoragePath : sim::kSimHidPath;
        EXPECT_EQ(removed.change, DeviceChange::Removed) << "cycle " << i;
        EXPECT_EQ(arrived.change, DeviceChange::Arrived) << "cycle " << i;
        EXPECT_EQ(removed.entry.node, node) << "cycle " << i;
        EXPECT_EQ(arrived.entry.node, node) << "cycle " << i;
    }
    ExpectNothingLeft();
}

TEST_F(DeviceWatcherTest, StopFromAnotherThreadEndsTheWaitAtOnce) {
    PlugBoth();
    std::vector<double> took;
    for (int i = 0; i < 50; ++i) {
        DeviceWatcher watcher;
        ASSERT_TRUE(watcher.Start([](const DeviceEvent&) {}));
        std::this_thread::sleep_for(std::chrono::milliseconds(i % 3));
        const auto start = Clock::now();
        EXPECT_TRUE(watcher.Stop());
        took.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        EXPECT_FALSE(watcher.Running());
    }
    std::sort(took.begin(), took.end());
    RecordProperty("stop_median_ms", std::to_string(took[took.size() / 2]));
    RecordProperty("stop_max_ms", std::to_string(took.back()));
    EXPECT_LT(took.back(), 1000.0) << "a stop returns well within its bound";
    ExpectNothingLeft();
}

TEST_F(DeviceWatcherTest, StopFromInsideTheCallbackReturnsAtOnceAndNoCallbackFollows) {
    PlugBoth();
    DeviceWatcher watcher;
    std::atomic<int> calls{0};
    std::atomic<bool> stopAnswer{true};
    std::atomic<double> stopMs{-1};
    ASSERT_TRUE(watcher.Start([&](const DeviceEvent&) {
        if (calls.fetch_add(1) != 0) return;
        const auto start = Clock::now();
        stopAnswer = watcher.Stop();
        stopMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        // Another change while this callback still runs is not reported.
        disk->Unplug();
    }));
    ExpectNothingLeft();
    EXPECT_EQ(calls.load(), 1);
    EXPECT_FALSE(stopAnswer.load()) << "the callback was running";
    EXPECT_GE(stopMs.load(), 0.0);
    EXPECT_LT(stopMs.load(), 100.0) << "no wait for itself";
    // Started again: the present set anew.
    ASSERT_TRUE(watcher.Start(Record()));
    ASSERT_TRUE(heard.WaitFor(2));
    EXPECT_TRUE(watcher.Stop());
    const std::vector<DeviceEvent> events = heard.Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].entry.node, sim::kSimHidPath);
    EXPECT_EQ(events[1].change, DeviceChange::Listed);
    ExpectNothingLeft();
}

TEST_F(DeviceWatcherTest, ACallbackThatDoesNotReturnHoldsStopNoLongerThanItsBound) {
    PlugBoth();
    std::mutex gate;
    std::condition_variable opened;
    bool open = false;
    std::atomic<int> calls{0};
    auto watcher = std::make_unique<DeviceWatcher>();
    ASSERT_TRUE(watcher->Start([&](const DeviceEvent&) {
        calls.fetch_add(1);
        std::unique_lock<std::mutex> lock(gate);
        opened.wait(lock, [&] { return open; });
    }));
    while (calls.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto start = Clock::now();
    EXPECT_FALSE(watcher->Stop(100));
    const double took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    EXPECT_GE(took, 90.0);
    EXPECT_LT(took, 1000.0);
    EXPECT_FALSE(watcher->Stop(10)) << "still in its callback";
    watcher.reset();  // gone before its thread: the thread keeps what it needs
    {
        std::lock_guard<std::mutex> hold(gate);
        open = true;
    }
    opened.notify_all();
    ExpectNothingLeft();
    EXPECT_EQ(calls.load(), 1) << "nothing after the callback that was running";
}

TEST_F(DeviceWatcherTest, AWatchThatBreaksIsReportedEmptiedAndOpenedAnew) {
    PlugBoth();
    DeviceWatcher watcher;
    ASSERT_TRUE(watcher.Start(Record()));
    ASSERT_TRUE(heard.WaitFor(3));
    hid->Unplug();
    ASSERT_TRUE(heard.WaitFor(4));
    sim.BreakDeviceWatches();
    // The disk it still knew, removed; a new watch: the disk present, listed.
    ASSERT_TRUE(heard.WaitFor(7));
    EXPECT_TRUE(watcher.Stop());
    const std::vector<DeviceEvent> events = heard.Events();
    ASSERT_EQ(events.size(), 7u);
    EXPECT_EQ(events[4].change, DeviceChange::Removed);
    EXPECT_EQ(events[4].entry.node, sim::kSimStoragePath);
    EXPECT_EQ(events[5].change, DeviceChange::Present);
    EXPECT_EQ(events[5].entry.node, sim::kSimStoragePath);
    EXPECT_EQ(events[6].change, DeviceChange::Listed);
    ExpectNothingLeft();
}

TEST_F(DeviceWatcherTest, StartTwiceIsRefusedAndStopWhenStoppedIsHarmless) {
    DeviceWatcher watcher;
    EXPECT_TRUE(watcher.Stop());
    ASSERT_TRUE(watcher.Start(Record()));
    EXPECT_FALSE(watcher.Start(Record()));
    EXPECT_FALSE(watcher.Start(nullptr));
    EXPECT_TRUE(watcher.Stop());
    EXPECT_TRUE(watcher.Stop());
    ExpectNothingLeft();
}

}  // namespace
}  // namespace livescan
