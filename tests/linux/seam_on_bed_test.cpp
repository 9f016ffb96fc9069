// The Linux backend's own members on umockdev test beds, below the core: the
// sg driver's asynchronous commands (written, polled beside the stop, read
// back by their pack_id), a stop that ends a command already sent, a command
// left with the device and what follows it; the udev monitor's watch.
//
// umockdev carries the writes, reads and ioctls on an sg node to the test
// bed's handler (testbed.cpp), which plays the driver; poll it does not
// carry, so the handler keeps the node's pty readable while an answer waits.
#include <dirent.h>
#include <scsi/sg.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "device/vendor_command.h"
#include "device_event_lines.h"
#include "platform/linux/linux_platform.h"
#include "sim/sim_hid_device.h"
#include "sim/sim_storage_device.h"
#include "testbed.h"

namespace livescan::linux_test {
namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int OpenDescriptors() {
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    while (readdir(dir) != nullptr) ++count;
    closedir(dir);
    return count;
}

std::string Summary(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    char text[96];
    std::snprintf(text, sizeof text, "median %.2f ms, 90th %.2f ms, max %.2f ms over %zu", ms[ms.size() / 2],
                  ms[ms.size() * 9 / 10], ms.back(), ms.size());
    return text;
}

sim::StorageModel Model() {
    sim::StorageModel model = sim::ParamsModel(sim::MakeParams(kSensor256x360, 256, 360, 500, 500));
    for (std::size_t i = 0; i < model.info.size(); ++i) model.info[i] = static_cast<std::uint8_t>(0x40 + i);
    for (std::size_t i = 0; i < model.product.size(); ++i) model.product[i] = static_cast<std::uint8_t>(0x80 + i);
    return model;
}

// A vendor command that reads `length` bytes.
ScsiRequest VendorRead(std::uint8_t code, void* data, std::uint32_t length, std::uint32_t timeoutSeconds = 3600) {
    ScsiRequest request;
    request.cdb[0] = 0xFF;
    request.cdb[1] = code;
    request.dataIn = true;
    request.data = data;
    request.length = length;
    request.timeoutSeconds = timeoutSeconds;
    return request;
}

class SeamOnBed : public testing::Test {
protected:
    linux_backend::LinuxPlatform linux;
    Testbed bed;
    std::shared_ptr<sim::SimStorageDevice> device = std::make_shared<sim::SimStorageDevice>(Model());
    std::string node;
    OsHandle handle = kInvalidHandle;
    OsHandle stop = kInvalidHandle;

    void SetUp() override {
        StorageSetup setup;
        setup.device = device;
        node = bed.AddStorage(setup);
        ASSERT_EQ(linux.OpenDevice(node.c_str(), handle), OpenStatus::Ok);
        stop = linux.NewStopSignal();
    }
    void TearDown() override {
        if (handle != kInvalidHandle) linux.CloseHandle(handle);
        linux.CloseHandle(stop);
    }
    IoStatus Command(OsHandle on, std::uint8_t code, std::vector<std::uint8_t>& into, std::uint32_t waitMs = 5000,
                     OsHandle with = kInvalidHandle) {
        std::uint32_t moved = 0;
        return linux.ScsiPassThrough(on, VendorRead(code, into.data(), static_cast<std::uint32_t>(into.size())), waitMs,
                                     with, moved);
    }
};

TEST_F(SeamOnBed, ACommandIsWrittenPolledAndReadBack) {
    std::vector<std::uint8_t> info(64, 0);
    std::uint32_t moved = 0;
    ASSERT_EQ(linux.ScsiPassThrough(handle, VendorRead(0x02, info.data(), 64), CommandWaitMs(kVendorTimeoutSeconds),
                                    stop, moved),
              IoStatus::Done);
    EXPECT_EQ(moved, 64u);
    EXPECT_TRUE(std::equal(info.begin(), info.end(), Model().info.begin()));
    const std::vector<SgRecord> sent = bed.SgRequests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].direction, SG_DXFER_FROM_DEV);
    EXPECT_EQ(sent[0].timeoutMs, 3600u * 1000u) << "the kernel's limit is the command's own";
    // A shorter wait is the kernel's limit too.
    ASSERT_EQ(Command(handle, 0x02, info, 2500), IoStatus::Done);
    EXPECT_EQ(bed.SgRequests().back().timeoutMs, 2500u);
}

