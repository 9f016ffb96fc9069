// The simulated devices' frames of a synthetic finger, through the library:
// every frame a sensor delivers is the next impression, on either transport
// and across retries, reproducible from the seed and the frame's number; a
// pinned impression repeats; a fixed frame still replaces the finger.
#include <gtest/gtest.h>

#include <vector>

#include "capture/process_session.h"
#include "livescan.h"
#include "platform/sim/sim_platform.h"
#include "sim/synthetic_finger.h"

namespace livescan::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

const DeviceParams kNative = MakeParams(kSensor256x360, 256, 360, 500, 500);

class FingerFramesTest : public ::testing::Test {
protected:
    void SetUp() override { Clean(); }
    void TearDown() override { Clean(); }
    static void Clean() {
        ResetProcessState();
        SimPlatform::Instance().Reset();
    }

    // Opens the device, captures `count` raw images and closes it.
    static std::vector<Bytes> Captures(int count) {
        std::vector<Bytes> images;
        EXPECT_EQ(LIVESCAN_Init(), 1);
        for (int i = 0; i < count; ++i) {
            Bytes image(LIVESCAN_IMAGE_BYTES);
            EXPECT_EQ(LIVESCAN_GetFPRawData(0, image.data()), 1);
            images.push_back(image);
        }
        LIVESCAN_Close();
        return images;
    }
};

FingerSettings Finger(std::uint32_t seed, std::uint32_t first = 1, bool same = false) {
    FingerSettings settings;
    settings.seed = seed;
    settings.firstImpression = first;
    settings.sameImpression = same;
    return settings;
}

TEST_F(FingerFramesTest, EveryFrameIsTheNextImpressionOnEitherTransport) {
    std::vector<std::vector<Bytes>> byTransport;
    for (const bool hid : {false, true}) {
        Clean();
        int served = 0;
        if (hid) {
            auto device = PlugHidDevice(HidFingerModel(kNative, Finger(3)));
            device->PutFinger();
            byTransport.push_back(Captures(3));
            served = device->FramesServed();
        } else {
            auto device = PlugStorageDevice(ParamsFingerModel(kNative, Finger(3)));
            byTransport.push_back(Captures(3));
            served = device->FramesServed();
        }
        const std::vector<Bytes>& images = byTransport.back();
        EXPECT_EQ(served, 3);
        EXPECT_NE(images[0], images[1]) << (hid ? "hid" : "storage");
        EXPECT_NE(images[1], images[2]) << (hid ? "hid" : "storage");
        EXPECT_NE(images[0], images[2]) << (hid ? "hid" : "storage");

        // Starting at impression 2, every frame the same: the second image
        // of the run above, again and again.
        Clean();
        if (hid)
            PlugHidDevice(HidFingerModel(kNative, Finger(3, 2, true)))->PutFinger();
        else
            PlugStorageDevice(ParamsFingerModel(kNative, Finger(3, 2, true)));
        const std::vector<Bytes> pinned = Captures(2);
        EXPECT_EQ(pinned[0], images[1]) << (hid ? "hid" : "storage");
        EXPECT_EQ(pinned[1], images[1]) << (hid ? "hid" : "storage");
    }
    // The transport carries the frame; it does not change it.
    EXPECT_EQ(byTransport[0], byTransport[1]);
}

TEST_F(FingerFramesTest, ARetriedCaptureShowsTheImpressionOfTheFrameItGot) {
    // The frame's second chunk fails: the first frame was delivered, so the
    // retry's frame is the second.
    auto device = PlugStorageDevice(ParamsFingerModel(kNative, Finger(5)));
    ASSERT_EQ(LIVESCAN_Init(), 1);
    device->FailCommand(2);
    Bytes retried(LIVESCAN_IMAGE_BYTES);
    EXPECT_EQ(LIVESCAN_GetFPRawData(0, retried.data()), 1);
    LIVESCAN_Close();
    EXPECT_EQ(device->FramesServed(), 2);

    Clean();
    PlugStorageDevice(ParamsFingerModel(kNative, Finger(5, 2, true)));
    EXPECT_EQ(Captures(1)[0], retried);
}

TEST_F(FingerFramesTest, AFixedFrameReplacesTheFinger) {
    auto device = PlugStorageDevice(ParamsFingerModel(kNative, Finger(5)));
    device->SetFrame(PatternFrame(kNative.imageSize, 9));
    const std::vector<Bytes> fixed = Captures(2);
    EXPECT_EQ(fixed[0], fixed[1]);

    Clean();
    PlugStorageDevice(ParamsModel(kNative))->SetFrame(PatternFrame(kNative.imageSize, 9));
    EXPECT_EQ(Captures(1)[0], fixed[0]);
}

}  // namespace
}  // namespace livescan::sim
