// Captures, beeps and finger questions on readers: the same image as the
// fixed interface, two readers on two threads at once, deadlines, cancel
// handles on every road, and unplugged readers.
#include <atomic>
#include <algorithm>
#include <climits>
#include <functional>
#include <random>
#include <thread>

#include "capture/capture_attempt.h"
#include "readers_fixture.h"
#include "sim/sim_proxy_service.h"

namespace livescan {
namespace {

using CaptureTest = ReadersTest;

// One road to a reader, plugged afresh, with a way to hold its next transfer
// in flight (the device's command, the service's reply, the HID read), wait
// until it is held, and let go of it.
struct Road {
    std::shared_ptr<sim::SimStorageDevice> storage;
    std::shared_ptr<sim::SimHidCaptureDevice> hid;
    sim::ProxiedStorage proxied;
    std::string id = "1000001ABCD/0001";
    std::function<void()> hold, waitHeld, release;

    Road(ReadersTest& test, const std::string& road) {
        if (road == "storage") {
            storage = test.PlugStorage("1000001", "disk-a");
            hold = [this] { storage->HoldCommands(); };
            waitHeld = [this] { storage->WaitForHeldCommand(); };
            release = [this] { storage->ReleaseCommands(); };
        } else if (road == "proxy") {
            sim::StorageModel model = sim::ParamsModel(sim::MakeParams(kSensor256x360, 256, 360, 500, 500));
            SetSerialText(model.info, "1000001", "ABCD");
            proxied = sim::PlugProxiedStorageDevice(std::move(model), "disk-p");
            // The service's reply held back: the library waits on the pipe.
            hold = [this] { proxied.service->HoldReplies(); };
            waitHeld = [this] { proxied.service->WaitForHeldReply(); };
            release = [this] { proxied.service->ReleaseReplies(); };
        } else {
            hid = test.PlugHid("7000001", "hid-a");
            id = "7000001HIDX";
            hold = [this] { hid->HoldReads(); };
            waitHeld = [this] { hid->WaitForHeldRead(); };
            release = [this] { hid->ReleaseReads(); };
        }
    }
    Road(const Road&) = delete;
    Road& operator=(const Road&) = delete;
};

TEST_F(CaptureTest, TheImageIsTheFixedInterfacesBmpPixelsTopRowFirst) {
    PlugStorage("1000001", "disk-a", 11);
    LSX_Reader reader = Open("1000001ABCD/0001");
    ASSERT_EQ(LSX_SetBrightness(reader, 150), LSX_OK);
    std::vector<std::uint8_t> image(LSX_IMAGE_BYTES);
    LSX_FrameInfo frame{};
    ASSERT_EQ(LSX_Capture(reader, image.data(), 5000, nullptr, &frame), LSX_OK);
    EXPECT_EQ(frame.number, 1);
    EXPECT_EQ(frame.reason, LSX_REASON_CAPTURED);
    EXPECT_EQ(frame.fromStream, 0);
    EXPECT_EQ(frame.finger, LSX_FINGER_PRESENT) << "a pattern frame is all grey spread";
    ASSERT_EQ(LSX_CloseReader(reader), LSX_OK);

    ASSERT_EQ(LIVESCAN_Init(), 1);
    ASSERT_EQ(LIVESCAN_SetBright(0, 150), 1);
    std::vector<std::uint8_t> bmp(LIVESCAN_BMP_BYTES);
    ASSERT_EQ(LIVESCAN_GetFPBmpData(0, bmp.data()), 1);
    for (int row = 0; row < 360; ++row) {
        ASSERT_EQ(std::memcmp(image.data() + row * 256, bmp.data() + 1078 + (359 - row) * 256, 256), 0) << row;
    }
}

TEST_F(CaptureTest, TwoReadersOnTwoThreadsAtOnceGiveEachItsOwnBytes) {
    PlugStorage("1000001", "disk-a", 21);
    PlugHid("7000001", "hid-a", 22);
    PlugStorage("1000002", "disk-b", 23);
    LSX_Reader a = Open("1000001ABCD/0001");
    LSX_Reader b = Open("7000001HIDX");
    LSX_Reader c = Open("1000002ABCD/0001");
    const std::vector<std::uint8_t> aloneA = Capture(a), aloneB = Capture(b), aloneC = Capture(c);
    EXPECT_NE(aloneA, aloneB);
    EXPECT_NE(aloneA, aloneC);
    std::atomic<int> mismatches{0};
    auto run = [&](LSX_Reader reader, const std::vector<std::uint8_t>& alone) {
        for (int i = 0; i < 40; ++i) {
            if (Capture(reader) != alone) ++mismatches;
        }
    };
    std::thread ta(run, a, std::cref(aloneA)), tb(run, b, std::cref(aloneB)), tc(run, c, std::cref(aloneC));
    ta.join();
    tb.join();
    tc.join();
    EXPECT_EQ(mismatches.load(), 0);
}

TEST_F(CaptureTest, DeadlinesOfZeroOfYearsAndShorterThanAFrame) {
    auto hid = PlugHid("7000001", "hid-a");
    sim.SetBusTime(true);  // a HID frame takes 1442 ms of bus
    LSX_Reader reader = Open("7000001HIDX");
    std::vector<std::uint8_t> image(LSX_IMAGE_BYTES, 7);
    EXPECT_EQ(LSX_Capture(reader, image.data(), 0, nullptr, nullptr), LSX_ERR_TIMEOUT) << "needs the device";
    EXPECT_EQ(LSX_Beep(reader, 1, 0, nullptr), LSX_ERR_TIMEOUT);
    std::uint32_t start = sim.Now();
    EXPECT_EQ(LSX_Capture(reader, image.data(), 500, nullptr, nullptr), LSX_ERR_TIMEOUT);
    const std::uint32_t took = sim.Now() - start;
    EXPECT_GE(took, 500u);
    EXPECT_LT(took, 600u) << "the frame in flight is abandoned at the deadline";
    EXPECT_EQ(image, std::vector<std::uint8_t>(LSX_IMAGE_BYTES, 7)) << "written only on success";
    // The abandoned frame leaves the link to be opened afresh, which the next call does.
    start = sim.Now();
    ASSERT_EQ(LSX_Capture(reader, image.data(), INT_MAX, nullptr, nullptr), LSX_OK);
    EXPECT_LT(sim.Now() - start, 5000u);
    EXPECT_EQ(LSX_Capture(reader, image.data(), LSX_WAIT_LONGEST, nullptr, nullptr), LSX_OK);
    EXPECT_EQ(LSX_Beep(reader, 2, 5000, nullptr), LSX_OK);
    EXPECT_EQ(hid->BeepsHeard(), std::vector<std::uint8_t>{2});
}

TEST_F(CaptureTest, ACancelEndsACommandInFlightOnEveryRoadPromptly) {
    for (const char* road : {"storage", "proxy", "hid"}) {
        SCOPED_TRACE(road);
        readers::CloseEveryHandle();
        sim.Reset();
        Road on(*this, road);
        LSX_Reader reader = Open(on.id);
        LSX_ReaderInfo info{};
        ASSERT_EQ(LSX_GetReaderInfo(reader, &info), LSX_OK);
        EXPECT_EQ(info.viaProxy, std::string(road) == "proxy" ? 1 : 0);
        LSX_Cancel cancel = nullptr;
        ASSERT_EQ(LSX_NewCancel(&cancel), LSX_OK);
        std::vector<std::uint8_t> image(LSX_IMAGE_BYTES);
        for (int round = 0; round < 3; ++round) {
            on.hold();
            std::atomic<int> result{1};
            std::thread capture([&] { result = LSX_Capture(reader, image.data(), LSX_WAIT_LONGEST, cancel, nullptr); });
            on.waitHeld();
            const auto raised = std::chrono::steady_clock::now();
            ASSERT_EQ(LSX_RaiseCancel(cancel), LSX_OK);
            capture.join();
            EXPECT_EQ(result.load(), LSX_ERR_CANCELLED);
            EXPECT_LT(MsSince(raised), 1000.0) << "about 5 ms is usual; the bound is generous for loaded machines";
            EXPECT_EQ(LSX_Capture(reader, image.data(), 100, cancel, nullptr), LSX_ERR_CANCELLED)
                << "raised until reset";
            ASSERT_EQ(LSX_ResetCancel(cancel), LSX_OK);
            EXPECT_EQ(LSX_Capture(reader, image.data(), 5000, cancel, nullptr), LSX_OK)
                << "the link abandoned in flight is opened afresh";
        }
    }
}

// A thousand captures a road, each cancelled at a seeded random moment: in
// flight (a command the device holds), before it was sent, or once done.
// The bound is ten times the 100 ms the interface promises.
TEST_F(CaptureTest, CancelAtRandomMoments) {
    std::mt19937 random(20270104);
    std::uniform_int_distribution<int> moment(0, 1000);  // microseconds
    for (const char* road : {"storage", "proxy", "hid"}) {
        SCOPED_TRACE(road);
        readers::CloseEveryHandle();
        sim.Reset();
        Road on(*this, road);
        LSX_Reader reader = Open(on.id);
        LSX_Cancel cancel = nullptr;
        ASSERT_EQ(LSX_NewCancel(&cancel), LSX_OK);
        std::vector<std::uint8_t> image(LSX_IMAGE_BYTES);
        double most = 0;
        int cancelled = 0, unexpected = 0;
        for (int cycle = 0; cycle < 1000; ++cycle) {
            on.hold();
            std::atomic<int> result{1};
            std::chrono::steady_clock::time_point back;
            std::thread capture([&] {
                result = LSX_Capture(reader, image.data(), LSX_WAIT_LONGEST, cancel, nullptr);
                back = std::chrono::steady_clock::now();
            });
            std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
            const auto raised = std::chrono::steady_clock::now();
            LSX_RaiseCancel(cancel);
            capture.join();
            if (result.load() == LSX_ERR_CANCELLED) {
                ++cancelled;
                most = std::max(most, std::chrono::duration<double, std::milli>(back - raised).count());
            } else if (result.load() != LSX_OK) {
                ++unexpected;
            }
            LSX_ResetCancel(cancel);
        }
        EXPECT_EQ(unexpected, 0);
        EXPECT_GT(cancelled, 900) << "a held command ends only by the cancel";
        EXPECT_LT(most, 1000.0);
        std::printf("%s: %d of 1000 captures cancelled, at most %.2f ms from the raise to the return\n", road,
                    cancelled, most);
        // A hold the last cancel came before is not left for the next capture.
        on.release();
        EXPECT_EQ(LSX_Capture(reader, image.data(), 5000, nullptr, nullptr), LSX_OK);
    }
}

TEST_F(CaptureTest, OneCancelEndsTheCallsOfSeveralReaders) {
    auto a = PlugStorage("1000001", "disk-a");
    auto b = PlugHid("7000001", "hid-a");
    LSX_Reader ra = Open("1000001ABCD/0001"), rb = Open("7000001HIDX");
    LSX_Cancel cancel = nullptr;
    ASSERT_EQ(LSX_NewCancel(&cancel), LSX_OK);
    a->HoldCommands();
    b->HoldReads();
    std::vector<std::uint8_t> ia(LSX_IMAGE_BYTES), ib(LSX_IMAGE_BYTES);
    std::atomic<int> resultA{1}, resultB{1};
    std::thread ta([&] { resultA = LSX_Capture(ra, ia.data(), 60000, cancel, nullptr); });
    std::thread tb([&] { resultB = LSX_Capture(rb, ib.data(), 60000, cancel, nullptr); });
    a->WaitForHeldCommand();
    b->WaitForHeldRead();
    ASSERT_EQ(LSX_FreeCancel(cancel), LSX_OK) << "freeing a handle in use cancels its calls";
    ta.join();
    tb.join();
    EXPECT_EQ(resultA.load(), LSX_ERR_CANCELLED);
    EXPECT_EQ(resultB.load(), LSX_ERR_CANCELLED);
}

TEST_F(CaptureTest, CloseEndsTheCallsInFlightWithClosed) {
    auto device = PlugStorage("1000001", "disk-a");
    LSX_Reader reader = Open("1000001ABCD/0001");
    device->HoldCommands();
    std::vector<std::uint8_t> image(LSX_IMAGE_BYTES);
    std::atomic<int> result{1};
    std::thread capture([&] { result = LSX_Capture(reader, image.data(), 60000, nullptr, nullptr); });
    device->WaitForHeldCommand();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(LSX_CloseReader(reader), LSX_OK);
    capture.join();
    EXPECT_LT(MsSince(start), 1000.0);
    EXPECT_EQ(result.load(), LSX_ERR_CLOSED);
    EXPECT_EQ(sim.OpenHandles(), 0);
}

TEST_F(CaptureTest, AnUnpluggedReaderAnswersRemovedAndOpensAgainWhenItIsBack) {
    auto device = PlugStorage("1000001", "disk-a");
    LSX_Reader reader = Open("1000001ABCD/0001");
    Capture(reader);
    device->Unplug();
    std::vector<std::uint8_t> image(LSX_IMAGE_BYTES);
    EXPECT_EQ(LSX_Capture(reader, image.data(), 5000, nullptr, nullptr), LSX_ERR_REMOVED);
    EXPECT_EQ(LSX_Beep(reader, 0, 5000, nullptr), LSX_ERR_REMOVED);
    LSX_ReaderInfo info{};
    EXPECT_EQ(LSX_GetReaderInfo(reader, &info), LSX_OK) << "still described";
    EXPECT_STREQ(info.id, "1000001ABCD/0001");
    device->Replug();
    EXPECT_EQ(LSX_Capture(reader, image.data(), 5000, nullptr, nullptr), LSX_ERR_REMOVED) << "this handle is done";
    LSX_Reader again = nullptr;
    ASSERT_EQ(LSX_OpenReader("1000001ABCD/0001", &again, 5000, nullptr), LSX_OK);
    Capture(again);
    EXPECT_EQ(LSX_CloseReader(reader), LSX_OK);
    EXPECT_EQ(LSX_CloseReader(again), LSX_OK);
}

TEST_F(CaptureTest, BeepsAndFingerQuestionsOnBothForms) {
    auto storage = PlugStorage("1000001", "disk-a");
    auto hid = PlugHid("7000001", "hid-a");
    LSX_Reader rs = Open("1000001ABCD/0001"), rh = Open("7000001HIDX");
    EXPECT_EQ(LSX_Beep(rs, 1, 5000, nullptr), LSX_OK);
    EXPECT_EQ(LSX_Beep(rh, 2, 5000, nullptr), LSX_OK);
    EXPECT_EQ(storage->BeepsHeard(), std::vector<std::uint8_t>{1});
    EXPECT_EQ(hid->BeepsHeard(), std::vector<std::uint8_t>{2});
    int present = -9;
    hid->LiftFinger();
    EXPECT_EQ(LSX_FingerPresent(rh, 5000, nullptr, &present), LSX_OK);
    EXPECT_EQ(present, LSX_FINGER_ABSENT);
    hid->PutFinger();
    EXPECT_EQ(LSX_FingerPresent(rh, 5000, nullptr, &present), LSX_OK);
    EXPECT_EQ(present, LSX_FINGER_PRESENT);
    // The storage form is judged from the image: a bare glass, then ridges.
    storage->SetFrame(std::vector<std::uint8_t>(92160, 250));
    EXPECT_EQ(LSX_FingerPresent(rs, 5000, nullptr, &present), LSX_OK);
    EXPECT_EQ(present, LSX_FINGER_ABSENT);
    storage->SetFrame(sim::PatternFrame(92160, 5));
    EXPECT_EQ(LSX_FingerPresent(rs, 5000, nullptr, &present), LSX_OK);
    EXPECT_EQ(present, LSX_FINGER_PRESENT);
}

TEST_F(CaptureTest, ADeviceThatKeepsFailingIsGivenUpAfterFiveSeconds) {
    auto device = PlugStorage("1000001", "disk-a");
    LSX_Reader reader = Open("1000001ABCD/0001");
    device->FailCode(0x04);  // every frame chunk
    const std::uint32_t start = sim.Now();
    std::vector<std::uint8_t> image(LSX_IMAGE_BYTES);
    EXPECT_EQ(LSX_Capture(reader, image.data(), LSX_WAIT_LONGEST, nullptr, nullptr), LSX_ERR_DEVICE);
    EXPECT_GE(sim.Now() - start, 5000u);
    EXPECT_LT(sim.Now() - start, 5500u);
    device->FailCode(0x04, false);
    EXPECT_EQ(LSX_Capture(reader, image.data(), 5000, nullptr, nullptr), LSX_OK);
}

TEST_F(CaptureTest, ABusyReaderTakesTurnsAndAnswersBusyWhenTheTurnNeverCame) {
    auto device = PlugStorage("1000001", "disk-a");
    LSX_Reader reader = Open("1000001ABCD/0001");
    device->HoldCommands();
    std::vector<std::uint8_t> image(LSX_IMAGE_BYTES);
    std::atomic<int> first{1};
    std::thread capture([&] { first = LSX_Capture(reader, image.data(), 60000, nullptr, nullptr); });
    device->WaitForHeldCommand();
    std::vector<std::uint8_t> second(LSX_IMAGE_BYTES);
    EXPECT_EQ(LSX_Capture(reader, second.data(), 200, nullptr, nullptr), LSX_ERR_BUSY);
    std::atomic<int> beep{1};
    std::thread waiting([&] { beep = LSX_Beep(reader, 0, 60000, nullptr); });
    device->ReleaseCommands();
    capture.join();
    waiting.join();
    EXPECT_EQ(first.load(), LSX_OK);
    EXPECT_EQ(beep.load(), LSX_OK);
}

}  // namespace
}  // namespace livescan
