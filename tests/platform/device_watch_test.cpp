// The simulated platform's device watch: the present set first, then each
// plug and unplug at the moment the simulation makes it, in order, on the
// virtual clock; its waits' bounds and stop. And the seam's default, the
// relisting watch, on the same platform: the differences between looks.
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "device_event_lines.h"
#include "platform/relisting_watch.h"
#include "platform/sim/sim_platform.h"
#include "sim/sim_hid_device.h"
#include "sim/sim_storage_device.h"
#include "sim_fixture.h"

namespace livescan {
namespace {

constexpr char kCdRomPath[] = "\\\\?\\usbstor#cdrom&ven_qira#0001#{53f56308-b6bf-11d0-94f2-00a0c91efb8b}";
constexpr char kOtherHidPath[] = "\\\\?\\hid#vid_046d&pid_c077#7&mouse&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";

class DeviceWatchTest : public SimTest {
protected:
    void* watch = nullptr;
    OsHandle stop = kInvalidHandle;

    void SetUp() override {
        SimTest::SetUp();
        stop = sim.NewStopSignal();
    }
    void TearDown() override {
        sim.CloseDeviceWatch(watch);
        sim.CloseHandle(stop);
        EXPECT_EQ(sim.OpenWatches(), 0);
        SimTest::TearDown();
    }

    // Every event the watch has now, as lines; none is waited for.
    std::vector<std::string> Drain() {
        std::vector<std::string> lines;
        DeviceEvent event;
        while (sim.NextDeviceEvent(watch, 0, stop, event) == IoStatus::Done) lines.push_back(EventLine(event));
        return lines;
    }
};

using Lines = std::vector<std::string>;

TEST_F(DeviceWatchTest, FirstThePresentSetThenEachChangeAsTheSimulationMakesIt) {
    auto disk = sim::PlugStorageDevice(sim::ParamsModel(sim::MakeParams(kSensor256x360, 256, 360, 500, 500)));
    auto cdrom = sim::PlugStorageDevice(sim::ParamsModel(sim::MakeParams(kSensor256x360, 256, 360, 500, 500)),
                                        kCdRomPath, InterfaceClass::CdRom);
    auto hid = sim::PlugHidDevice(sim::StandardHidModel());
    const std::string diskLine = std::string(" disk ") + sim::kSimStoragePath;
    const std::string cdromLine = std::string(" cdrom ") + kCdRomPath;
    const std::string hidLine = std::string(" hid ") + sim::kSimHidPath;
    watch = sim.OpenDeviceWatch();
    ASSERT_NE(watch, nullptr);
    EXPECT_EQ(Drain(), (Lines{"present" + diskLine, "present" + cdromLine, "present" + hidLine, "listed"}));

    // Each change is reported as it happens, even when two come before the
    // watch is asked: nothing is folded away.
    hid->Unplug();
    hid->Replug();
    disk->Unplug();
    EXPECT_EQ(Drain(), (Lines{"removed" + hidLine, "arrived" + hidLine, "removed" + diskLine}));

    // Unplugged by the simulation as the device serves a command or a
    // report; a new interface added; replugged by the clock.
    cdrom->UnplugAfter(1);
    std::uint8_t inquiry[36];
    OsHandle handle = kInvalidHandle;
    ASSERT_EQ(sim.OpenDevice(kCdRomPath, handle), OpenStatus::Ok);
    ScsiRequest request;
    request.cdb[0] = 0x12;
    request.dataIn = true;
    request.data = inquiry;
    request.length = sizeof inquiry;
    std::uint32_t moved = 0;
    EXPECT_EQ(sim.ScsiPassThrough(handle, request, 1000, stop, moved), IoStatus::Done);
    EXPECT_TRUE(Drain().empty()) << "still plugged after its first command";
    EXPECT_EQ(sim.ScsiPassThrough(handle, request, 1000, stop, moved), IoStatus::Failed);
    sim.CloseHandle(handle);
    sim::PlugForeignHidDevice(kOtherHidPath, 0x046D, 0xC077);
    disk->ReplugAt(sim.Now() + 500);
    EXPECT_EQ(Drain(), (Lines{"removed" + cdromLine, std::string("arrived hid ") + kOtherHidPath}));

    // A wait on the virtual clock lets its time pass at once; what came due
    // in it is reported.
    DeviceEvent event;
    const std::uint32_t before = sim.Now();
    EXPECT_EQ(sim.NextDeviceEvent(watch, 200, stop, event), IoStatus::TimedOut);
    EXPECT_EQ(sim.Now() - before, 200u);
    ASSERT_EQ(sim.NextDeviceEvent(watch, 1000, stop, event), IoStatus::Done);
    EXPECT_EQ(EventLine(event), "arrived" + diskLine);
    EXPECT_EQ(event.entry.usb.vendor, 0x5A3C);
    EXPECT_EQ(event.entry.usb.serial, "0001");

    // Emptied lists: everything reported is removed, as it was reported.
    sim.Reset();
    const Lines removed = Drain();
    EXPECT_EQ(removed.size(), 3u);
    for (const std::string& line : removed) EXPECT_EQ(line.rfind("removed", 0), 0u) << line;
}

TEST_F(DeviceWatchTest, AHidDeviceUnpluggedAsItIsReadIsReportedAtThatRead) {
    auto hid = sim::PlugHidDevice(sim::StandardHidModel());
    watch = sim.OpenDeviceWatch();
    ASSERT_EQ(Drain().size(), 2u);
    OsHandle handle = kInvalidHandle;
    ASSERT_EQ(sim.OpenDevice(sim::kSimHidPath, handle), OpenStatus::Ok);
    hid->UnplugAfterReports(0);
    EXPECT_EQ(Drain(), (Lines{std::string("removed hid ") + sim::kSimHidPath}));
    hid->Replug();
    hid->UnplugAfterReports(1);
    EXPECT_EQ(Drain(), (Lines{std::string("arrived hid ") + sim::kSimHidPath}));
    std::uint8_t report[65];
    std::uint32_t done = 0;
    EXPECT_EQ(sim.Read(handle, report, sizeof report, 0, stop, done), IoStatus::TimedOut);  // nothing to send yet
    EXPECT_TRUE(Drain().empty());
    sim.CloseHandle(handle);
}

TEST_F(DeviceWatchTest, AWaitEndsAtOnceForZeroTimeAndTheStopAndOtherwiseForTheNextChange) {
    auto disk = sim::PlugStorageDevice(sim::ParamsModel(sim::MakeParams(kSensor256x360, 256, 360, 500, 500)));
    watch = sim.OpenDeviceWatch();
    ASSERT_EQ(Drain().size(), 2u);
    DeviceEvent event;
    const std::uint32_t before = sim.Now();
    EXPECT_EQ(sim.NextDeviceEvent(watch, 0, stop, event), IoStatus::TimedOut);
    EXPECT_EQ(sim.Now(), before);

    // Without a time limit it waits for the change another thread makes.
    auto waiting = std::async(std::launch::async, [&] {
        DeviceEvent got;
        const IoStatus status = sim.NextDeviceEvent(watch, kNoTimeLimit, stop, got);
        return status == IoStatus::Done ? EventLine(got) : std::string("none");
    });
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(30)), std::future_status::timeout);
    disk->Unplug();
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(waiting.get(), std::string("removed disk ") + sim::kSimStoragePath);

