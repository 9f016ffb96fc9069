// Fault soak: the device unplugged at every command (storage, direct and
// through the proxy service) or every report (HID) of Init and of a capture,
// in turn; the proxy service gone at every message; a HID device that comes
// back. Each case must end with the clean run's image or with the result the
// session's rules give, within their virtual time, and leave nothing open.
//
// LIVESCAN_SOAK=full sweeps a HID device with 65-byte reports (some 1440
// reports per frame) besides the default 1025-byte ones. The sweeps run on
// one thread: the ThreadSanitizer pass leaves them out.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "capture/capture_context.h"
#include "device/hid_link.h"
#include "livescan.h"
#include "road_fixture.h"

namespace livescan {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kUntouched = 0xCC;
// A retry pause: PumpWait(10) returns once more than 10 ms have passed.
constexpr std::uint64_t kPauseMs = 11;
// The give-up: pauses until more than 5000 ms have passed since the start.
constexpr std::uint64_t kGiveUpMs = 5000;

bool FullSoak() {
    const char* value = std::getenv("LIVESCAN_SOAK");
    return value != nullptr && std::string(value) == "full";
}

// Forwards to the maker's simulated HID device and counts every report
// either way; unplugs it when report number `unplugAt` (from 0) is about to
// move.
class CountingHid final : public sim::SimHidEndpoint {
public:
    explicit CountingHid(std::shared_ptr<sim::SimHidCaptureDevice> inner) : inner_(std::move(inner)) {}
    std::uint16_t InputReportLength() const override { return inner_->InputReportLength(); }
    std::uint16_t OutputReportLength() const override { return inner_->OutputReportLength(); }
    IoStatus WriteReport(const std::uint8_t* report, std::uint32_t length, std::uint32_t& done) override {
        Count();
        return inner_->WriteReport(report, length, done);
    }
    IoStatus ReadReport(std::uint8_t* report, std::uint32_t length, std::uint32_t& done,
                        const sim::Stopped& stopped) override {
        Count();
        return inner_->ReadReport(report, length, done, stopped);
    }
    bool Plugged() override { return inner_->Plugged(); }

    std::uint64_t Reports() const { return reports_; }
    void UnplugAt(std::uint64_t report) { unplugAt_ = report; }

private:
    std::shared_ptr<sim::SimHidCaptureDevice> inner_;
    std::uint64_t reports_ = 0;
    std::uint64_t unplugAt_ = std::numeric_limits<std::uint64_t>::max();
    void Count() {
        if (reports_++ == unplugAt_) inner_->Unplug();
    }
};

class SoakUnplugTest : public RoadTest {
protected:
    std::shared_ptr<CountingHid> counter;
    Bytes image = Bytes(LIVESCAN_BMP_BYTES, kUntouched);
    std::int64_t allocationsAtStart = 0;

    void SetUp() override {
        SimTest::SetUp();
        allocationsAtStart = sim.LiveAllocations();
    }

    // A clean process with one device on `road`.
    void Fresh(Road road, std::uint16_t hidReportLength = 1025) {
        StartAfresh();
        counter.reset();
        if (road == Road::Hid) {
            hid = std::make_shared<sim::SimHidCaptureDevice>(sim::StandardHidModel(), hidReportLength, 65);
            counter = std::make_shared<CountingHid>(hid);
            sim::HidInterface entry;
            entry.path = sim::kSimHidPath;
            entry.vendorId = kHidVendorId;
            entry.productId = kHidProductId;
            entry.device = counter;
            sim.AddHid(entry);
            return;
        }
        PlugStorage(road, sim::ParamsModel(sim::MakeParams(kSensor256x360, 256, 360, 500, 500)));
    }

    // Commands or reports the device has seen so far.
    std::uint64_t Steps() const {
        return counter ? counter->Reports() : static_cast<std::uint64_t>(storage->Requests().size());
    }
    // The device goes away at step `k` from now (0: the next one).
    void UnplugAt(std::uint64_t k) {
        if (counter) {
            counter->UnplugAt(counter->Reports() + k);
        } else {
            storage->UnplugAfter(static_cast<int>(k));
        }
    }

    int Capture() {
        std::memset(image.data(), kUntouched, image.size());
        return LIVESCAN_GetFPBmpData(0, image.data());
    }
    bool Untouched() const {
        for (std::uint8_t b : image) {
            if (b != kUntouched) return false;
        }
        return true;
    }

    // The clean run: steps of Init and of one capture, and its image.
    struct Clean {
        std::uint64_t initSteps;
        std::uint64_t captureSteps;
        Bytes image;
    };
    Clean Measure(Road road, std::uint16_t hidReportLength = 1025) {
        Fresh(road, hidReportLength);
        Clean clean{};
        EXPECT_EQ(LIVESCAN_Init(), 1);
        clean.initSteps = Steps();
        EXPECT_EQ(Capture(), 1);
        clean.captureSteps = Steps() - clean.initSteps;
        clean.image = image;
        return clean;
    }

