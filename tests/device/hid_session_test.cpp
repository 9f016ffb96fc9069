// The capture session on the HID transport: choosing it at Init, capture,
// beep and finger check through the exports, an unplugged device, Close, and
// calls that overlap on several threads.
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "capture/session.h"
#include "hid_fixture.h"
#include "image/reference_stages.h"
#include "livescan.h"
#include "sim/sim_storage_device.h"

namespace livescan {
namespace {

class HidSessionTest : public HidTest {
protected:
    std::shared_ptr<sim::SimHidCaptureDevice> PlugAndInit(sim::HidModel model = sim::StandardHidModel()) {
        device = sim::PlugHidDevice(std::move(model));
        EXPECT_EQ(LIVESCAN_Init(), 1);
        EXPECT_EQ(context().transport.load()->kind, TransportKind::Hid);
        device->ClearRequests();
        return device;
    }
    std::vector<unsigned char> image = std::vector<unsigned char>(LIVESCAN_BMP_BYTES);
};

TEST_F(HidSessionTest, InitTakesHidOnlyWhenNoStorageDevicePasses) {
    auto storage = sim::PlugStorageDevice(sim::ParamsModel(sim::MakeParams(2, 256, 360, 500, 500)));
    device = sim::PlugHidDevice(sim::StandardHidModel());
    ASSERT_EQ(LIVESCAN_Init(), 1);
    EXPECT_EQ(context().transport.load()->kind, TransportKind::Storage);
    EXPECT_TRUE(device->Requests().empty());
    EXPECT_EQ(SessionHidLink(), nullptr);
    LIVESCAN_Close();

    // The storage device now fails identification: HID is used.
    storage->Model().product[0] = 'q';
    ASSERT_EQ(LIVESCAN_Init(), 1);
    EXPECT_EQ(context().transport.load()->kind, TransportKind::Hid);
    EXPECT_EQ(context().stopRequested.load(), 0);
    EXPECT_EQ(context().link, SessionHidLink());
    EXPECT_EQ(device->Requests().size(), 2u);
}

TEST_F(HidSessionTest, ASecondInitReopensAndCloseReleasesAtOnce) {
    PlugAndInit();
    LIVESCAN_SetBright(0, 200);
    ASSERT_EQ(LIVESCAN_Init(), 1);
    EXPECT_EQ(context().brightness, 128);
    EXPECT_EQ(sim.OpenHandles(), 1);
    ASSERT_EQ(device->Requests().size(), 2u);
    EXPECT_EQ(device->Requests()[0].sequence, 0) << "identified again on a new link";

    const std::uint64_t slept = sim.SleptMs();
    EXPECT_EQ(LIVESCAN_Close(), 1);
    EXPECT_EQ(sim.SleptMs(), slept) << "no wait on the HID transport";
    EXPECT_EQ(SessionHidLink(), nullptr);
    EXPECT_EQ(sim.OpenHandles(), 0);
    EXPECT_EQ(context().transport.load()->kind, TransportKind::Hid);
    EXPECT_EQ(context().stopRequested.load(), 0);
    EXPECT_EQ(LIVESCAN_GetFPBmpData(0, image.data()), -4);
    EXPECT_EQ(sim.SleptMs(), slept);
}

TEST_F(HidSessionTest, CapturesAreTheFrameThroughThePipeline) {
    const sim::HidModel model = sim::StandardHidModel();
    PlugAndInit(model);
    std::vector<std::uint8_t> expected = reference::Smooth(model.frame, 256, 360);

    ASSERT_EQ(LIVESCAN_GetFPBmpData(0, image.data()), 1);
    const std::vector<std::uint8_t> rows(image.begin() + 1078, image.end());
    EXPECT_EQ(reference::Flip(rows, 256, 360), expected);

    std::vector<std::uint8_t> raw(92160);
    ASSERT_EQ(LIVESCAN_GetFPRawData(0, raw.data()), 1);
    for (std::uint8_t& p : expected) p = reference::RawTone(p);
    EXPECT_EQ(raw, expected);
    EXPECT_EQ(device->FramesServed(), 2);
    EXPECT_EQ(sim.SleptMs(), 0u);
}

TEST_F(HidSessionTest, AShortFrameIsRetriedUntilAWholeOneComes) {
    PlugAndInit();
    device->SetFrame(sim::PatternFrame(92160 - 64, 5));
    int sleeps = 0;
    sim.OnSleep([&](std::uint32_t) {
        if (++sleeps == 30) device->SetFrame(sim::PatternFrame(92160, 5));
    });
    const int result = LIVESCAN_GetFPBmpData(0, image.data());
    sim.OnSleep({});
    ASSERT_EQ(result, 1);
    EXPECT_GE(device->FramesServed(), 3);
    EXPECT_EQ(std::memcmp(context().rawFrame, sim::PatternFrame(92160, 5).data(), 92160), 0);
}

// A retry on the HID transport tries the same link again. It once looked for
// a mass-storage device as well, and one plugged in meanwhile was opened and
// its record taken while the frames still came over HID, the host's settings
// were reset, and the link was left open by Close.
TEST_F(HidSessionTest, ARetryTriesTheHidLinkAgainAndLooksForNoStorageDevice) {
    PlugAndInit();
    LIVESCAN_SetBright(0, 200);
    auto storage = sim::PlugStorageDevice(sim::ParamsModel(sim::MakeParams(kSensorKeystone, 400, 302, 500, 500)));
    int frames = 0;
    device->OnRequest([&](const sim::HidRequestRecord& request) {
        if (request.command == kHidCmdFrame) device->SetFrameStatus(++frames < 3 ? -1 : 0);
    });
    ASSERT_EQ(LIVESCAN_GetFPBmpData(0, image.data()), 1);
    EXPECT_EQ(frames, 3);
    EXPECT_TRUE(storage->Requests().empty()) << "no storage device looked at";
    EXPECT_EQ(context().deviceParams.imageSize, 92160u) << "the HID device's record in force";
    EXPECT_EQ(context().brightness, 200) << "no reopening reset the settings";
    EXPECT_EQ(sim.OpenHandles(), 1);
    EXPECT_EQ(LIVESCAN_Close(), 1);
    EXPECT_EQ(sim.OpenHandles(), 0) << "Close left nothing open";
}

// The session holds one link. An Init that takes a mass-storage device while
// a HID link is open releases the HID link; it was once kept open beside the
// storage link until a later HID Init or unload, and the finger query of the
// storage transport went to the HID device.
TEST_F(HidSessionTest, AnInitThatTakesAStorageDeviceReleasesTheHidLink) {
    PlugAndInit();
    device->PutFinger();
    auto storage = sim::PlugStorageDevice(sim::ParamsModel(sim::MakeParams(kSensor256x360, 256, 360, 500, 500)));
    ASSERT_EQ(LIVESCAN_Init(), 1);
    EXPECT_EQ(context().transport.load()->kind, TransportKind::Storage);
    EXPECT_EQ(SessionHidLink(), nullptr);
    EXPECT_EQ(sim.OpenHandles(), 1) << "the storage device's alone";
    int state = 42;
    EXPECT_EQ(LIVESCAN_CheckFinger(0, &state), 1);
    EXPECT_EQ(state, 42) << "the mass-storage form tells no finger";
    EXPECT_TRUE(device->Requests().empty()) << "nothing asked of the HID device";
    EXPECT_EQ(LIVESCAN_GetFPBmpData(0, image.data()), 1);
    EXPECT_EQ(storage->FramesServed(), 1);
    EXPECT_EQ(LIVESCAN_Close(), 1);
    EXPECT_EQ(sim.OpenHandles(), 0);
}

TEST_F(HidSessionTest, BeepAndFingerThroughTheExports) {
    PlugAndInit();
    EXPECT_EQ(LIVESCAN_SetBeep(0, 2), 1);
    EXPECT_EQ(LIVESCAN_SetBeep(0, 0), 1);
    EXPECT_EQ(device->BeepsHeard(), (std::vector<std::uint8_t>{2, 0}));

    int state = 42;
    EXPECT_EQ(LIVESCAN_CheckFinger(0, &state), 1);
    EXPECT_EQ(state, 0);
    device->PutFinger();
    EXPECT_EQ(LIVESCAN_CheckFinger(0, &state), 1);
    EXPECT_EQ(state, 1);
    device->LiftFinger();
    EXPECT_EQ(LIVESCAN_CheckFinger(0, &state), 1);
    EXPECT_EQ(state, 0);

    // A refused beep is retried for 5000 ms and then stops the session.
    device->SetBeepStatus(1);
    EXPECT_EQ(LIVESCAN_SetBeep(0, 1), -4);
    EXPECT_GT(sim.SleptMs(), 5000u);
    EXPECT_EQ(context().stopRequested.load(), 1);
    state = 42;
    EXPECT_EQ(LIVESCAN_CheckFinger(0, &state), -9);
    EXPECT_EQ(state, 42);
}

TEST_F(HidSessionTest, AnUnpluggedDeviceStopsTheSessionUntilTheNextInit) {
    for (bool midFrame : {false, true}) {
        ResetProcessState();
        sim.Reset();
        PlugAndInit();
        ASSERT_EQ(LIVESCAN_GetFPRawData(0, image.data()), 1);
        if (midFrame) {
            device->UnplugAfterReports(700);
        } else {
            device->Unplug();
        }
        EXPECT_EQ(LIVESCAN_GetFPBmpData(0, image.data()), -4);
        EXPECT_GT(sim.SleptMs(), 5000u);
        EXPECT_LT(sim.SleptMs(), 5100u);
        EXPECT_EQ(context().stopRequested.load(), 1);
        EXPECT_NE(SessionHidLink(), nullptr) << "the retry loop leaves the HID link alone";

        const std::uint64_t slept = sim.SleptMs();
        EXPECT_EQ(LIVESCAN_GetFPBmpData(0, image.data()), -4);
        EXPECT_EQ(LIVESCAN_SetBeep(0, 1), -4);
        int state = 42;
        EXPECT_EQ(LIVESCAN_CheckFinger(0, &state), -9);
        EXPECT_EQ(sim.SleptMs(), slept) << "refused at once";

        EXPECT_EQ(LIVESCAN_Init(), -4) << "an unplugged device is not listed";
        device->Replug();
        ASSERT_EQ(LIVESCAN_Init(), 1);
        EXPECT_EQ(context().stopRequested.load(), 0);
        EXPECT_EQ(LIVESCAN_GetFPBmpData(0, image.data()), 1);
    }
}

// --- several threads ---

TEST_F(HidSessionTest, AFingerCheckDuringACaptureIsRefusedAtOnce) {
    PlugAndInit();
    device->PutFinger();
    device->HoldReads();
    auto capture = std::async(std::launch::async, [&] { return LIVESCAN_GetFPBmpData(0, image.data()); });
    device->WaitForHeldRead();

    int state = 42;
    EXPECT_EQ(LIVESCAN_CheckFinger(0, &state), -9);
    EXPECT_EQ(state, 42);
    EXPECT_EQ(HidExchange(SessionHidLink(), Command(kHidCmdFinger)), Status(HidExchangeStatus::Busy));
    EXPECT_EQ(device->Requests().size(), 1u) << "only the frame request was sent";

    device->ReleaseReads();
    EXPECT_EQ(capture.get(), 1);
    EXPECT_EQ(SessionHidLink()->busy.Owner(), kNoThread);
    EXPECT_EQ(LIVESCAN_CheckFinger(0, &state), 1);
    EXPECT_EQ(state, 1);
}

TEST_F(HidSessionTest, ABeepDuringACaptureIsRetriedAndSounds) {
    PlugAndInit();
    device->HoldReads();
    auto capture = std::async(std::launch::async, [&] { return LIVESCAN_GetFPBmpData(0, image.data()); });
    device->WaitForHeldRead();
    // The beep's first try meets the busy link; its retry waits for the
    // capture to end before the pause.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        device->ReleaseReads();
    });
    EXPECT_EQ(LIVESCAN_SetBeep(0, 2), 1);
    release.join();
    EXPECT_EQ(capture.get(), 1);
    EXPECT_GE(sim.SleptMs(), 10u) << "one retry pause";
    EXPECT_EQ(device->BeepsHeard(), (std::vector<std::uint8_t>{2}));
}

