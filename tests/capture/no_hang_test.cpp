// No peer can hold a call for longer than its time, and Close ends what
// another thread has in flight: a silent or frozen proxy service, a device
// that stops answering, Close from another thread on every road, a pass-
// through that moves less than it was asked, the information block read
// while Init rewrites it, and the library kept loaded from its first call.
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "livescan.h"
#include "road_fixture.h"

namespace livescan {
namespace {

using Bytes = std::vector<std::uint8_t>;

class NoHangTest : public RoadTest {
protected:
    void Fresh(Road road) {
        StartAfresh();
        Plug(road);
    }

    void ExpectNothingLeftOpen() {
        while (context().link != nullptr) LIVESCAN_Close();
        LIVESCAN_Close();
        ResetProcessState();
        EXPECT_EQ(sim.OpenHandles(), 0);
        EXPECT_EQ(sim.OpenStopSignals(), 0);
        if (service) {
            EXPECT_EQ(service->LiveConnections(), 0);
        }
    }
};

// A process that owns the proxy's pipe name, takes connections and answers
// nothing: Init gives the device up within the open's bound.
TEST_F(NoHangTest, ASilentProxyServiceCannotHoldInit) {
    Plug(Road::Proxy);
    service->Freeze(true);
    const std::uint32_t start = sim.Now();
    EXPECT_EQ(LIVESCAN_Init(), -4);
    EXPECT_EQ(sim.Now() - start, 5000u) << "the open request's bound, once";
    EXPECT_EQ(service->LiveConnections(), 0) << "the pipe was given up";
    ExpectNothingLeftOpen();
}

// The service freezes after Init: with no Close from the host, a frame
// command waits its own limit and its margin, then the link is lost and the
// capture gives up by the retry rules.
TEST_F(NoHangTest, AProxyServiceThatFreezesAfterInitHoldsACaptureNoLongerThanTheCommandsLimit) {
    Plug(Road::Proxy);
    ASSERT_EQ(LIVESCAN_Init(), 1);
    service->Freeze(true);
    Bytes image(LIVESCAN_IMAGE_BYTES);
    const std::uint32_t start = sim.Now();
    EXPECT_EQ(LIVESCAN_GetFPRawData(0, image.data()), -4);
    // 3600 s and a 5 s margin: the retries' 5 s are past by then.
    EXPECT_EQ(sim.Now() - start, 3605000u);
    EXPECT_EQ(context().stopRequested.load(), 1);
    ExpectNothingLeftOpen();
}

// A HID device that stops in the middle of a frame: the run's next report is
// given 1 s, each try then fails, and the capture gives up by the retry rules.
TEST_F(NoHangTest, AHidDeviceThatFallsSilentMidFrameFailsTheCaptureInBoundedTime) {
    Plug(Road::Hid);
    ASSERT_EQ(LIVESCAN_Init(), 1);
    hid->FallSilentAfterReports(1 + 700);  // the reply frame and part of the frame
    Bytes bmp(LIVESCAN_BMP_BYTES);
    const std::uint32_t start = sim.Now();
    EXPECT_EQ(LIVESCAN_GetFPBmpData(0, bmp.data()), -4);
    const std::uint32_t took = sim.Now() - start;
    // 1 s for the missing report, then each try's reply frame 3 s, until
    // the 5 s are past: 1 + 3 + 3 s and the pauses.
    EXPECT_GT(took, 5000u);
    EXPECT_LT(took, 8000u);
    ExpectNothingLeftOpen();
}

// Close from another thread while a capture, a beep or a finger check waits
// for a peer that does not answer: both return at once, on every road, and
// the interrupted call answers as a stopped one.
TEST_F(NoHangTest, CloseEndsWhatAnotherThreadHasInFlightOnEveryRoad) {
    struct Call {
        const char* name;
        std::function<int()> run;
        int stopped;  // what it answers once Close has ended it
    };
    Bytes image(LIVESCAN_BMP_BYTES);
    int state = 7;
    const Call calls[] = {
        {"capture", [&] { return LIVESCAN_GetFPBmpData(0, image.data()); }, -4},
        {"beep", [&] { return LIVESCAN_SetBeep(0, 1); }, -4},
        {"finger check", [&] { return LIVESCAN_CheckFinger(0, &state); }, -9},
    };
    for (Road road : kRoads) {
        for (const Call& call : calls) {
            // Only a HID device is asked for the finger.
            if (road != Road::Hid && std::string(call.name) == "finger check") continue;
            SCOPED_TRACE(std::string(NameOf(road)) + ": " + call.name);
            Fresh(road);
            ASSERT_EQ(LIVESCAN_Init(), 1);
            const std::size_t requestsBefore = service ? service->Requests().size() : 0;
            HoldNext(road);
            auto inside = std::async(std::launch::async, call.run);
            WaitHeld(road);
            const std::uint32_t before = sim.Now();

            EXPECT_EQ(LIVESCAN_Close(), 1);
            ASSERT_EQ(inside.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "still inside";
            EXPECT_EQ(inside.get(), call.stopped);
            // Close's own 200 ms on the storage roads; no time limit ran out.
            EXPECT_LE(sim.Now() - before, road == Road::Hid ? 0u : 210u);
            if (service) {
                const auto requests = service->Requests();
                EXPECT_EQ(requests.size(), requestsBefore + 1) << "no close request on the link the stop lost";
            }
            ExpectNothingLeftOpen();
        }
    }
}

// Where the pass-through cannot call a command back (Linux's sg driver), the
// command a Close or a time limit ends is left with the device, and the
// link's next command would go out on its node opened again: the 24
// functions answer as where it is called back, in the same time.
TEST_F(NoHangTest, ACommandLeftWithTheDeviceChangesNothingTheHostSees) {
    struct Outcome {
        int closedCapture = 0;
        int closedBeep = 0;
        std::uint32_t closeTook = 0;
        int silentCapture = 0;
        std::uint32_t silentTook = 0;
        int afterwards = 0;
        Bytes image;
    };
    auto run = [&](bool abandons) {
        Outcome o;
        Bytes image(LIVESCAN_BMP_BYTES);
        for (int beep = 0; beep < 2; ++beep) {
            Fresh(Road::Direct);
            sim.SetPassThroughAbandons(abandons);
            EXPECT_EQ(LIVESCAN_Init(), 1);
            storage->HoldCommands();
            auto inside = std::async(std::launch::async, [&] {
                return beep ? LIVESCAN_SetBeep(0, 1) : LIVESCAN_GetFPBmpData(0, image.data());
            });
            storage->WaitForHeldCommand();
            const std::uint32_t before = sim.Now();
            EXPECT_EQ(LIVESCAN_Close(), 1);
            EXPECT_EQ(inside.wait_for(std::chrono::seconds(10)), std::future_status::ready);
            (beep ? o.closedBeep : o.closedCapture) = inside.get();
            o.closeTook = sim.Now() - before;
            ExpectNothingLeftOpen();
        }
        // A device that stops answering after Init: each command waits its
        // limit, the link is given up and the device looked for anew.
        Fresh(Road::Direct);
        sim.SetPassThroughAbandons(abandons);
        EXPECT_EQ(LIVESCAN_Init(), 1);
        storage->SetSilent(true);
        const std::uint32_t before = sim.Now();
        o.silentCapture = LIVESCAN_GetFPBmpData(0, image.data());
        o.silentTook = sim.Now() - before;
        storage->SetSilent(false);
        o.afterwards = LIVESCAN_Init();
        o.image.assign(LIVESCAN_BMP_BYTES, 0);
        if (o.afterwards == 1) LIVESCAN_GetFPBmpData(0, o.image.data());
        EXPECT_EQ(sim.AbandonedCommands() > 0, abandons);
        ExpectNothingLeftOpen();
        return o;
    };
    const Outcome calledBack = run(false);
    EXPECT_EQ(calledBack.closedCapture, -4);
    EXPECT_EQ(calledBack.closedBeep, -4);
    EXPECT_EQ(calledBack.silentCapture, -4);
    EXPECT_GE(calledBack.silentTook, 3605000u);
    const Outcome left = run(true);
    EXPECT_EQ(left.closedCapture, calledBack.closedCapture);
    EXPECT_EQ(left.closedBeep, calledBack.closedBeep);
    EXPECT_EQ(left.closeTook, calledBack.closeTook);
    EXPECT_EQ(left.silentCapture, calledBack.silentCapture);
    EXPECT_EQ(left.silentTook, calledBack.silentTook);
    EXPECT_EQ(left.afterwards, 1);
    EXPECT_EQ(left.image, calledBack.image);
}

// A Close that only counts an open down changes nothing for the capture.
TEST_F(NoHangTest, ACloseThatOnlyCountsDownStopsNothing) {
    Plug(Road::Direct);
    ASSERT_EQ(LIVESCAN_Init(), 1);
    ASSERT_EQ(LIVESCAN_Init(), 1);
    storage->HoldCommands();
    Bytes image(LIVESCAN_BMP_BYTES);
    auto capture = std::async(std::launch::async, [&] { return LIVESCAN_GetFPBmpData(0, image.data()); });
    storage->WaitForHeldCommand();
    EXPECT_EQ(LIVESCAN_Close(), 1);
    EXPECT_EQ(capture.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout) << "still running";
    storage->ReleaseCommands();
    EXPECT_EQ(capture.get(), 1);
    EXPECT_NE(context().link, nullptr);
    ExpectNothingLeftOpen();
}

// A chunk the device ended with CHECK CONDITION, or that moved fewer bytes
// than asked, is no part of a frame: the attempt fails and the image comes
// from a frame read whole. A beep ended so did not sound.
TEST_F(NoHangTest, APassThroughThatFailsOrMovesLessIsNoImageAndNoBeep) {
    struct Fault {
        const char* name;
        std::function<void(sim::SimStorageDevice&)> arm;
    };
    const Fault faults[] = {
        {"second chunk CHECK CONDITION", [](sim::SimStorageDevice& d) { d.CheckCondition(2); }},
        {"second chunk half moved", [](sim::SimStorageDevice& d) { d.ShortTransfer(2, 13312); }},
        {"first chunk nothing moved", [](sim::SimStorageDevice& d) { d.ShortTransfer(1, 0); }},
    };
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.name);
        Fresh(Road::Direct);
        ASSERT_EQ(LIVESCAN_Init(), 1);
        storage->SetFrame(sim::PatternFrame(92160, 3));
        Bytes expected(LIVESCAN_BMP_BYTES);
        ASSERT_EQ(LIVESCAN_GetFPBmpData(0, expected.data()), 1);
        storage->SetFrame(sim::PatternFrame(92160, 4));
        Bytes other(LIVESCAN_BMP_BYTES);
        ASSERT_EQ(LIVESCAN_GetFPBmpData(0, other.data()), 1);
        ASSERT_NE(other, expected);

        storage->SetFrame(sim::PatternFrame(92160, 3));
        const int served = storage->FramesServed();
        fault.arm(*storage);
        Bytes image(LIVESCAN_BMP_BYTES);
        EXPECT_EQ(LIVESCAN_GetFPBmpData(0, image.data()), 1);
        EXPECT_EQ(image, expected) << "no rows of the frame before";
        EXPECT_EQ(storage->FramesServed(), served + 2) << "the faulty frame was read again";
    }

