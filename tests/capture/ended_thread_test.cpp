// A host thread killed inside a call (TerminateThread on Windows), as the
// simulated system ends one: it runs nothing more and keeps whatever it held.
// Close and Init from another thread still answer at once, the next Init
// opens the device and captures work; the call gate stops counting the dead
// call. Killed at each kind of wait on each road: a capture's transfer, the
// retry pause, Init's identification, Close's wait, and a finger check's
// exchange holding the HID link's busy flag.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "capture/capture_context.h"
#include "livescan.h"
#include "road_fixture.h"

namespace livescan {
namespace {

using Bytes = std::vector<unsigned char>;
using Clock = std::chrono::steady_clock;

// Where the victim is ended: at its nth transfer, its nth sleep (the retry
// pause, Close's wait) or its nth pause in a lock's wait.
enum class At { Transfer, Sleep, Pause };

class EndedThreadTest : public RoadTest {
protected:
    Bytes buffer = Bytes(LIVESCAN_BMP_BYTES);

    // Runs `call` on a thread of its own, which the simulated system ends at
    // its `nth` event of kind `at`; returns once it has ended (false if the
    // call returned instead, or nothing ended it within 10 s).
    bool EndInside(const std::function<void()>& call, At at, int nth) {
        victim_ = std::thread::id();
        countdown_ = nth;
        const auto end = [this] {
            if (std::this_thread::get_id() == victim_.load() && --countdown_ == 0) sim.EndThisThread();
        };
        if (at == At::Transfer) sim.OnTransfer(end);
        if (at == At::Pause) sim.OnPause(end);
        if (at == At::Sleep) sim.OnSleep([end](std::uint32_t) { end(); });
        const int ended = sim.EndedThreads();
        returned_ = false;
        std::thread([this, call] {
            victim_ = std::this_thread::get_id();
            call();
            returned_ = true;
        }).detach();
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
        while (sim.EndedThreads() == ended && !returned_ && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // The hooks stay with the ended thread's id: no other thread meets them.
        return sim.EndedThreads() == ended + 1;
    }

    // A session of its own on `road`, opened.
    void OpenedOn(Road road) {
        StartAfresh();
        Plug(road);
        ASSERT_EQ(LIVESCAN_Init(), 1);
    }

    // What a host does after it killed a thread inside a call: Close and
    // Init answer at once (each within `boundMs` of real time, and 250 ms
    // of the virtual clock, which counts Close's own 200 ms wait), and the
    // session works again; the dead call is no longer counted.
    void ExpectRecovered(const char* point, int boundMs = 2000) {
        SCOPED_TRACE(point);
        const std::uint32_t virtualStart = sim.Now();
        const Clock::time_point start = Clock::now();
        EXPECT_EQ(LIVESCAN_Close(), 1);
        const auto closeMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        EXPECT_LT(closeMs, boundMs);
        EXPECT_LE(sim.Now() - virtualStart, 250u);
        const Clock::time_point initStart = Clock::now();
        EXPECT_EQ(LIVESCAN_Init(), 1);
        const auto initMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - initStart).count();
        EXPECT_LT(initMs, boundMs);
        EXPECT_EQ(LIVESCAN_GetFPBmpData(0, buffer.data()), 1);
        EXPECT_EQ(LIVESCAN_SetBeep(0, 1), 1);
        EXPECT_EQ(LIVESCAN_Close(), 1);
        EXPECT_EQ(context().link, nullptr);
        worstMs_ = std::max<long long>(worstMs_, std::max<long long>(closeMs, initMs));
        ++recovered_;
    }

