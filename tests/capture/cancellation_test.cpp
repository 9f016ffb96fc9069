// A host thread cancelled (pthread_cancel) while it waits inside the library:
// glibc unwinds it with an exception of its own, which every catch-all lets
// through. The thread ends at its wait, the process goes on, and what it
// held is let go: another thread's next calls find the session and its link
// in order, and nothing is left open or allocated once the session closes.
#include <gtest/gtest.h>

#if defined(__GLIBC__)

#include <pthread.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "livescan.h"
#include "sim/sim_hid_device.h"
#include "sim/sim_proxy_service.h"
#include "road_fixture.h"

namespace livescan {
namespace {

using Bytes = std::vector<unsigned char>;

// Runs `call` on a thread of its own, cancels it once `held` says it waits
// inside the library, and tells how it ended.
enum class Ended { Cancelled, Returned, NotStarted };

Ended CancelInside(const std::function<void()>& call, const std::function<void()>& held) {
    struct Body {
        static void* Run(void* arg) {
            (*static_cast<const std::function<void()>*>(arg))();
            return nullptr;
        }
    };
    pthread_t thread;
    if (pthread_create(&thread, nullptr, Body::Run, const_cast<std::function<void()>*>(&call)) != 0) {
        return Ended::NotStarted;
    }
    held();
    pthread_cancel(thread);
    void* result = nullptr;
    pthread_join(thread, &result);
    return result == PTHREAD_CANCELED ? Ended::Cancelled : Ended::Returned;
}

using CancellationTest = RoadTest;

constexpr int kCycles = 25;

TEST_F(CancellationTest, AThreadCancelledInACallEndsThereAndLeavesTheSessionInOrder) {
#if defined(__SANITIZE_ADDRESS__)
    // GCC 12's AddressSanitizer stops on a check of its own when glibc
    // unwinds a cancelled thread (its sigaltstack interceptor, reached from
    // __asan_handle_no_return), whatever the program does.
    GTEST_SKIP() << "AddressSanitizer's runtime cannot follow a cancelled thread's unwinding";
#endif
    struct Call {
        const char* name;
        bool duringInit;  // cancelled inside Init rather than in a call after it
        std::function<void()> run;
        bool hidOnly;
    };
    Bytes buffer(LIVESCAN_BMP_BYTES);
    int state = 0;
    const Call calls[] = {
        {"capture", false, [&] { LIVESCAN_GetFPBmpData(0, buffer.data()); }, false},
        {"raw capture", false, [&] { LIVESCAN_GetFPRawData(0, buffer.data()); }, false},
        {"beep", false, [&] { LIVESCAN_SetBeep(0, 1); }, false},
        {"finger check", false, [&] { LIVESCAN_CheckFinger(0, &state); }, true},
        {"Init", true, [] { LIVESCAN_Init(); }, false},
    };
    int cycles = 0;
    for (const Road road : kRoads) {
        for (const Call& call : calls) {
            if (call.hidOnly && road != Road::Hid) continue;
            SCOPED_TRACE(std::string(NameOf(road)) + ", " + call.name);
            StartAfresh();
            Plug(road);
            // One whole session first: what a session leaves allocated (its
            // frame buffers stay until unload) is the measure afterwards.
            ASSERT_EQ(LIVESCAN_Init(), 1);
            ASSERT_EQ(LIVESCAN_GetFPBmpData(0, buffer.data()), 1);
            ASSERT_EQ(LIVESCAN_Close(), 1);
            const std::int64_t allocations = sim.LiveAllocations();
            if (!call.duringInit) {
                ASSERT_EQ(LIVESCAN_Init(), 1);
            }
            for (int cycle = 0; cycle < kCycles; ++cycle) {
                HoldNext(road);
                ASSERT_EQ(CancelInside(call.run, [&] { WaitHeld(road); }), Ended::Cancelled) << "cycle " << cycle;
                ReleaseHeld(road);
                ++cycles;
                // Another thread: the session answers, whole.
                if (call.duringInit) {
                    ASSERT_EQ(LIVESCAN_Init(), 1) << "cycle " << cycle;
                }
                ASSERT_EQ(LIVESCAN_GetFPBmpData(0, buffer.data()), 1) << "cycle " << cycle;
                ASSERT_EQ(LIVESCAN_SetBeep(0, 2), 1) << "cycle " << cycle;
                if (call.duringInit) {
                    ASSERT_EQ(LIVESCAN_Close(), 1);
                    EXPECT_EQ(sim.OpenHandles(), 0) << "cycle " << cycle << ": the half-made link was closed";
                }
            }
            ASSERT_EQ(LIVESCAN_Close(), 1);
            ASSERT_EQ(LIVESCAN_Init(), 1);
            ASSERT_EQ(LIVESCAN_GetFPBmpData(0, buffer.data()), 1);
            ASSERT_EQ(LIVESCAN_Close(), 1);
            EXPECT_EQ(sim.OpenHandles(), 0);
            EXPECT_EQ(sim.OpenStopSignals(), 0);
            EXPECT_EQ(sim.LiveAllocations(), allocations) << "nothing of the cancelled calls is left allocated";
            if (service) {
                EXPECT_EQ(service->LiveConnections(), 0);
            }
        }
    }
    std::printf("%d cancelled calls\n", cycles);
}

}  // namespace
}  // namespace livescan

#endif  // __GLIBC__
