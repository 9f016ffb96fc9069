// Images from a simulated mass-storage device through the exported
// functions: chunked frame reads, row order, resampling, fitting, smoothing,
// keystone correction, the tone curve and both output forms.
#include <algorithm>
#include <cstring>
#include <vector>

#include "capture/capture_attempt.h"
#include "image/bmp.h"
#include "image/frame_ops.h"
#include "image/reference_stages.h"
#include "image/tone_curve.h"
#include "livescan.h"
#include "sim_fixture.h"

namespace livescan {
namespace {

using sim::MakeParams;
using sim::ParamsModel;
using sim::PatternFrame;
using sim::PlugStorageDevice;
using Bytes = std::vector<std::uint8_t>;

// The expected images from the reference stages.
Bytes Flipped(const Bytes& frame, int width, int height) {
    return reference::Flip(frame, width, height);
}

Bytes Fitted(const Bytes& frame, int width, int height) {
    return reference::CentreCrop(frame, width, height);
}

Bytes BmpOf(const Bytes& image) {
    Bytes bmp(LIVESCAN_BMP_BYTES);
    WriteFixedBmpHeader(bmp.data());
    const Bytes rows = reference::Flip(image, kOutputWidth, kOutputHeight);
    std::copy(rows.begin(), rows.end(), bmp.begin() + kBmpHeaderBytes);
    return bmp;
}

Bytes RawFormOf(Bytes image) {
    for (std::uint8_t& p : image) p = reference::RawTone(p);
    return image;
}

class CapturePipelineTest : public SimTest {
protected:
    std::shared_ptr<sim::SimStorageDevice> device;