    Fresh(Road::Direct);
    ASSERT_EQ(LIVESCAN_Init(), 1);
    storage->CheckCondition(1);
    EXPECT_EQ(LIVESCAN_SetBeep(0, 2), 1);
    EXPECT_EQ(storage->BeepsHeard(), (Bytes{2})) << "the beep that ended with CHECK CONDITION did not count";
    EXPECT_GE(sim.SleptMs(), 10u) << "it was retried";
}

// Run under ThreadSanitizer too. The information block is taken over whole
// once identification is done: a reader never sees it cleared or half
// written, whatever Init does meanwhile.
TEST_F(NoHangTest, TheInformationBlockIsReadWholeWhileInitRewritesIt) {
    Plug(Road::Direct);
    ASSERT_EQ(LIVESCAN_Init(), 1);
    const Bytes block(storage->Model().info.begin(), storage->Model().info.end());
    std::atomic<bool> stop{false};
    std::thread opener([&] {
        while (!stop) {
            LIVESCAN_Close();
            LIVESCAN_Init();
        }
    });
    int torn = 0;
    for (int i = 0; i < 3000; ++i) {
        Bytes serial(LIVESCAN_SERIAL_BYTES);
        ASSERT_EQ(LIVESCAN_GetDeviceSerialNumber(0, serial.data()), 1);
        if (serial != block) ++torn;
        char description[LIVESCAN_DESC_BYTES] = {};
        ASSERT_EQ(LIVESCAN_GetDesc(description), 1);
    }
    stop = true;
    opener.join();
    EXPECT_EQ(torn, 0);
    ExpectNothingLeftOpen();
}

// A host that frees the library while a call of another thread is inside
// would take the code away under it: the first call keeps it loaded, and
// unload at process exit waits for no call.
TEST_F(NoHangTest, TheFirstCallKeepsTheLibraryLoadedAndUnloadWaitsForNoCall) {
    EXPECT_EQ(sim.KeepLoadedCalls(), 0);
    LIVESCAN_GetVersion();
    EXPECT_EQ(sim.KeepLoadedCalls(), 0) << "a call that does not enter the session";
    int value = 0;
    LIVESCAN_GetBright(0, &value);
    EXPECT_EQ(sim.KeepLoadedCalls(), 1);
    LIVESCAN_Init();
    LIVESCAN_Close();
    EXPECT_EQ(sim.KeepLoadedCalls(), 1) << "once";

    Plug(Road::Hid);
    ASSERT_EQ(LIVESCAN_Init(), 1);
    hid->HoldReads();
    Bytes image(LIVESCAN_BMP_BYTES);
    auto inside = std::async(std::launch::async, [&] { return LIVESCAN_GetFPBmpData(0, image.data()); });
    hid->WaitForHeldRead();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(UnloadProcessState());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500)) << "no wait for the call";
    hid->ReleaseReads();
    EXPECT_EQ(inside.get(), 1);
    ResetProcessState();
}

}  // namespace
}  // namespace livescan
