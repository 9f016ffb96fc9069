// The fixed answers, setters and getters, and argument checks of the 24
// exported functions, without a device.
#include <array>
#include <climits>
#include <cstring>
#include <vector>

#include "livescan.h"
#include "sim_fixture.h"

namespace livescan {
namespace {

using ExportsTest = SimTest;

TEST_F(ExportsTest, FixedAnswersNeedNoDevice) {
    EXPECT_EQ(LIVESCAN_GetVersion(), 4002);
    EXPECT_EQ(LIVESCAN_GetChannelCount(), 1);
    EXPECT_EQ(LIVESCAN_IsSupportSetup(), 0);
    EXPECT_EQ(LIVESCAN_Setup(), -3);
    EXPECT_EQ(LIVESCAN_BeginCapture(7), 1);
    EXPECT_EQ(LIVESCAN_EndCapture(-3), 1);
}

TEST_F(ExportsTest, ImageSizeAndCaptureWindow) {
    int w = -1, h = -1, x = -1, y = -1;
    EXPECT_EQ(LIVESCAN_GetMaxImageSize(0, nullptr, &h), 1);
    EXPECT_EQ(h, 360);
    EXPECT_EQ(LIVESCAN_GetMaxImageSize(0, &w, nullptr), 1);
    EXPECT_EQ(w, 256);

    EXPECT_EQ(LIVESCAN_SetCaptWindow(0, 17, 23, 256, 360), 1);
    EXPECT_EQ(LIVESCAN_SetCaptWindow(0, 0, 0, 360, 256), -1);
    EXPECT_EQ(LIVESCAN_SetCaptWindow(0, 0, 0, 256, 359), -1);
    w = h = -1;
    EXPECT_EQ(LIVESCAN_GetCaptWindow(0, &x, &y, &w, &h), 1);
    const std::array<int, 4> window{x, y, w, h};
    EXPECT_EQ(window, (std::array<int, 4>{0, 0, 256, 360}));
    EXPECT_EQ(LIVESCAN_GetCaptWindow(0, nullptr, nullptr, nullptr, nullptr), 1);
}

TEST_F(ExportsTest, BrightnessAndContrastClampAndRebuildTheCurve) {
    struct Case {
        int set;
        int stored;
    };
    for (Case c : {Case{-5, 0}, Case{256, 255}, Case{255, 255}, Case{300, 255}, Case{INT_MIN, 0}, Case{77, 77}}) {
        int value = -1;
        EXPECT_EQ(LIVESCAN_SetBright(0, c.set), 1);
        EXPECT_EQ(LIVESCAN_GetBright(0, &value), 1);
        EXPECT_EQ(value, c.stored) << "brightness " << c.set;
        EXPECT_EQ(LIVESCAN_SetContrast(0, c.set), 1);
        EXPECT_EQ(LIVESCAN_GetContrast(0, &value), 1);
        EXPECT_EQ(value, c.stored) << "contrast " << c.set;
    }
    EXPECT_EQ(LIVESCAN_GetBright(0, nullptr), 1);
    EXPECT_EQ(LIVESCAN_GetContrast(0, nullptr), 1);

    LIVESCAN_SetBright(0, 0);
    LIVESCAN_SetContrast(0, 128);
    std::uint8_t expected[256];
    BuildToneCurve(0, 128, expected);
    EXPECT_EQ(std::memcmp(context().toneCurve, expected, 256), 0);
}

TEST_F(ExportsTest, SetBufferEmpty) {
    std::vector<unsigned char> buffer(16, 0xAA);
    EXPECT_EQ(LIVESCAN_SetBufferEmpty(buffer.data(), 0), 1);
    EXPECT_EQ(buffer[0], 0xAA);
    EXPECT_EQ(LIVESCAN_SetBufferEmpty(nullptr, 0), -1);
    EXPECT_EQ(LIVESCAN_SetBufferEmpty(buffer.data(), -1), -1);
    EXPECT_EQ(buffer[0], 0xAA);
    EXPECT_EQ(LIVESCAN_SetBufferEmpty(buffer.data(), 10), 1);
    EXPECT_EQ(buffer[9], 0);
    EXPECT_EQ(buffer[10], 0xAA);
}

TEST_F(ExportsTest, SerialNumberBeforeAnyDeviceIsZero) {
    std::vector<unsigned char> serial(80, 0xAA);
    EXPECT_EQ(LIVESCAN_GetDeviceSerialNumber(0, nullptr), -1);
    EXPECT_EQ(LIVESCAN_GetDeviceSerialNumber(0, serial.data()), 1);
    EXPECT_EQ(std::vector<unsigned char>(serial.begin(), serial.begin() + 64), std::vector<unsigned char>(64, 0));
    EXPECT_EQ(serial[64], 0xAA);
}

TEST_F(ExportsTest, DeviceFunctionsWithoutDevice) {
    EXPECT_EQ(LIVESCAN_Init(), -4);
    EXPECT_EQ(context().transport.load()->kind, TransportKind::Failed);

    EXPECT_EQ(LIVESCAN_SetBeep(0, 3), -1);
    EXPECT_EQ(LIVESCAN_SetBeep(0, -1), -1);
    EXPECT_EQ(LIVESCAN_SetBeep(0, 0), -4);

    std::vector<unsigned char> image(92160, 200);
    EXPECT_EQ(LIVESCAN_GetFPRawData(0, image.data()), -4);
    EXPECT_EQ(image[0], 145) << "the raw-data tone map runs whatever the capture gives";
    EXPECT_EQ(LIVESCAN_GetFPRawData(0, nullptr), -4);
    std::vector<unsigned char> bmp(93238, 7);
    EXPECT_EQ(LIVESCAN_GetFPBmpData(0, bmp.data()), -4);
    EXPECT_EQ(bmp[0], 7);

    int state = 42;
    EXPECT_EQ(LIVESCAN_CheckFinger(0, &state), -9);
    EXPECT_EQ(state, 42);
    EXPECT_EQ(context().stopRequested.load(), 0);
    EXPECT_EQ(sim.SleptMs(), 0u) << "no retry without a device";
}

TEST_F(ExportsTest, CheckFingerWithNullStateAnswersBadArgument) {
    EXPECT_EQ(LIVESCAN_CheckFinger(0, nullptr), -1);
}

TEST_F(ExportsTest, RawToBmpChecksPointers) {
    std::vector<unsigned char> image(92160, 1), bmp(93238, 0);
    int size = 0;
    EXPECT_EQ(LIVESCAN_RawToBmp(nullptr, bmp.data(), &size), -1);
    EXPECT_EQ(LIVESCAN_RawToBmp(image.data(), nullptr, &size), -1);
    EXPECT_EQ(LIVESCAN_RawToBmp(image.data(), bmp.data(), nullptr), -1);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(bmp[0], 0);
    EXPECT_EQ(LIVESCAN_RawToBmp(image.data(), bmp.data(), &size), 1);
    EXPECT_EQ(size, 93238);
}

}  // namespace
}  // namespace livescan