    // Everything released once the host closes and unloads.
    void ExpectNothingLeft() {
        LIVESCAN_Close();
        EXPECT_EQ(sim.OpenHandles(), 0);
        if (service) {
            EXPECT_EQ(service->LiveConnections(), 0);
        }
        ResetProcessState();
        EXPECT_EQ(sim.LiveAllocations(), allocationsAtStart);
    }

    // Unplugged at step k of Init: no device, at once, nothing left open.
    void UnplugDuringInit(Road road, std::uint64_t k, std::uint16_t hidReportLength = 1025) {
        Fresh(road, hidReportLength);
        UnplugAt(k);
        EXPECT_EQ(LIVESCAN_Init(), -4);
        EXPECT_EQ(context().transport.load()->kind, TransportKind::Failed);
        EXPECT_EQ(sim.OpenHandles(), 0);
        EXPECT_EQ(Capture(), -4);
        EXPECT_TRUE(Untouched());
        EXPECT_EQ(sim.SleptMs(), 0u) << "neither Init nor a capture without a link waits";
        ExpectNothingLeft();
    }

    // Unplugged at step k of a capture.
    void UnplugDuringCapture(Road road, std::uint64_t k, std::uint16_t hidReportLength = 1025) {
        Fresh(road, hidReportLength);
        ASSERT_EQ(LIVESCAN_Init(), 1);
        UnplugAt(k);
        const std::uint64_t slept = sim.SleptMs();
        EXPECT_EQ(Capture(), -4);
        const std::uint64_t waited = sim.SleptMs() - slept;
        if (road == Road::Hid) {
            // The same link is tried about every 10 ms until 5000 ms have
            // passed; then the session stops until the next Init.
            EXPECT_GT(waited, kGiveUpMs);
            EXPECT_LE(waited, kGiveUpMs + kPauseMs);
            EXPECT_EQ(context().stopRequested.load(), 1);
            const std::uint64_t before = sim.SleptMs();
            EXPECT_EQ(Capture(), -4);
            EXPECT_EQ(sim.SleptMs(), before) << "refused at once while stopped";
        } else {
            // One close, one pause, a reopening that finds nothing.
            EXPECT_EQ(waited, kPauseMs);
            EXPECT_EQ(context().stopRequested.load(), 0);
            EXPECT_EQ(context().link, nullptr);
            EXPECT_TRUE(Untouched()) << "a failed chunk read leaves the caller's buffer";
            EXPECT_EQ(sim.OpenHandles(), 0);
        }
        ExpectNothingLeft();
    }