    void TearDown() override {
        // ResetProcessState (the fixture's) waits for every call inside the
        // gate: it must not wait for the dead ones.
        RoadTest::TearDown();
        if (recovered_ > 0) std::printf("%d recoveries, slowest Close or Init %lld ms\n", recovered_, worstMs_);
    }

private:
    std::atomic<std::thread::id> victim_{};
    std::atomic<int> countdown_{0};
    std::atomic<bool> returned_{false};
    int recovered_ = 0;
    long long worstMs_ = 0;
};

TEST_F(EndedThreadTest, KilledInACapturesTransferCloseAndInitAnswerAndTheSessionWorksAgain) {
    for (const Road road : kRoads) {
        // The transfers of a capture: a HID frame's request and reports (the
        // 30th is one of its 1440), a storage frame's two chunk commands, a
        // proxy frame's pipe writes and reads.
        for (const int nth : {1, 2, 30}) {
            if (road != Road::Hid && nth == 30) continue;
            SCOPED_TRACE(std::string(NameOf(road)) + ", transfer " + std::to_string(nth));
            ASSERT_NO_FATAL_FAILURE(OpenedOn(road));
            ASSERT_TRUE(EndInside([this] { LIVESCAN_GetFPBmpData(0, buffer.data()); }, At::Transfer, nth));
            EXPECT_NE(context().busy.Owner(), kNoThread) << "the dead capture still holds busy";
            ExpectRecovered("after a capture killed in a transfer");
            EXPECT_EQ(sim.OpenHandles(), 0) << "the link the dead capture used was released";
            if (service) {
                EXPECT_EQ(service->LiveConnections(), 0);
            }
        }
    }
}

TEST_F(EndedThreadTest, KilledInACaptureTheNextCaptureWorksWithoutCloseOrInit) {
    for (const Road road : kRoads) {
        SCOPED_TRACE(NameOf(road));
        ASSERT_NO_FATAL_FAILURE(OpenedOn(road));
        ASSERT_TRUE(EndInside([this] { LIVESCAN_GetFPBmpData(0, buffer.data()); }, At::Transfer, 2));
        // busy is taken over; the HID link lets the rest of the dead frame
        // pass, the proxy link loses its out-of-step pipe and is looked for
        // anew, the direct one carries on.
        EXPECT_EQ(LIVESCAN_GetFPBmpData(0, buffer.data()), 1);
        EXPECT_EQ(LIVESCAN_GetFPBmpData(0, buffer.data()), 1);
        ExpectRecovered("after the captures");
    }
}

TEST_F(EndedThreadTest, KilledInTheRetryPauseCloseAndInitAnswer) {
    for (const Road road : kRoads) {
        SCOPED_TRACE(NameOf(road));
        ASSERT_NO_FATAL_FAILURE(OpenedOn(road));
        // Every frame fails, so the capture retries; it is ended in its
        // third pause, when it holds no lock but the call gate's count.
        if (road == Road::Hid) {
            hid->SetFrameStatus(-1);
        } else {
            storage->FailCode(0x04);
        }
        ASSERT_TRUE(EndInside([this] { LIVESCAN_GetFPBmpData(0, buffer.data()); }, At::Sleep, 3));
        if (road == Road::Hid) {
            hid->SetFrameStatus(0);
        } else {
            storage->FailCode(0x04, false);
        }
        ExpectRecovered("after a capture killed in its retry pause");
    }
}

TEST_F(EndedThreadTest, KilledInInitsIdentificationCloseAndInitAnswer) {
    for (const Road road : kRoads) {
        // The first transfer of identification, and one in its middle.
        for (const int nth : {1, 3}) {
            SCOPED_TRACE(std::string(NameOf(road)) + ", transfer " + std::to_string(nth));
            StartAfresh();
            Plug(road);
            ASSERT_TRUE(EndInside([] { LIVESCAN_Init(); }, At::Transfer, nth));
            EXPECT_NE(context().linkGuard.Writer(), kNoThread) << "the dead Init holds the link guard";
            ExpectRecovered("after Init killed in its identification");
        }
    }
}

TEST_F(EndedThreadTest, KilledInAnInitThatReplacesTheHidLinkTheSessionWorksAgain) {
    // A second Init over HID releases the open link and opens the device
    // anew (the mass-storage form only counts a second Init).
    ASSERT_NO_FATAL_FAILURE(OpenedOn(Road::Hid));
    ASSERT_EQ(LIVESCAN_GetFPBmpData(0, buffer.data()), 1);
    ASSERT_TRUE(EndInside([] { LIVESCAN_Init(); }, At::Transfer, 2));
    ExpectRecovered("after a reopening Init killed");
}

TEST_F(EndedThreadTest, KilledInClosesWaitCloseAndInitAnswer) {
    for (const Road road : kRoads) {
        SCOPED_TRACE(NameOf(road));
        ASSERT_NO_FATAL_FAILURE(OpenedOn(road));
        if (road == Road::Hid) {
            // A HID Close waits for the calls using the link: one shares the
            // link guard here, and Close is ended in its wait for it.
            {
                SharedLinkHold using_(context().linkGuard);
                ASSERT_TRUE(EndInside([] { LIVESCAN_Close(); }, At::Pause, 2));
            }
            EXPECT_NE(context().linkGuard.Writer(), kNoThread) << "the dead Close waits as the guard's writer";
        } else {
            // A counted Close's 200 ms wait, the link counted down and stopped.
            ASSERT_TRUE(EndInside([] { LIVESCAN_Close(); }, At::Sleep, 50));
            EXPECT_NE(context().link, nullptr);
            // Init replaces the link a Close gave up half-way.
            ASSERT_EQ(LIVESCAN_Init(), 1);
            EXPECT_EQ(LIVESCAN_GetFPBmpData(0, buffer.data()), 1);
        }
        ExpectRecovered("after Close killed in its wait");
    }
}

TEST_F(EndedThreadTest, KilledHoldingTheHidLinksBusyFlagTheNextExchangeTakesItOver) {
    ASSERT_NO_FATAL_FAILURE(OpenedOn(Road::Hid));
    int state = 0;
    // Ended after the finger query's request went out, before its reply.
    ASSERT_TRUE(EndInside([&state] { LIVESCAN_CheckFinger(0, &state); }, At::Transfer, 2));
    // Its reply comes all the same, and is passed over.
    state = 42;
    EXPECT_EQ(LIVESCAN_CheckFinger(0, &state), 1);
    EXPECT_EQ(state, 1);
    EXPECT_EQ(LIVESCAN_GetFPBmpData(0, buffer.data()), 1);
    ExpectRecovered("after a finger check killed in its exchange");
}

TEST_F(EndedThreadTest, KilledThreadsOneAfterAnotherNeverLeaveTheSessionStuck) {
    // A host that kills a capturing thread again and again: every cycle's
    // Close and Init answer, and the gate's records are reused.
    for (const Road road : kRoads) {
        SCOPED_TRACE(NameOf(road));
        StartAfresh();
        Plug(road);
        for (int cycle = 0; cycle < 80; ++cycle) {
            ASSERT_EQ(LIVESCAN_Init(), 1) << "cycle " << cycle;
            ASSERT_TRUE(EndInside([this] { LIVESCAN_GetFPBmpData(0, buffer.data()); }, At::Transfer, 1 + cycle % 2))
                << "cycle " << cycle;
            ASSERT_EQ(LIVESCAN_Close(), 1) << "cycle " << cycle;
        }
        ExpectRecovered("after 80 killed captures");
    }
}

}  // namespace
}  // namespace livescan