    void Open(sim::StorageModel model) {
        device = PlugStorageDevice(std::move(model));
        ASSERT_EQ(LIVESCAN_Init(), 1);
    }
    Bytes Raw() {
        Bytes image(LIVESCAN_IMAGE_BYTES);
        EXPECT_EQ(LIVESCAN_GetFPRawData(0, image.data()), 1);
        return image;
    }
    Bytes Bmp() {
        Bytes bmp(LIVESCAN_BMP_BYTES);
        EXPECT_EQ(LIVESCAN_GetFPBmpData(0, bmp.data()), 1);
        return bmp;
    }
    std::vector<std::uint32_t> ChunkParameters() {
        std::vector<std::uint32_t> parameters;
        for (const auto& r : device->Requests())
            if (r.cdb[1] == 0x04) parameters.push_back(r.cdb[2] | r.cdb[3] << 8 | r.cdb[4] << 16 | r.cdb[5] << 24);
        return parameters;
    }
};

TEST_F(CapturePipelineTest, Fpc1011cFrameIsResampledAndCentredInBothRowOrders) {
    for (bool flip : {false, true}) {
        ResetProcessState();
        sim.Reset();
        Open(sim::Fpc1011cModel(flip));
        const Bytes frame = device->Model().frame[0];
        const Bytes upright = flip ? Flipped(frame, 152, 200) : frame;
        const Bytes scaled = reference::Resample(upright, 152, 200, 212, 276);
        const Bytes expected = Fitted(scaled, 212, 276);

        const Bytes bmp = Bmp();
        EXPECT_EQ(bmp, BmpOf(expected)) << "flip " << flip;
        EXPECT_EQ(Raw(), RawFormOf(expected)) << "flip " << flip;

        // Placed at column 22, row 42 of white; its first pixel is the
        // rounded mean of the frame's top-left 2 x 2 block.
        const int mean = (upright[0] + upright[1] + upright[152] + upright[153] + 2) >> 2;
        EXPECT_EQ(expected[42 * 256 + 22], mean);
        EXPECT_EQ(expected[41 * 256 + 22], 255);
        EXPECT_EQ(expected[42 * 256 + 21], 255);
        EXPECT_EQ(expected[317 * 256 + 233], scaled[275 * 212 + 211]);
        EXPECT_EQ(expected[318 * 256 + 233], 255);
        EXPECT_EQ(ChunkParameters(), (std::vector<std::uint32_t>{0, 0})) << "one chunk per frame";
    }
}

TEST_F(CapturePipelineTest, Sensor256x360IsCopiedAndSmoothedReadInTwoChunks) {
    const DeviceParams bank0 = MakeParams(kSensor256x360, 256, 360, 500, 500);
    DeviceParams bank1 = bank0;
    bank1.reserved26 = 1;  // differs from bank 0: frames are read from bank 1
    Open(ParamsModel(bank1, &bank0));
    const Bytes frame = PatternFrame(92160, 9);
    device->Model().frame[1] = frame;
    device->ClearRequests();
    const Bytes expected = reference::Smooth(frame, 256, 360);

    EXPECT_EQ(Raw(), RawFormOf(expected));
    EXPECT_EQ(ChunkParameters(), (std::vector<std::uint32_t>{0x0001, 0x0101}));
    const auto requests = device->Requests();
    EXPECT_EQ(requests[0].length, 65536u);
    EXPECT_EQ(requests[1].length, 26624u);
    EXPECT_EQ(Bmp(), BmpOf(expected));
}

TEST_F(CapturePipelineTest, LargerFramesAreCroppedAndOtherResolutionsResampled) {
    struct Case {
        DeviceParams params;
        int sw, sh;
    };
    const Case cases[] = {
        {MakeParams(kSensor256x360, 400, 302, 500, 500), 400, 302},  // not the keystone sensor
        {MakeParams(7, 300, 400, 450, 450, true), 336, 444},
        {MakeParams(7, 100, 80, 250, 250), 200, 160},
    };
    for (const Case& c : cases) {
        ResetProcessState();
        sim.Reset();
        Open(ParamsModel(c.params));
        const Bytes frame = device->Model().frame[1];
        const Bytes upright = c.params.flipRows ? Flipped(frame, c.params.width, c.params.height) : frame;
        const Bytes source = c.sw == c.params.width
                                 ? upright
                                 : reference::Resample(upright, c.params.width, c.params.height, c.sw, c.sh);
        EXPECT_EQ(Raw(), RawFormOf(Fitted(source, c.sw, c.sh))) << c.params.width << "x" << c.params.height;
    }
    // The 400 x 302 frame of a sensor that is not the keystone one: columns
    // 72 to 327 fill the width, rows 0 to 28 and 331 to 359 are white.
    const Bytes frame = PatternFrame(400 * 302);
    const Bytes fitted = Fitted(frame, 400, 302);
    EXPECT_EQ(fitted[28 * 256 + 100], 255);
    EXPECT_EQ(fitted[331 * 256 + 100], 255);
    EXPECT_EQ(fitted[29 * 256 + 0], frame[72]);
    EXPECT_EQ(fitted[330 * 256 + 255], frame[301 * 400 + 327]);
}

TEST_F(CapturePipelineTest, KeystoneSensorIsCorrectedWithoutSmoothing) {
    for (bool flip : {false, true}) {
        ResetProcessState();
        sim.Reset();
        Open(ParamsModel(MakeParams(kSensorKeystone, 400, 302, 500, 500, flip)));
        EXPECT_EQ(context().workWidth, 300);
        EXPECT_EQ(context().workHeight, 800);
        const Bytes frame = device->Model().frame[1];
        const Bytes upright = flip ? Flipped(frame, 400, 302) : frame;
        const Bytes expected = reference::Keystone(upright);
        EXPECT_EQ(Bmp(), BmpOf(expected)) << "flip " << flip;
        EXPECT_EQ(ChunkParameters(), (std::vector<std::uint32_t>{0, 0x100})) << "65536 + 55264 bytes";
    }
    device->SetFrame(Bytes(400 * 302, 77));
    EXPECT_EQ(Raw(), RawFormOf(Bytes(kOutputBytes, 77)));
}

TEST_F(CapturePipelineTest, ToneCurveAppliesOnlyAwayFromNeutral) {
    Open(ParamsModel(MakeParams(kSensor256x360, 256, 360, 500, 500)));
    const Bytes neutral = Bmp();
    LIVESCAN_SetBright(0, 129);
    Bytes expected = neutral;
    std::uint8_t curve[256];
    BuildToneCurve(129, 128, curve);
    for (std::size_t n = kBmpHeaderBytes; n < expected.size(); ++n) expected[n] = curve[expected[n]];
    EXPECT_EQ(Bmp(), expected);
    LIVESCAN_SetBright(0, 128);
    EXPECT_EQ(Bmp(), neutral);
}

TEST_F(CapturePipelineTest, AFailedSecondChunkLeavesTheCallersBufferAlone) {
    Open(ParamsModel(MakeParams(kSensor256x360, 256, 360, 500, 500)));
    device->SetFrame(Bytes(92160, 33));
    device->FailCommand(2);
    Bytes out(LIVESCAN_BMP_BYTES, 0xEE);
    EXPECT_EQ(CaptureAttempt(context(), out.data(), true), AttemptResult::LinkLost);
    EXPECT_EQ(out, Bytes(LIVESCAN_BMP_BYTES, 0xEE));
    EXPECT_EQ(context().rawFrame[0], 33);
    EXPECT_EQ(context().rawFrame[65535], 33);
    EXPECT_EQ(context().busy.Owner(), kNoThread);
}

}  // namespace
}  // namespace livescan