    // Every step of Init, then every step of a capture, then once the
    // capture is done.
    void Sweep(Road road, std::uint16_t reportLength = 1025) {
        const Clean clean = Measure(road, reportLength);
        ASSERT_GT(clean.initSteps, 0u);
        ASSERT_GT(clean.captureSteps, 1u);
        ::testing::Test::RecordProperty("init_steps", std::to_string(clean.initSteps));
        ::testing::Test::RecordProperty("capture_steps", std::to_string(clean.captureSteps));
        for (std::uint64_t k = 0; k < clean.initSteps; ++k) {
            SCOPED_TRACE(std::string(NameOf(road)) + " Init, step " + std::to_string(k));
            UnplugDuringInit(road, k, reportLength);
        }
        for (std::uint64_t k = 0; k < clean.captureSteps; ++k) {
            SCOPED_TRACE(std::string(NameOf(road)) + " capture, step " + std::to_string(k));
            UnplugDuringCapture(road, k, reportLength);
        }
        // Unplugged once the capture is done: the image as in the clean run.
        Fresh(road, reportLength);
        ASSERT_EQ(LIVESCAN_Init(), 1);
        UnplugAt(clean.captureSteps);
        EXPECT_EQ(Capture(), 1) << NameOf(road);
        EXPECT_EQ(image, clean.image) << NameOf(road);
        ExpectNothingLeft();
    }
};

TEST_F(SoakUnplugTest, UnpluggedAtEveryStepOfInitAndOfACaptureDirect) {
    Sweep(Road::Direct);
}

TEST_F(SoakUnplugTest, UnpluggedAtEveryStepOfInitAndOfACaptureThroughTheProxy) {
    Sweep(Road::Proxy);
}

TEST_F(SoakUnplugTest, UnpluggedAtEveryReportOfInitAndOfACaptureOverHid) {
    Sweep(Road::Hid, 1025);
}

TEST_F(SoakUnplugTest, UnpluggedAtEveryReportOfInitAndOfACaptureOverHidWith65ByteReports) {
    if (!FullSoak()) GTEST_SKIP() << "some 1440 reports a frame: LIVESCAN_SOAK=full only";
    Sweep(Road::Hid, 65);
}

TEST_F(SoakUnplugTest, AStorageCommandThatFailsOnceIsRetriedToTheSameImage) {
    for (Road road : {Road::Direct, Road::Proxy}) {
        const Clean clean = Measure(road);
        for (std::uint64_t k = 0; k < clean.captureSteps; ++k) {
            SCOPED_TRACE(std::string(NameOf(road)) + " capture, step " + std::to_string(k));
            Fresh(road);
            ASSERT_EQ(LIVESCAN_Init(), 1);
            storage->FailCommand(static_cast<int>(k) + 1);
            const std::uint64_t slept = sim.SleptMs();
            EXPECT_EQ(Capture(), 1);
            EXPECT_EQ(image, clean.image);
            EXPECT_EQ(sim.SleptMs() - slept, kPauseMs) << "one pause, then the reopened device";
            ExpectNothingLeft();
        }
        for (std::uint64_t k = 0; k < clean.initSteps; ++k) {
            SCOPED_TRACE(std::string(NameOf(road)) + " Init, step " + std::to_string(k));
            Fresh(road);
            storage->FailCommand(static_cast<int>(k) + 1);
            EXPECT_EQ(LIVESCAN_Init(), -4) << "Init does not retry";
            EXPECT_EQ(LIVESCAN_Init(), 1);
            EXPECT_EQ(Capture(), 1);
            EXPECT_EQ(image, clean.image);
            ExpectNothingLeft();
        }
    }
}

TEST_F(SoakUnplugTest, TheProxyServiceGoneAtEveryMessage) {
    const Clean clean = Measure(Road::Proxy);
    const std::size_t initMessages = [&] {
        Fresh(Road::Proxy);
        EXPECT_EQ(LIVESCAN_Init(), 1);
        return service->Requests().size();
    }();
    const std::size_t captureMessages = [&] {
        const std::size_t before = service->Requests().size();
        EXPECT_EQ(Capture(), 1);
        return service->Requests().size() - before;
    }();
    ASSERT_EQ(captureMessages, clean.captureSteps) << "one execute message per frame chunk";
    for (std::size_t k = 1; k <= initMessages; ++k) {
        SCOPED_TRACE("Init, message " + std::to_string(k));
        Fresh(Road::Proxy);
        service->InjectFault(static_cast<int>(k), {sim::ReplyFault::Kind::StopService, 0});
        EXPECT_EQ(LIVESCAN_Init(), -4);
        EXPECT_EQ(sim.SleptMs(), 0u);
        ExpectNothingLeft();
    }
    for (std::size_t k = 1; k <= captureMessages; ++k) {
        for (std::uint32_t sentBytes : {0u, 5u, 12u, 100u}) {
            SCOPED_TRACE("capture, message " + std::to_string(k) + ", " + std::to_string(sentBytes) + " bytes");
            Fresh(Road::Proxy);
            ASSERT_EQ(LIVESCAN_Init(), 1);
            service->InjectFault(static_cast<int>(k), {sim::ReplyFault::Kind::StopService, sentBytes});
            const std::uint64_t slept = sim.SleptMs();
            EXPECT_EQ(Capture(), -4);
            EXPECT_EQ(sim.SleptMs() - slept, kPauseMs) << "one pause; the reopening finds no service";
            EXPECT_EQ(context().stopRequested.load(), 0);
            EXPECT_TRUE(Untouched());
            ExpectNothingLeft();
        }
    }
}

TEST_F(SoakUnplugTest, AHidDeviceBackWithinTheGiveUpTimeGivesTheImage) {
    const Clean clean = Measure(Road::Hid);
    for (std::uint64_t k = 0; k < clean.captureSteps; k += clean.captureSteps / 8 + 1) {
        SCOPED_TRACE("capture, report " + std::to_string(k));
        Fresh(Road::Hid);
        ASSERT_EQ(LIVESCAN_Init(), 1);
        UnplugAt(k);
        const std::uint32_t backAt = sim.Now() + 300;
        sim.OnSleep([&](std::uint32_t now) {
            if (now >= backAt && !hid->Plugged()) hid->Replug();
        });
        const std::uint64_t slept = sim.SleptMs();
        EXPECT_EQ(Capture(), 1);
        EXPECT_EQ(image, clean.image);
        EXPECT_GE(sim.SleptMs() - slept, 300u);
        EXPECT_LE(sim.SleptMs() - slept, 300u + kPauseMs);
        sim.OnSleep({});
        ExpectNothingLeft();
    }
}

}  // namespace
}  // namespace livescan
