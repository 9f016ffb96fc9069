// The simulation's several devices, their timetable and a press that lands
// and settles, as the extended interface meets them.
#include <atomic>
#include <cstdlib>
#include <thread>
#include <string>
#include <vector>

#include "readers/finger_presence.h"
#include "readers_fixture.h"
#include "sim/press_timeline.h"
#include "sim/simulation.h"
#include "sim/simulation_options.h"

namespace livescan {
namespace {

class SimulatedReadersTest : public ReadersTest {
protected:
    void TearDown() override {
        sim::Simulation::Instance().Unhook();
        ReadersTest::TearDown();
    }
    static std::string PlugWords(const std::string& text) {
        std::vector<std::string> words;
        std::string error;
        EXPECT_TRUE(sim::SplitWords(text, words, error));
        std::vector<sim::SimulationOptions> devices;
        error = sim::ParseSimulationDevices(words, devices);
        if (!error.empty()) return error;
        const sim::SetupResult setup = sim::Simulation::Instance().PlugAll(devices, [](const std::string&) {});
        return setup.status == sim::SetupStatus::Ok ? std::string() : setup.message;
    }
    static std::vector<std::string> Ids() {
        std::vector<LSX_ReaderInfo> infos(8);
        int count = 0;
        EXPECT_EQ(LSX_ListReaders(infos.data(), 8, &count, 5000, nullptr), LSX_OK);
        std::vector<std::string> ids;
        for (int i = 0; i < count && i < 8; ++i) ids.emplace_back(infos[static_cast<std::size_t>(i)].id);
        return ids;
    }
};

TEST_F(SimulatedReadersTest, SeveralDevicesByTheirWordsEachWithItsSeedFormAndSensor) {
    ASSERT_EQ(PlugWords("--seed 7 --device --seed 10007 --transport hid --device --seed 3 --sensor 400x302 "
                        "--transport proxy"),
              "");
    const std::vector<std::string> ids = Ids();
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(ids[0], "SIM0007DEMO/0007");
    EXPECT_EQ(ids[1], "SIM0003DEMO/0003") << "disks come before HID";
    EXPECT_EQ(ids[2], "SIM0007DEMO/10007") << "the whole seed tells the two apart";
    LSX_Reader proxied = Open(ids[1]);
    LSX_ReaderInfo info{};
    ASSERT_EQ(LSX_GetReaderInfo(proxied, &info), LSX_OK);
    EXPECT_EQ(info.viaProxy, 1);
    EXPECT_EQ(info.sensorWidth, 400);
    LSX_Reader a = Open(ids[0]), b = Open(ids[2]);
    EXPECT_NE(Capture(a), Capture(b)) << "fingers of their own";
    EXPECT_EQ(LIVESCAN_Init(), -4) << "every device is held here";
}

TEST_F(SimulatedReadersTest, WordsForSeveralDevicesAreCheckedDeviceByDevice) {
    EXPECT_EQ(PlugWords("--seed 2 --device --seed 2"),
              "device 2: seed 2 is device 1's already: each device needs a seed of its own");
    EXPECT_EQ(PlugWords("--seed 2 --device --sensor nothing"),
              "device 2: --sensor: 'nothing' is not fpc1011c, fpc1011c-flipped, 256x360, 400x302, 400x302-flipped or "
              "WxH@DPI[,kind=K][,flipped]");
    EXPECT_EQ(PlugWords("--timetable 100,50"),
              "--timetable: '100,50' is not times in milliseconds, rising, separated by commas (0 to 3600000)");
    EXPECT_EQ(PlugWords("--settle 100"), "--settle and --lift-at need --press-at");
    EXPECT_EQ(PlugWords("--press-at 500 --lift-at 400"), "--lift-at must come after --press-at");
}

TEST_F(SimulatedReadersTest, ATimetablePlugsAndUnplugsADeviceByTurns) {
    ASSERT_EQ(PlugWords("--seed 1 --device --seed 2 --timetable 0,300,600"), "");
    EXPECT_EQ(Ids(), std::vector<std::string>{"SIM0001DEMO/0001"}) << "out from the start";
    sim.Advance(300);
    sim::Simulation::Instance().TimeHasCome();
    EXPECT_EQ(Ids().size(), 2u);
    LSX_Reader second = Open("SIM0002DEMO/0002");
    Capture(second);
    sim.Advance(300);
    sim::Simulation::Instance().TimeHasCome();
    std::vector<std::uint8_t> image(LSX_IMAGE_BYTES);
    EXPECT_EQ(LSX_Capture(second, image.data(), 5000, nullptr, nullptr), LSX_ERR_REMOVED);
}

// Frames of `reader` taken at set times since the devices were plugged in
// (the virtual clock moves only when told).
class Timed {
public:
    Timed(sim::SimPlatform& platform, LSX_Reader reader) : sim_(platform), reader_(reader), start_(platform.Now()) {}
    std::vector<std::uint8_t> At(std::uint32_t ms) {
        sim_.Advance(start_ + ms - sim_.Now());
        std::vector<std::uint8_t> image(LSX_IMAGE_BYTES);
        EXPECT_EQ(LSX_Capture(reader_, image.data(), 5000, nullptr, nullptr), LSX_OK) << ms;
        return image;
    }
    int FingerAt(std::uint32_t ms) {
        sim_.Advance(start_ + ms - sim_.Now());
        sim::Simulation::Instance().TimeHasCome();
        int present = -9;
        EXPECT_EQ(LSX_FingerPresent(reader_, 5000, nullptr, &present), LSX_OK) << ms;
        return present;
    }

private:
    sim::SimPlatform& sim_;
    LSX_Reader reader_;
    std::uint32_t start_;
};

double MeanDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
    return sum / static_cast<double>(a.size());
}

TEST_F(SimulatedReadersTest, APressLandsAndSettlesWhilePlacementHolds) {
    ASSERT_EQ(PlugWords("--seed 5 --press-at 1000 --settle 600 --lift-at 3000"), "");
    LSX_Reader reader = Open("SIM0005DEMO/0005");
    Timed timed(sim, reader);
    const auto bare = timed.At(500);
    EXPECT_FALSE(readers::JudgeFingerPresence(bare.data()).present);
    std::vector<int> foreground;
    std::vector<std::vector<std::uint8_t>> frames;
    for (std::uint32_t ms : {1020u, 1200u, 1400u, 1700u, 2500u}) {
        frames.push_back(timed.At(ms));
        foreground.push_back(readers::JudgeFingerPresence(frames.back().data()).foreground);
    }
    EXPECT_LT(foreground[0], foreground[2]) << "contact grows as the press settles";
    EXPECT_LT(foreground[1], foreground[3]);
    EXPECT_TRUE(readers::JudgeFingerPresence(frames[3].data()).present);
    // Settled, the press holds its place: two frames differ by their noise.
    EXPECT_NE(frames[3], frames[4]);
    EXPECT_LT(MeanDifference(frames[3], frames[4]), 6.0);
    EXPECT_FALSE(readers::JudgeFingerPresence(timed.At(3100).data()).present) << "lifted";
}

TEST_F(SimulatedReadersTest, TheSamePressGivesTheSameFramesAtTheSameTimes) {
    std::vector<std::vector<std::uint8_t>> runs[2];
    for (auto& run : runs) {
        readers::CloseEveryHandle();
        sim.Reset();
        ASSERT_EQ(PlugWords("--seed 9 --press-at 100 --settle 400"), "");
        LSX_Reader reader = Open("SIM0009DEMO/0009");
        Timed timed(sim, reader);
        for (std::uint32_t ms : {50u, 150u, 300u, 800u}) run.push_back(timed.At(ms));
    }
    EXPECT_EQ(runs[0], runs[1]);
}

TEST_F(SimulatedReadersTest, AHidDeviceReportsThePressedFingerFromWhenItLands) {
    ASSERT_EQ(PlugWords("--seed 4 --transport hid --press-at 2000 --lift-at 4000"), "");
    LSX_Reader reader = Open("SIM0004DEMO/0004");
    Timed timed(sim, reader);
    EXPECT_EQ(timed.FingerAt(1000), LSX_FINGER_ABSENT);
    EXPECT_EQ(timed.FingerAt(2500), LSX_FINGER_PRESENT);
    EXPECT_EQ(timed.FingerAt(4500), LSX_FINGER_ABSENT);
}

TEST_F(SimulatedReadersTest, AutoCaptureWaitsForTheFingerAndTakesTheBestOnceTheScoreHolds) {
    ASSERT_EQ(PlugWords("--seed 5 --press-at 300 --settle 400"), "");
    LSX_Reader reader = Open("SIM0005DEMO/0005");
    std::vector<std::uint8_t> image(LSX_IMAGE_BYTES, 1);
    LSX_FrameInfo frame{};
    const std::uint32_t start = sim.Now();
    ASSERT_EQ(LSX_AutoCapture(reader, 60, 3, 10000, nullptr, image.data(), &frame), LSX_OK);
    EXPECT_EQ(frame.reason, LSX_REASON_QUALITY);
    EXPECT_GE(frame.quality, 60);
    EXPECT_EQ(frame.consecutive, 3);
    EXPECT_GT(frame.judged, 3) << "the bare sensor's frames came first";
    EXPECT_GE(sim.Now() - start, 300u) << "not before the finger landed";
    EXPECT_EQ(frame.finger, LSX_FINGER_PRESENT);
    EXPECT_NE(image, std::vector<std::uint8_t>(LSX_IMAGE_BYTES, 1));
}

int LSX_API CountFrames(void* context, const LSX_FrameInfo*, const unsigned char*) {
    ++*static_cast<std::atomic<int>*>(context);
    return LSX_CONTINUE;
}

TEST_F(SimulatedReadersTest, AutoCaptureDuringAStreamJudgesTheStreamsFrames) {
    ASSERT_EQ(PlugWords("--seed 5 --press-at 50 --settle 100"), "");
    LSX_Reader reader = Open("SIM0005DEMO/0005");
    std::atomic<int> delivered{0};
    ASSERT_EQ(LSX_StartPreview(reader, &CountFrames, &delivered), LSX_OK);
    std::vector<std::uint8_t> image(LSX_IMAGE_BYTES);
    LSX_FrameInfo frame{};
    ASSERT_EQ(LSX_AutoCapture(reader, 60, 2, 60000, nullptr, image.data(), &frame), LSX_OK);
    EXPECT_EQ(frame.reason, LSX_REASON_QUALITY);
    EXPECT_EQ(frame.fromStream, 1);
    EXPECT_EQ(LSX_StopPreview(reader, 5000), LSX_OK);
    EXPECT_GT(delivered.load(), 0) << "the host's preview went on meanwhile";
}

TEST_F(SimulatedReadersTest, AutoCaptureGivesTheBestFrameAtTheDeadlineOrNoneWithoutAFinger) {
    ASSERT_EQ(PlugWords("--seed 6 --press-at 20 --settle 60 --device --seed 16 --press-at 900000"), "");
    LSX_Reader pressed = Open("SIM0006DEMO/0006"), bare = Open("SIM0016DEMO/0016");
    std::vector<std::uint8_t> image(LSX_IMAGE_BYTES, 1);
    LSX_FrameInfo frame{};
    ASSERT_EQ(LSX_AutoCapture(pressed, 100, 3, 200, nullptr, image.data(), &frame), LSX_OK);
    EXPECT_EQ(frame.reason, LSX_REASON_DEADLINE);
    EXPECT_GT(frame.quality, 0);
    EXPECT_EQ(frame.finger, LSX_FINGER_PRESENT);
    std::vector<std::uint8_t> untouched(LSX_IMAGE_BYTES, 1);
    EXPECT_EQ(LSX_AutoCapture(bare, 10, 1, 300, nullptr, untouched.data(), &frame), LSX_ERR_TIMEOUT);
    EXPECT_EQ(untouched, std::vector<std::uint8_t>(LSX_IMAGE_BYTES, 1));
}

TEST_F(SimulatedReadersTest, AutoCaptureOnHidAsksTheDeviceBeforeItReadsAFrame) {
    ASSERT_EQ(PlugWords("--seed 8 --transport hid --press-at 2000 --settle 300"), "");
    LSX_Reader reader = Open("SIM0008DEMO/0008");
    std::vector<std::uint8_t> image(LSX_IMAGE_BYTES);
    LSX_FrameInfo frame{};
    const std::uint32_t start = sim.Now();
    ASSERT_EQ(LSX_AutoCapture(reader, 50, 2, 60000, nullptr, image.data(), &frame), LSX_OK);
    EXPECT_EQ(frame.reason, LSX_REASON_QUALITY);
    EXPECT_GE(sim.Now() - start, 2000u);
    EXPECT_EQ(frame.judged, 2) << "no frame is read before the device tells of a finger";
    EXPECT_EQ(frame.fromStream, 0);
}

TEST_F(SimulatedReadersTest, ACancelEndsAnAutoCaptureWaitingForAFinger) {
    ASSERT_EQ(PlugWords("--seed 9 --transport hid --press-at 900000"), "");
    LSX_Reader reader = Open("SIM0009DEMO/0009");
    LSX_Cancel cancel = nullptr;
    ASSERT_EQ(LSX_NewCancel(&cancel), LSX_OK);
    std::vector<std::uint8_t> image(LSX_IMAGE_BYTES);
    std::atomic<int> result{1};
    std::thread waiting(
        [&] { result = LSX_AutoCapture(reader, 50, 2, LSX_WAIT_LONGEST, cancel, image.data(), nullptr); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto raised = std::chrono::steady_clock::now();
    ASSERT_EQ(LSX_RaiseCancel(cancel), LSX_OK);
    waiting.join();
    EXPECT_EQ(result.load(), LSX_ERR_CANCELLED);
    EXPECT_LT(MsSince(raised), 1000.0) << "about 5 ms is usual; the bound is generous for loaded machines";
}

}  // namespace
}  // namespace livescan