TEST_F(HidSessionTest, CloseEndsTheExchangeInFlightAndReleasesTheLinkOnceItIsLetGo) {
    PlugAndInit();
    device->HoldReads();  // a device that has stopped answering in the middle of a frame
    std::vector<std::uint8_t> raw(92160, 0x5C);
    auto capture = std::async(std::launch::async, [&] { return LIVESCAN_GetFPRawData(0, raw.data()); });
    device->WaitForHeldRead();
    const std::uint32_t before = sim.Now();

    // The read in flight ends with Close, not with the device: both calls
    // return, the capture as a stopped one, and the link is released once
    // the capture has let go of it.
    EXPECT_EQ(LIVESCAN_Close(), 1);
    EXPECT_EQ(capture.get(), -4);
    EXPECT_EQ(SessionHidLink(), nullptr);
    EXPECT_EQ(sim.OpenHandles(), 0);
    EXPECT_EQ(sim.OpenStopSignals(), 0);
    EXPECT_EQ(sim.Now() - before, 0u) << "no time limit had to run out";
    EXPECT_EQ(raw, std::vector<std::uint8_t>(92160, RawToneValue(0x5C))) << "no image of a frame cut short";
    EXPECT_EQ(device->Requests().size(), 1u) << "no retry after the stop";
    EXPECT_EQ(LIVESCAN_GetFPRawData(0, raw.data()), -4);
}

TEST_F(HidSessionTest, CapturesOnTwoThreadsBothSucceed) {
    PlugAndInit();
    std::vector<unsigned char> other(LIVESCAN_BMP_BYTES);
    auto first = std::async(std::launch::async, [&] { return LIVESCAN_GetFPBmpData(0, image.data()); });
    auto second = std::async(std::launch::async, [&] { return LIVESCAN_GetFPBmpData(0, other.data()); });
    EXPECT_EQ(first.get(), 1);
    EXPECT_EQ(second.get(), 1);
    EXPECT_EQ(image, other);
    EXPECT_EQ(device->FramesServed(), 2);
}

}  // namespace
}  // namespace livescan
