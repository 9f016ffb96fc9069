// The simulated platform on a system of its own: every transfer that finds
// nothing to hand over waits out its time on that system (which, in the
// simulated-device DLL, is real time) with its own limit and stop, and a
// stop that ends the wait cancels the transfer.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/sim/sim_platform.h"
#include "sim/sim_hid_device.h"
#include "sim/sim_storage_device.h"

namespace livescan {
namespace {

// Records the waits it is asked for; the stop ends each one when told so.
class RecordingSystem final : public sim::SimSystem {
public:
    std::vector<std::uint32_t> waits;
    bool stopEndsWaits = false;

    std::uint32_t TickCount() override { return 0; }
    std::uint32_t Sleep(std::uint32_t) override { return 0; }
    bool WaitOut(std::uint32_t timeoutMs, const sim::Stopped&) override {
        waits.push_back(timeoutMs);
        return stopEndsWaits;
    }
    void BusBusy(std::uint32_t) override {}
    void KeepLoaded() override {}
};

// A pipe whose service takes every request and never answers.
class MutePipe final : public sim::PipeServer {
public:
    bool busy = false;
    Process ServerProcess() const override { return Process{1, "mute.exe"}; }
    bool Available() override { return !busy; }
    std::unique_ptr<Connection> Connect() override {
        struct Mute final : Connection {
            bool Write(const std::uint8_t*, std::uint32_t) override { return true; }
            bool Read(std::vector<std::uint8_t>& piece, std::uint32_t, const sim::Stopped&) override {
                piece.clear();
                return true;
            }
        };
        return std::make_unique<Mute>();
    }
};

constexpr char kDiskPath[] = "\\\\?\\usbstor#disk&ven_sim#0001#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
constexpr char kPipeName[] = "\\\\.\\PIPE\\SimSystemTest";

class SimSystemTest : public ::testing::Test {
protected:
    RecordingSystem system;
    sim::SimPlatform platform{&system};
    std::shared_ptr<MutePipe> pipe = std::make_shared<MutePipe>();
    OsHandle stop = kInvalidHandle;

    void SetUp() override {
        sim::HidInterface hid;
        hid.path = sim::kSimHidPath;
        hid.device = std::make_shared<sim::SimHidCaptureDevice>(sim::StandardHidModel());
        platform.AddHid(hid);
        auto disk = std::make_shared<sim::SimStorageDevice>(sim::ParamsModel(sim::MakeParams(2, 256, 360, 500, 500)));
        disk->SetSilent(true);
        sim::StorageInterface storage;
        storage.path = kDiskPath;
        storage.device = disk;
        platform.AddStorage(InterfaceClass::Disk, storage);
        platform.ServePipe(kPipeName, pipe);
        stop = platform.NewStopSignal();
    }

    OsHandle Open(const char* path) {
        OsHandle handle = kInvalidHandle;
        EXPECT_EQ(platform.OpenDevice(path, handle), OpenStatus::Ok);
        return handle;
    }
    OsHandle OpenPipe() {
        OsHandle handle = kInvalidHandle;
        EXPECT_EQ(platform.OpenPipe(kPipeName, handle), OpenStatus::Ok);
        return handle;
    }
};

TEST_F(SimSystemTest, ATransferThatFindsNothingWaitsOutItsLimitOnTheSystemAndItsStopCancelsIt) {
    std::uint8_t buffer[65] = {};
    std::uint32_t done = 0;
    struct Case {
        const char* what;
        std::uint32_t limit;
        std::function<IoStatus(std::uint32_t limit)> run;
    };
    const Case cases[] = {
        {"a HID read with no report", 250,
         [&](std::uint32_t limit) { return platform.Read(Open(sim::kSimHidPath), buffer, 65, limit, stop, done); }},
        {"a pass-through the device never ends", 7000,
         [&](std::uint32_t limit) {
             ScsiRequest request;
             request.cdb[0] = 0x12;
             request.dataIn = true;
             request.data = buffer;
             request.length = 36;
             return platform.ScsiPassThrough(Open(kDiskPath), request, limit, stop, done);
         }},
        {"a pipe read with no reply", 1000,
         [&](std::uint32_t limit) { return platform.Read(OpenPipe(), buffer, 65, limit, stop, done); }},
    };
    for (const Case& c : cases) {
        for (bool stopped : {false, true}) {
            system.waits.clear();
            system.stopEndsWaits = stopped;
            EXPECT_EQ(c.run(c.limit), stopped ? IoStatus::Cancelled : IoStatus::TimedOut) << c.what;
            EXPECT_EQ(system.waits, std::vector<std::uint32_t>{c.limit}) << c.what;
        }
    }

    system.waits.clear();
    pipe->busy = true;
    EXPECT_FALSE(platform.WaitPipe(kPipeName, 5000));
    EXPECT_EQ(system.waits, std::vector<std::uint32_t>{5000}) << "waiting for a busy pipe";
}

TEST_F(SimSystemTest, AReportThatIsThereIsTakenWithoutAWait) {
    const OsHandle hid = Open(sim::kSimHidPath);
    std::uint8_t request[65] = {0, '!', 0, 5, 0};  // command 5: the information block
    std::uint32_t done = 0;
    ASSERT_EQ(platform.Write(hid, request, 65, 1000, stop, done), IoStatus::Done);
    std::uint8_t reply[65] = {};
    EXPECT_EQ(platform.Read(hid, reply, 65, 1000, stop, done), IoStatus::Done);
    EXPECT_EQ(reply[1], '@');
    EXPECT_TRUE(system.waits.empty());
}

}  // namespace
}  // namespace livescan
