// Calls that overlap on several threads: nothing is released, resized or
// rewritten under an attempt in flight, and settings reach it whole.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "capture/capture_attempt.h"
#include "capture/session.h"
#include "device/storage_transport.h"
#include "image/frame_ops.h"
#include "livescan.h"
#include "sim_fixture.h"

namespace livescan {
namespace {

using sim::MakeParams;
using sim::ParamsModel;
using sim::PlugStorageDevice;

// Holds the first frame chunk read in flight until the test lets it go.
class Gate {
public:
    void Arm(sim::SimStorageDevice& device) {
        device.OnCommand([this](const ScsiRequest& request) {
            if (request.cdb[0] != 0xFF || request.cdb[1] != 0x04) return;
            std::unique_lock<std::mutex> lock(mutex_);
            if (used_) return;
            used_ = true;
            held_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return open_; });
        });
    }
    // False when no chunk read arrived in time: the test fails, never hangs.
    bool WaitHeld() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return held_; });
    }
    void Open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool used_ = false, held_ = false, open_ = false;
};

class ConcurrencyTest : public SimTest {
protected:
    std::shared_ptr<sim::SimStorageDevice> device;
    void SetUp() override {
        SimTest::SetUp();
        device = PlugStorageDevice(ParamsModel(MakeParams(kSensor256x360, 256, 360, 500, 500)));
        ASSERT_EQ(LIVESCAN_Init(), 1);
    }
    std::vector<unsigned char> Capture() {
        std::vector<unsigned char> bmp(LIVESCAN_BMP_BYTES);
        EXPECT_EQ(LIVESCAN_GetFPBmpData(0, bmp.data()), 1);
        return bmp;
    }
};