// Several threads with commands on one node: each read takes its own
// request's answer, whichever is ready first.
TEST_F(SeamOnBed, CommandsOfSeveralThreadsOnOneNodeEachGetTheirOwnAnswer) {
    auto run = [&](std::uint8_t code, const std::uint8_t* expected) {
        for (int i = 0; i < 40; ++i) {
            std::vector<std::uint8_t> answer(64, 0);
            if (Command(handle, code, answer) != IoStatus::Done) return false;
            if (!std::equal(answer.begin(), answer.end(), expected)) return false;
        }
        return true;
    };
    const sim::StorageModel model = Model();
    auto info = std::async(std::launch::async, run, 0x02, model.info.data());
    auto product = std::async(std::launch::async, run, 0x00, model.product.data());
    EXPECT_TRUE(info.get());
    EXPECT_TRUE(product.get());
}

// The stop ends a command the device holds, at once; the handle is left
// with it and sends nothing more; the device's late answer reaches no
// memory of the caller's; the node opened again carries the next command.
TEST_F(SeamOnBed, AStopEndsACommandAlreadySentAndTheNodeIsOpenedAgain) {
    std::vector<double> took;
    for (int i = 0; i < 30; ++i) {
        OsHandle cycleStop = linux.NewStopSignal();
        device->HoldCommands();
        std::vector<std::uint8_t> abandoned(64, 0xA5);
        auto held = std::async(std::launch::async, [&] {
            return Command(handle, 0x02, abandoned, CommandWaitMs(kVendorTimeoutSeconds), cycleStop);
        });
        device->WaitForHeldCommand();
        std::this_thread::sleep_for(std::chrono::milliseconds(i % 4));
        const auto raised = Clock::now();
        linux.RaiseStop(cycleStop);
        ASSERT_EQ(held.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        took.push_back(MsSince(raised));
        EXPECT_EQ(held.get(), IoStatus::Abandoned);

        const std::size_t sent = bed.SgRequests().size();
        std::vector<std::uint8_t> next(64, 0);
        EXPECT_EQ(Command(handle, 0x02, next), IoStatus::Failed) << "the handle takes no further command";
        EXPECT_EQ(bed.SgRequests().size(), sent);

        device->ReleaseCommands();
        linux.CloseHandle(handle);
        ASSERT_EQ(linux.OpenDevice(node.c_str(), handle), OpenStatus::Ok);
        ASSERT_EQ(Command(handle, 0x02, next), IoStatus::Done) << "cycle " << i;
        EXPECT_TRUE(std::equal(next.begin(), next.end(), Model().info.begin()));
        EXPECT_EQ(abandoned, std::vector<std::uint8_t>(64, 0xA5)) << "the abandoned answer landed nowhere";
        linux.CloseHandle(cycleStop);
    }
    std::printf("[ stop to return ] storage pass-through on the test bed: %s\n", Summary(took).c_str());
    EXPECT_LT(*std::max_element(took.begin(), took.end()), 1000.0);
}

TEST_F(SeamOnBed, AWaitThatRunsOutLeavesTheCommandAndOneStoppedFirstSendsNothing) {
    device->HoldCommands();
    std::vector<std::uint8_t> answer(64, 0);
    const auto start = Clock::now();
    EXPECT_EQ(Command(handle, 0x02, answer, 50), IoStatus::Abandoned);
    const double took = MsSince(start);
    EXPECT_GE(took, 49.0);
    EXPECT_LT(took, 1000.0);
    device->ReleaseCommands();

    OsHandle other = kInvalidHandle;
    ASSERT_EQ(linux.OpenDevice(node.c_str(), other), OpenStatus::Ok);
    linux.RaiseStop(stop);
    const std::size_t sent = bed.SgRequests().size();
    EXPECT_EQ(Command(other, 0x02, answer, 5000, stop), IoStatus::Cancelled);
    EXPECT_EQ(bed.SgRequests().size(), sent);
    linux.CloseHandle(other);
}

TEST_F(SeamOnBed, ANodeWhoseDeviceGoesUnderACommandEndsIt) {
    device->HoldCommands();
    std::vector<std::uint8_t> answer(64, 0);
    auto held = std::async(std::launch::async, [&] { return Command(handle, 0x02, answer, 60000, stop); });
    device->WaitForHeldCommand();
    const auto start = Clock::now();
    bed.Unplug(node);
    ASSERT_EQ(held.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(held.get(), IoStatus::Closed);
    EXPECT_LT(MsSince(start), 1000.0);
}

// --- the watch ---

class WatchOnBed : public testing::Test {
protected:
    linux_backend::LinuxPlatform linux;
    Testbed bed;
    void* watch = nullptr;
    OsHandle stop = kInvalidHandle;

    void SetUp() override { stop = linux.NewStopSignal(); }
    void TearDown() override {
        linux.CloseDeviceWatch(watch);
        linux.CloseHandle(stop);
    }
    // The next event within 5 s, described; "none" when none came.
    std::string Next() {
        DeviceEvent event;
        const IoStatus status = linux.NextDeviceEvent(watch, 5000, stop, event);
        return status == IoStatus::Done ? EventLine(event, true) : "none";
    }
    std::vector<std::string> Waiting() {
        std::vector<std::string> lines;
        DeviceEvent event;
        while (linux.NextDeviceEvent(watch, 100, stop, event) == IoStatus::Done)
            lines.push_back(EventLine(event, true));
        return lines;
    }
};

using Lines = std::vector<std::string>;

TEST_F(WatchOnBed, ThePresentSetThenEachArrivalAndRemovalAsUdevAnnouncesIt) {
    StorageSetup disk;
    disk.device = std::make_shared<sim::SimStorageDevice>(Model());
    const std::string sg = bed.AddStorage(disk);
    HidSetup hid;
    const std::string hidraw = bed.AddHid(hid);
    watch = linux.OpenDeviceWatch();
    ASSERT_NE(watch, nullptr);
    EXPECT_EQ(Waiting(),
              (Lines{"present disk " + sg + " 5A3C:0101 0001", "present hid " + hidraw + " 5A3C:1302", "listed"}));

    StorageSetup cdrom;
    cdrom.scsiType = 5;
    cdrom.serial = "0002";
    const std::string sr = bed.AddStorage(cdrom);
    EXPECT_EQ(Next(), "arrived cdrom " + sr + " 5A3C:0101 0002");
    StorageSetup noSg;
    noSg.hasGenericNode = false;
    noSg.usbVendor = 0x0781;
    noSg.serial = "0003";
    bed.AddStorage(noSg);
    EXPECT_EQ(Next(), "arrived disk  0781:0101 0003 (no node)");
    // Gone: reported as it was reported, though udev knows nothing of it now.
    bed.Unplug(hidraw);
    EXPECT_EQ(Next(), "removed hid " + hidraw + " 5A3C:1302");
    bed.Unplug(sg);
    EXPECT_EQ(Next(), "removed disk " + sg + " 5A3C:0101 0001");
    EXPECT_TRUE(Waiting().empty()) << "each once";
}

// One plug and unplug on the test bed, alternately of a storage and a HID
// device; the node it had.
std::string PlugAndUnplug(Testbed& bed, int i, const std::function<void(const std::string&)>& plugged) {
    std::string added;
    if (i % 2 == 0) {
        StorageSetup setup;
        setup.serial = std::to_string(1000 + i);
        added = bed.AddStorage(setup);
    } else {
        added = bed.AddHid(HidSetup{});
    }
    if (plugged) plugged(added);
    bed.Unplug(added);
    return added;
}

TEST_F(WatchOnBed, EveryArrivalAndRemovalOf200CyclesAndNoDescriptorLeft) {
    watch = linux.OpenDeviceWatch();
    ASSERT_NE(watch, nullptr);
    EXPECT_EQ(Next(), "listed");
    std::vector<double> arrival;
    std::vector<double> removal;
    constexpr int kCycles = 200;
    constexpr int kCounted = 20;  // cycles whose descriptors are counted, with the watch and without
    int reported = 0;
    int countedFrom = 0;
    int withWatch = 0;
    for (int i = 0; i < kCycles; ++i) {
        if (i == kCycles / 2) countedFrom = OpenDescriptors();
        if (i == kCycles / 2 + kCounted) withWatch = OpenDescriptors() - countedFrom;
        const char* kind = i % 2 == 0 ? "disk " : "hid ";
        Clock::time_point start = Clock::now();
        std::string arrived;
        const std::string node = PlugAndUnplug(bed, i, [&](const std::string& added) {
            arrived = Next();
            arrival.push_back(MsSince(start));
            EXPECT_EQ(arrived.rfind(std::string("arrived ") + kind + added, 0), 0u) << "cycle " << i << ": " << arrived;
            start = Clock::now();
        });
        const std::string removed = Next();
        removal.push_back(MsSince(start));
        EXPECT_EQ(removed.rfind(std::string("removed ") + kind + node, 0), 0u) << "cycle " << i << ": " << removed;
        reported += arrived.rfind("arrived", 0) == 0 && removed.rfind("removed", 0) == 0 ? 2 : 0;
    }
    EXPECT_EQ(reported, 2 * kCycles);
    EXPECT_TRUE(Waiting().empty()) << "each once";
    std::printf("[ watch ] add to arrival: %s; unplug to removal: %s\n", Summary(arrival).c_str(),
                Summary(removal).c_str());
    linux.CloseDeviceWatch(watch);
    watch = nullptr;

    // The test bed keeps descriptors of its own for each device it made:
    // as many with a watch reporting as without one.
    const int unwatchedFrom = OpenDescriptors();
    for (int i = 0; i < kCounted; ++i) PlugAndUnplug(bed, kCycles / 2 + i, nullptr);
    EXPECT_EQ(withWatch, OpenDescriptors() - unwatchedFrom) << "the watch kept descriptors";
    // Watches opened and closed leave nothing open.
    const int before = OpenDescriptors();
    for (int i = 0; i < 50; ++i) linux.CloseDeviceWatch(linux.OpenDeviceWatch());
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(WatchOnBed, TheStopEndsTheWaitAtOnce) {
    watch = linux.OpenDeviceWatch();
    ASSERT_EQ(Next(), "listed");
    std::vector<double> took;
    for (int i = 0; i < 30; ++i) {
        OsHandle cycleStop = linux.NewStopSignal();
        auto waiting = std::async(std::launch::async, [&] {
            DeviceEvent event;
            return linux.NextDeviceEvent(watch, kNoTimeLimit, cycleStop, event);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(1 + i % 3));
        const auto raised = Clock::now();
        linux.RaiseStop(cycleStop);
        ASSERT_EQ(waiting.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        took.push_back(MsSince(raised));
        EXPECT_EQ(waiting.get(), IoStatus::Cancelled);
        linux.CloseHandle(cycleStop);
    }
    std::printf("[ stop to return ] the watch's wait: %s\n", Summary(took).c_str());
    EXPECT_LT(*std::max_element(took.begin(), took.end()), 1000.0);
}

}  // namespace
}  // namespace livescan::linux_test