    // And for the stop, from another thread.
    auto stopped =
        std::async(std::launch::async, [&] { return sim.NextDeviceEvent(watch, kNoTimeLimit, stop, event); });
    EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(30)), std::future_status::timeout);
    const auto raised = std::chrono::steady_clock::now();
    sim.RaiseStop(stop);
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - raised, std::chrono::seconds(1));
    EXPECT_EQ(stopped.get(), IoStatus::Cancelled);
    // The event that comes after a stop waits for a call with another stop.
    disk->Replug();
    EXPECT_EQ(sim.NextDeviceEvent(watch, kNoTimeLimit, stop, event), IoStatus::Cancelled);
    EXPECT_EQ(sim.NextDeviceEvent(watch, 0, kInvalidHandle, event), IoStatus::Done);
    EXPECT_EQ(event.change, DeviceChange::Arrived);
}

TEST_F(DeviceWatchTest, TwoWatchesSeeTheSameChangesAndAClosedOneNoMore) {
    auto disk = sim::PlugStorageDevice(sim::ParamsModel(sim::MakeParams(kSensor256x360, 256, 360, 500, 500)));
    watch = sim.OpenDeviceWatch();
    void* second = sim.OpenDeviceWatch();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(sim.OpenWatches(), 2);
    disk->Unplug();
    const Lines first = Drain();
    std::swap(watch, second);
    EXPECT_EQ(Drain(), first);
    sim.CloseDeviceWatch(second);
    EXPECT_EQ(sim.OpenWatches(), 1);
    disk->Replug();
    EXPECT_EQ(Drain(), (Lines{std::string("arrived disk ") + sim::kSimStoragePath}));
}

// --- the seam's default: looking again every period ---

TEST_F(DeviceWatchTest, TheRelistingWatchReportsTheDifferenceBetweenLooks) {
    auto disk = sim::PlugStorageDevice(sim::ParamsModel(sim::MakeParams(kSensor256x360, 256, 360, 500, 500)));
    RelistingWatch relisting(sim, 1000);
    relisting.Begin();
    DeviceEvent event;
    Lines lines;
    while (relisting.Next(0, stop, event) == IoStatus::Done) lines.push_back(EventLine(event));
    EXPECT_EQ(lines, (Lines{std::string("present disk ") + sim::kSimStoragePath, "listed"}));

    // Between looks nothing is seen; the next look, a period later on the
    // platform's clock, reports what changed.
    disk->Unplug();
    auto hid = sim::PlugHidDevice(sim::StandardHidModel());
    const std::uint32_t before = sim.Now();
    EXPECT_EQ(relisting.Next(500, stop, event), IoStatus::TimedOut);
    ASSERT_EQ(relisting.Next(kNoTimeLimit, stop, event), IoStatus::Done);
    EXPECT_GE(sim.Now() - before, 1000u);
    EXPECT_LT(sim.Now() - before, 1000u + kRelistSliceMs);
    EXPECT_EQ(EventLine(event), std::string("removed disk ") + sim::kSimStoragePath);
    ASSERT_EQ(relisting.Next(0, stop, event), IoStatus::Done);
    EXPECT_EQ(EventLine(event), std::string("arrived hid ") + sim::kSimHidPath);

    // What goes and comes back between two looks is not seen at all; a list
    // that cannot be had changes nothing.
    hid->Unplug();
    hid->Replug();
    sim.SetListFails(InterfaceClass::Hid, true);
    disk->Replug();
    EXPECT_EQ(relisting.Next(1500, stop, event), IoStatus::Done);
    EXPECT_EQ(EventLine(event), std::string("arrived disk ") + sim::kSimStoragePath);
    EXPECT_EQ(relisting.Next(1500, stop, event), IoStatus::TimedOut);
    sim.RaiseStop(stop);
    EXPECT_EQ(relisting.Next(kNoTimeLimit, stop, event), IoStatus::Cancelled);
}

}  // namespace
}  // namespace livescan