// The gate holds a command the stop cannot end (as a driver call that does
// not heed a cancel): Close ends what it can, and releases the link only
// once the attempt has let go of it.
TEST_F(ConcurrencyTest, CloseOnAnotherThreadReleasesTheLinkOnlyOnceTheAttemptInFlightLetsGo) {
    Gate gate;
    gate.Arm(*device);
    std::vector<unsigned char> bmp(LIVESCAN_BMP_BYTES);
    int captured = 0;
    std::thread capture([&] { captured = LIVESCAN_GetFPBmpData(0, bmp.data()); });
    EXPECT_TRUE(gate.WaitHeld());

    std::atomic<bool> closed{false};
    std::thread close([&] {
        LIVESCAN_Close();
        closed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(closed.load()) << "released under a running attempt";
    EXPECT_EQ(sim.OpenHandles(), 1);

    gate.Open();
    capture.join();
    close.join();
    EXPECT_EQ(captured, -4) << "the attempt was stopped at its next transfer";
    EXPECT_EQ(bmp, std::vector<unsigned char>(LIVESCAN_BMP_BYTES, 0)) << "no image of a frame cut short";
    EXPECT_EQ(sim.OpenHandles(), 0);
}

TEST_F(ConcurrencyTest, ReopeningAnotherDeviceNeverResizesBuffersUnderAnAttempt) {
    const std::vector<unsigned char> expected = Capture();
    Gate gate;
    gate.Arm(*device);
    std::vector<unsigned char> bmp(LIVESCAN_BMP_BYTES);
    int captured = 0;
    std::thread capture([&] { captured = LIVESCAN_GetFPBmpData(0, bmp.data()); });
    EXPECT_TRUE(gate.WaitHeld());

    // Another thread closes and opens a device of another size meanwhile.
    std::thread reopen([&] {
        LIVESCAN_Close();
        device->Unplug();
        PlugStorageDevice(sim::Fpc1011cModel(false), "other-disk");
        EXPECT_EQ(LIVESCAN_Init(), 1);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    gate.Open();
    capture.join();
    reopen.join();
    // Close stopped the attempt; the other device came in only after it had
    // let go of the buffers (AddressSanitizer sees any use of them resized).
    EXPECT_EQ(captured, -4);
    EXPECT_EQ(bmp, std::vector<unsigned char>(LIVESCAN_BMP_BYTES, 0));
    EXPECT_EQ(context().deviceParams.sensorKind, kSensorFpc1011c);
    EXPECT_EQ(LIVESCAN_GetFPBmpData(0, bmp.data()), 1);
    EXPECT_NE(bmp, expected) << "the other device's image";
}

TEST_F(ConcurrencyTest, BrightnessSetDuringAnAttemptReachesTheNextOneWhole) {
    const std::vector<unsigned char> neutral = Capture();
    Gate gate;
    gate.Arm(*device);
    std::vector<unsigned char> bmp(LIVESCAN_BMP_BYTES);
    std::thread capture([&] { LIVESCAN_GetFPBmpData(0, bmp.data()); });
    EXPECT_TRUE(gate.WaitHeld());
    EXPECT_EQ(LIVESCAN_SetBright(0, 40), 1) << "a setter does not wait for the attempt";
    EXPECT_EQ(LIVESCAN_SetContrast(0, 200), 1);
    gate.Open();
    capture.join();
    EXPECT_EQ(bmp, neutral) << "the attempt kept the curve it started with";

    std::vector<unsigned char> expected = neutral;
    std::uint8_t curve[256];
    BuildToneCurve(40, 200, curve);
    for (std::size_t n = 1078; n < expected.size(); ++n) expected[n] = curve[expected[n]];
    EXPECT_EQ(Capture(), expected);
}

TEST_F(ConcurrencyTest, AFingerCheckDuringACaptureDoesNotWait) {
    Gate gate;
    gate.Arm(*device);
    std::thread capture([&] { Capture(); });
    EXPECT_TRUE(gate.WaitHeld());
    int state = 3;
    EXPECT_EQ(LIVESCAN_CheckFinger(0, &state), 1);
    EXPECT_EQ(state, 3);
    gate.Open();
    capture.join();
}

TEST_F(ConcurrencyTest, UnloadDoesNotHangOnACallThatNeverEnds) {
    // As at process exit, when the system has stopped a thread inside a call.
    // The process's session holds the first device; this one has its own.
    auto second = PlugStorageDevice(ParamsModel(MakeParams(kSensor256x360, 256, 360, 500, 500)), "second");
    auto* other = new CaptureContext();
    ASSERT_TRUE(OpenTransport(*other, StorageTransport(), Opening::Init));
    other->transport = &StorageTransport();
    Gate gate;
    gate.Arm(*second);
    std::vector<unsigned char> out(LIVESCAN_IMAGE_BYTES);
    std::thread stuck([&] { CaptureAttempt(*other, out.data(), false); });
    EXPECT_TRUE(gate.WaitHeld());
    const auto start = std::chrono::steady_clock::now();
    ShutdownSession(*other);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_NE(other->link, nullptr) << "left to the system, not released under the call";
    gate.Open();
    stuck.join();
    delete other;
    EXPECT_EQ(sim.OpenHandles(), 1) << "only the session's own link";
}

TEST_F(ConcurrencyTest, UnloadLeavesTheSessionToTheSystemWhileACallStaysInside) {
    // A capture held in its first chunk read for longer than unload waits.
    Gate gate;
    gate.Arm(*device);
    std::vector<unsigned char> out(LIVESCAN_IMAGE_BYTES);
    int captured = 0;
    std::thread inside([&] { captured = LIVESCAN_GetFPRawData(0, out.data()); });
    ASSERT_TRUE(gate.WaitHeld());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(UnloadProcessState());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_NE(context().link, nullptr) << "nothing torn down under the call";
    EXPECT_NE(context().rawFrame, nullptr);
    EXPECT_EQ(LIVESCAN_Init(), -4) << "the session is closed to new calls";
    int state = 5;
    EXPECT_EQ(LIVESCAN_CheckFinger(0, &state), -9);
    EXPECT_EQ(state, 5);
    gate.Open();
    inside.join();
    EXPECT_EQ(captured, 1) << "the call inside ends as it would have";
    ResetProcessState();
    EXPECT_EQ(sim.OpenHandles(), 0);
    EXPECT_EQ(LIVESCAN_Init(), 1) << "a session again after ResetProcessState";
}

TEST_F(ConcurrencyTest, UnloadWithNoCallInsideReleasesEverythingOnce) {
    const std::int64_t before = sim.LiveAllocations();
    EXPECT_TRUE(UnloadProcessState());
    EXPECT_EQ(sim.OpenHandles(), 0);
    EXPECT_LT(sim.LiveAllocations(), before) << "the frame buffers are released";
    EXPECT_EQ(LIVESCAN_Init(), -4);
    ResetProcessState();  // builds a session without tearing the old one down twice
    EXPECT_EQ(LIVESCAN_Init(), 1);
}

TEST_F(ConcurrencyTest, ManyThreadsMixingEveryCall) {
    // Run under ThreadSanitizer too: any unguarded shared state shows here.
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    std::atomic<int> images{0};
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&] {
            std::vector<unsigned char> bmp(LIVESCAN_BMP_BYTES);
            while (!stop) {
                if (LIVESCAN_GetFPBmpData(0, bmp.data()) == 1) ++images;
                LIVESCAN_GetFPRawData(0, bmp.data());
            }
        });
    }
    threads.emplace_back([&] {
        int state;
        for (int i = 0; !stop; ++i) {
            LIVESCAN_SetBright(0, i % 256);
            LIVESCAN_SetBeep(0, i % 3);
            LIVESCAN_CheckFinger(0, &state);
        }
    });
    for (int i = 0; i < 40; ++i) {
        LIVESCAN_Close();
        EXPECT_EQ(LIVESCAN_Init(), 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stop = true;
    for (std::thread& t : threads) t.join();
    EXPECT_GT(images.load(), 0);
    // Retry loops that reopened meanwhile counted their opens on the link.
    while (context().link != nullptr) LIVESCAN_Close();
    EXPECT_EQ(sim.OpenHandles(), 0);
}

TEST_F(ConcurrencyTest, AThousandSessionsLeakNothing) {
    LIVESCAN_Close();
    const std::int64_t allocations = sim.LiveAllocations();
    std::vector<unsigned char> bmp(LIVESCAN_BMP_BYTES);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(LIVESCAN_Init(), 1);
        ASSERT_EQ(LIVESCAN_GetFPRawData(0, bmp.data()), 1);
        ASSERT_EQ(LIVESCAN_GetFPBmpData(0, bmp.data()), 1);
        LIVESCAN_Close();
    }
    EXPECT_EQ(sim.OpenHandles(), 0);
    EXPECT_EQ(sim.LiveAllocations(), allocations) << "only the frame buffers outlive Close";
}

}  // namespace
}  // namespace livescan
