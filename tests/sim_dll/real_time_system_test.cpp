// The system under a simulated-device build of the library (the DLL's on
// Windows, liblivescan-sim.so.1's on Linux) takes real time: a wait for what
// never comes lasts its limit or until its stop, and bus time keeps its rate.
// Timed on the system's own clock (the performance counter, CLOCK_MONOTONIC);
// every upper bound is a margin of seconds, far above what is measured, that
// only a hang would cross.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/sim/sim_platform.h"

#ifdef _WIN32
#include "sim/dll/windows_system.h"
#else
#include "platform/linux/linux_system.h"
#include "sim/so/linux_sim_system.h"
#endif

namespace livescan::sim {
namespace {

#ifdef _WIN32
using System = WindowsSystem;
#else
using System = LinuxSimSystem;
using linux_backend::Microseconds;
#endif

constexpr std::int64_t kMarginUs = 5000000;  // 5 s

std::int64_t ElapsedUs(std::int64_t since) {
    return Microseconds() - since;
}

class RealTimeSystemTest : public ::testing::Test {
protected:
    System system{nullptr};
};

TEST_F(RealTimeSystemTest, AWaitForNothingLastsItsLimit) {
    const std::int64_t start = Microseconds();
    EXPECT_FALSE(system.WaitOut(300, [] { return false; }));
    const std::int64_t took = ElapsedUs(start);
    EXPECT_GE(took, 300000);
    EXPECT_LT(took, 300000 + kMarginUs);
}

TEST_F(RealTimeSystemTest, AStopRaisedByAnotherThreadEndsAWaitWithoutLimit) {
    std::atomic<bool> raised{false};
    const std::int64_t start = Microseconds();
    std::thread raiser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        raised = true;
    });
    EXPECT_TRUE(system.WaitOut(kNoTimeLimit, [&] { return raised.load(); }));
    const std::int64_t took = ElapsedUs(start);
    raiser.join();
    EXPECT_GE(took, 100000);
    EXPECT_LT(took, kMarginUs);

    const std::int64_t again = Microseconds();
    EXPECT_TRUE(system.WaitOut(60000, [] { return true; })) << "a stop raised before the wait";
    EXPECT_LT(ElapsedUs(again), kMarginUs);
}

TEST_F(RealTimeSystemTest, BusTimeKeepsItsRateOverAFramesReports) {
    // A 256 x 360 frame over HID: 1440 reports of a millisecond each.
    const std::int64_t start = Microseconds();
    for (int i = 0; i < 1440; ++i) system.BusBusy(1);
    const std::int64_t took = ElapsedUs(start);
    EXPECT_GE(took, 1439000) << "less than a millisecond may be left owed at the end";
    EXPECT_LT(took, 1440000 + kMarginUs);
}

// The simulated platform's device watch on this system: its waits take real
// time, an interface plugged in by another thread is reported within moments,
// and a stop ends a wait without limit.
TEST_F(RealTimeSystemTest, TheDeviceWatchWaitsInRealTime) {
    SimPlatform platform(&system);
    void* watch = platform.OpenDeviceWatch();
    ASSERT_NE(watch, nullptr);
    const OsHandle stop = platform.NewStopSignal();
    DeviceEvent event;
    ASSERT_EQ(platform.NextDeviceEvent(watch, 0, stop, event), IoStatus::Done);
    EXPECT_EQ(event.change, DeviceChange::Listed);

    std::int64_t start = Microseconds();
    EXPECT_EQ(platform.NextDeviceEvent(watch, 100, stop, event), IoStatus::TimedOut);
    EXPECT_GE(ElapsedUs(start), 100000);
    EXPECT_LT(ElapsedUs(start), kMarginUs);

    std::thread plugger([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        HidInterface hid;
        hid.path = "\\\\?\\hid#vid_5a3c&pid_1302#real#{4d1e55b2-f16f-11cf-88cb-001111000030}";
        hid.vendorId = 0x5A3C;
        hid.productId = 0x1302;
        platform.AddHid(hid);
    });
    start = Microseconds();
    ASSERT_EQ(platform.NextDeviceEvent(watch, kNoTimeLimit, stop, event), IoStatus::Done);
    plugger.join();
    EXPECT_EQ(event.change, DeviceChange::Arrived);
    EXPECT_LT(ElapsedUs(start), kMarginUs);

    std::thread raiser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        platform.RaiseStop(stop);
    });
    start = Microseconds();
    EXPECT_EQ(platform.NextDeviceEvent(watch, kNoTimeLimit, stop, event), IoStatus::Cancelled);
    raiser.join();
    EXPECT_GE(ElapsedUs(start), 50000);
    EXPECT_LT(ElapsedUs(start), kMarginUs);
    platform.CloseDeviceWatch(watch);
    platform.CloseHandle(stop);
}

}  // namespace
}  // namespace livescan::sim
