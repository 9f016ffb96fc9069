// The session's rules on the simulated clock: nested opens, the 200 ms close,
// the 10 ms retry pauses and the 5000 ms give-up, the stop flag, the tone
// curve reset on every fresh opening, and the message-pumping wait.
#include <algorithm>
#include <vector>

#include "capture/pump_wait.h"
#include "capture/session.h"
#include "device/storage_link.h"
#include "livescan.h"
#include "sim_fixture.h"

namespace livescan {
namespace {

using sim::MakeParams;
using sim::ParamsModel;
using sim::PlugStorageDevice;

class SessionTest : public SimTest {
protected:
    std::shared_ptr<sim::SimStorageDevice> PlugSensor256() {
        return PlugStorageDevice(ParamsModel(MakeParams(kSensor256x360, 256, 360, 500, 500)));
    }
    std::vector<unsigned char> image = std::vector<unsigned char>(LIVESCAN_BMP_BYTES);  // room for either form
};

TEST_F(SessionTest, CloseBeforeInitReturnsAtOnce) {
    EXPECT_EQ(LIVESCAN_Close(), 1);
    EXPECT_EQ(sim.SleptMs(), 0u);
    EXPECT_EQ(context().transport.load()->kind, TransportKind::Hid);
    EXPECT_EQ(context().stopRequested.load(), 0);
}

TEST_F(SessionTest, NestedInitsCountOpensAndTheLastCloseWaitsAndReleases) {
    PlugSensor256();
    ASSERT_EQ(LIVESCAN_Init(), 1);
    EXPECT_EQ(context().transport.load()->kind, TransportKind::Storage);
    ASSERT_EQ(LIVESCAN_Init(), 1);
    EXPECT_EQ(context().openCount, 2);
    EXPECT_EQ(sim.OpenHandles(), 1);

    EXPECT_EQ(LIVESCAN_Close(), 1);
    EXPECT_EQ(context().openCount, 1);
    EXPECT_NE(context().link, nullptr);
    EXPECT_EQ(context().stopRequested.load(), 0);
    EXPECT_EQ(sim.SleptMs(), 0u);

    EXPECT_EQ(LIVESCAN_Close(), 1);
    EXPECT_EQ(context().link, nullptr);
    EXPECT_EQ(context().stopRequested.load(), 1);
    EXPECT_GT(sim.SleptMs(), 200u);
    EXPECT_EQ(sim.OpenHandles(), 0);
    EXPECT_EQ(LIVESCAN_GetFPRawData(0, image.data()), -4);
}

TEST_F(SessionTest, CaptureAndBeepWithoutALinkFailAtOnce) {
    int dispatched = 0;
    sim.PostMessage(15, [&] { ++dispatched; });
    EXPECT_EQ(LIVESCAN_GetFPBmpData(0, image.data()), -4);
    EXPECT_EQ(LIVESCAN_SetBeep(0, 1), -4);
    PlugSensor256();
    ASSERT_EQ(LIVESCAN_Init(), 1);
    sim.PostMessage(18);  // a quit message ends Close's wait early
    LIVESCAN_Close();
    const std::uint64_t slept = sim.SleptMs();
    context().stopRequested.store(0);
    EXPECT_EQ(LIVESCAN_GetFPRawData(0, image.data()), -4);
    EXPECT_EQ(context().stopRequested.load(), 0);
    EXPECT_EQ(sim.SleptMs(), slept);
    EXPECT_EQ(dispatched, 1) << "only Close's wait dispatched";
}

TEST_F(SessionTest, InitResetsBrightnessAndContrast) {
    PlugSensor256();
    LIVESCAN_SetBright(0, 200);
    LIVESCAN_SetContrast(0, 20);
    ASSERT_EQ(LIVESCAN_Init(), 1);
    int b = 0, c = 0;
    LIVESCAN_GetBright(0, &b);
    LIVESCAN_GetContrast(0, &c);
    EXPECT_EQ(b, 128);
    EXPECT_EQ(c, 128);
    LIVESCAN_SetBright(0, 90);
    ASSERT_EQ(LIVESCAN_Init(), 1);  // only counts the open link
    LIVESCAN_GetBright(0, &b);
    EXPECT_EQ(b, 90);
}

TEST_F(SessionTest, DeviceUnplugBeforeSecondChunkRecoversWhenPluggedBackIn) {
    auto device = PlugSensor256();
    ASSERT_EQ(LIVESCAN_Init(), 1);
    LIVESCAN_SetBright(0, 180);
    device->UnplugAfter(1);           // the first chunk arrives, the second does not
    device->ReplugAt(sim.Now() + 5);  // back within the 10 ms pause
    const std::uint32_t start = sim.Now();
    EXPECT_EQ(LIVESCAN_GetFPBmpData(0, image.data()), 1);
    EXPECT_GE(sim.Now() - start, 10u);
    EXPECT_LT(sim.Now() - start, 100u);
    int b = 0;
    LIVESCAN_GetBright(0, &b);
    EXPECT_EQ(b, 128) << "the reopening resets the settings";
    EXPECT_EQ(device->FramesServed(), 2);
    EXPECT_EQ(sim.OpenHandles(), 1);
}

TEST_F(SessionTest, DeviceUnpluggedForGoodEndsAfterOneReopening) {
    auto device = PlugSensor256();
    ASSERT_EQ(LIVESCAN_Init(), 1);
    device->Unplug();
    EXPECT_EQ(LIVESCAN_GetFPRawData(0, image.data()), -4);
    EXPECT_LT(sim.SleptMs(), 100u) << "one close, one 10 ms pause, a reopening that finds nothing";
    EXPECT_EQ(context().link, nullptr);
    EXPECT_EQ(context().stopRequested.load(), 0);
    EXPECT_EQ(sim.OpenHandles(), 0);
}

TEST_F(SessionTest, AFailingLinkThatStaysOpenIsRetriedFor5000MsThenStopped) {
    // With two opens counted, a retry only counts down and up again: the
    // same link is tried until the time is up.
    auto device = PlugSensor256();
    ASSERT_EQ(LIVESCAN_Init(), 1);
    ASSERT_EQ(LIVESCAN_Init(), 1);
    device->FailCode(0x04);
    const std::uint32_t start = sim.Now();
    EXPECT_EQ(LIVESCAN_GetFPRawData(0, image.data()), -4);
    const std::uint32_t took = sim.Now() - start;
    EXPECT_GT(took, 5000u);
    EXPECT_LT(took, 5100u);
    EXPECT_EQ(context().stopRequested.load(), 1);

    // Stopped: everything fails at once until an Init opens a device afresh.
    const std::uint32_t stoppedAt = sim.Now();
    EXPECT_EQ(LIVESCAN_GetFPRawData(0, image.data()), -4);
    EXPECT_EQ(LIVESCAN_SetBeep(0, 0), -4);
    int state = 5;
    EXPECT_EQ(LIVESCAN_CheckFinger(0, &state), -9);
    EXPECT_EQ(sim.Now(), stoppedAt);

    device->FailCode(0x04, false);
    while (context().link != nullptr) LIVESCAN_Close();
    ASSERT_EQ(LIVESCAN_Init(), 1);
    EXPECT_EQ(context().stopRequested.load(), 0);
    EXPECT_EQ(LIVESCAN_GetFPRawData(0, image.data()), 1);
}

TEST_F(SessionTest, NullImageBufferWithADeviceAnswersBadArgumentAtOnce) {
    auto device = PlugSensor256();
    ASSERT_EQ(LIVESCAN_Init(), 1);
    EXPECT_EQ(LIVESCAN_GetFPRawData(0, nullptr), -1);
    EXPECT_EQ(LIVESCAN_GetFPBmpData(0, nullptr), -1);
    EXPECT_EQ(sim.SleptMs(), 0u);
    EXPECT_EQ(context().stopRequested.load(), 0);
    EXPECT_NE(context().link, nullptr);
    EXPECT_EQ(device->FramesServed(), 0);
}

TEST_F(SessionTest, BeepOverStorageRetriesAndSendsTheValue) {
    auto device = PlugSensor256();
    ASSERT_EQ(LIVESCAN_Init(), 1);
    EXPECT_EQ(LIVESCAN_SetBeep(0, 2), 1);
    device->FailCommand(1);  // the next beep fails once, then the reopened device sounds
    EXPECT_EQ(LIVESCAN_SetBeep(0, 1), 1);
    EXPECT_EQ(device->BeepsHeard(), (std::vector<std::uint8_t>{2, 1}));
}

TEST_F(SessionTest, FingerCheckOnStorageLeavesTheStateAlone) {
    PlugSensor256();
    ASSERT_EQ(LIVESCAN_Init(), 1);
    int state = 7;
    EXPECT_EQ(LIVESCAN_CheckFinger(0, &state), 1);
    EXPECT_EQ(state, 7);
}

TEST_F(SessionTest, AWindowProcedureMayCaptureDuringARetryPause) {
    auto device = PlugSensor256();
    ASSERT_EQ(LIVESCAN_Init(), 1);
    ASSERT_EQ(LIVESCAN_Init(), 1);  // the link stays open across the pause
    std::vector<unsigned char> nested(LIVESCAN_IMAGE_BYTES);
    int nestedResult = 0;
    sim.OnSleep([&](std::uint32_t) {
        sim.OnSleep(nullptr);
        sim.PostMessage(0x10, [&] { nestedResult = LIVESCAN_GetFPRawData(0, nested.data()); });
    });
    device->ClearRequests();
    device->FailCommand(2);  // chunk 1 of the first attempt
    EXPECT_EQ(LIVESCAN_GetFPRawData(0, image.data()), 1);
    EXPECT_EQ(nestedResult, 1);
    EXPECT_TRUE(std::equal(nested.begin(), nested.end(), image.begin()));
}

TEST_F(SessionTest, CloseFromAWindowProcedureStopsARunningRetryLoop) {
    auto device = PlugSensor256();
    ASSERT_EQ(LIVESCAN_Init(), 1);
    ASSERT_EQ(LIVESCAN_Init(), 1);
    device->FailCode(0x04);
    sim.OnSleep([&](std::uint32_t) {
        sim.OnSleep(nullptr);
        sim.PostMessage(0x10, [&] {
            LIVESCAN_Close();
            LIVESCAN_Close();
        });
    });
    const std::uint32_t start = sim.Now();
    EXPECT_EQ(LIVESCAN_GetFPRawData(0, image.data()), -4);
    EXPECT_LT(sim.Now() - start, 1000u);
    EXPECT_EQ(context().stopRequested.load(), 1);
    EXPECT_EQ(sim.OpenHandles(), 0);
}

TEST_F(SessionTest, UnloadWaitsAtOneOpenAndReleasesTheLinkWhateverTheCount) {
    PlugSensor256();
    for (int opens : {0, 1, 2}) {
        auto* c = new CaptureContext();
        for (int i = 0; i < opens; ++i) ASSERT_TRUE(OpenTransport(*c, StorageTransport(), Opening::Init));
        const std::uint64_t slept = sim.SleptMs();
        delete c;
        if (opens <= 1) {
            EXPECT_GT(sim.SleptMs() - slept, 200u) << opens;
        } else {
            EXPECT_EQ(sim.SleptMs(), slept) << "with opens left it only counts down, without a wait";
        }
        EXPECT_EQ(sim.OpenHandles(), 0) << opens;
    }
}

// --- the waiting primitive ---

TEST_F(SessionTest, PumpWaitDispatchesMessagesInRangeAndLeavesTheRest) {
    std::vector<std::uint32_t> seen;
    for (std::uint32_t number : {0u, 15u, 136u, 137u, 0x100u, 0x400u}) {
        sim.PostMessage(number, [&seen, number] { seen.push_back(number); });
    }
    EXPECT_EQ(PumpWait(0), 1);
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{0, 15, 136}));
    EXPECT_EQ(sim.QueuedMessages(), 3u);
    EXPECT_EQ(sim.SleptMs(), 0u) << "PumpWait(0) does not sleep";

    EXPECT_EQ(PumpWait(10), 1);
    EXPECT_GT(sim.SleptMs(), 10u);
    EXPECT_LT(sim.SleptMs(), 14u);
}

TEST_F(SessionTest, PumpWaitEndsAtOnceOnAQuitMessage) {
    int after = 0;
    sim.PostMessage(18);
    sim.PostMessage(15, [&] { ++after; });
    EXPECT_EQ(PumpWait(10), 0);
    EXPECT_EQ(sim.SleptMs(), 0u);
    EXPECT_EQ(after, 0);
    EXPECT_EQ(sim.QueuedMessages(), 1u) << "the quit message is not posted again";

    // A quit arriving during the wait ends it at that moment.
    sim.OnSleep([&](std::uint32_t) {
        sim.OnSleep(nullptr);
        sim.PostMessage(18);
    });
    EXPECT_EQ(PumpWait(1000), 0);
    EXPECT_LT(sim.SleptMs(), 5u);
}

}  // namespace
}  // namespace livescan
