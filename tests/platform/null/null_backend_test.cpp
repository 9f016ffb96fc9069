// The core on the null backend, a system with no devices: every export
// answers as it does with nothing plugged in, and nothing waits for a
// device.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "livescan.h"
#include "platform/null/null_platform.h"

namespace {

TEST(NullBackend, IsThePlatformOfThisProgram) {
    EXPECT_NE(dynamic_cast<livescan::null_backend::NullPlatform*>(&livescan::Os()), nullptr);
    livescan::InterfaceEntry entry;
    for (const livescan::InterfaceClass cls :
         {livescan::InterfaceClass::Disk, livescan::InterfaceClass::CdRom, livescan::InterfaceClass::Hid}) {
        void* list = livescan::Os().OpenInterfaceList(cls);
        ASSERT_NE(list, nullptr) << "a list, empty";
        EXPECT_EQ(livescan::Os().ListInterface(list, 0, entry), livescan::ListStep::End);
        livescan::Os().CloseInterfaceList(list);
    }
}

TEST(NullBackend, TheExportsAnswerAsWithNoDevice) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(LIVESCAN_Init(), -4);
    std::vector<unsigned char> bmp(LIVESCAN_BMP_BYTES, 0x11);
    EXPECT_EQ(LIVESCAN_GetFPBmpData(0, bmp.data()), -4);
    EXPECT_EQ(bmp, std::vector<unsigned char>(LIVESCAN_BMP_BYTES, 0x11));
    std::vector<unsigned char> raw(LIVESCAN_IMAGE_BYTES, 0);
    EXPECT_EQ(LIVESCAN_GetFPRawData(0, raw.data()), -4);
    EXPECT_EQ(LIVESCAN_SetBeep(0, 1), -4);
    int state = 7;
    EXPECT_EQ(LIVESCAN_CheckFinger(0, &state), -9);
    EXPECT_EQ(state, 7);
    unsigned char serial[LIVESCAN_SERIAL_BYTES];
    std::memset(serial, 0x5A, sizeof serial);
    EXPECT_EQ(LIVESCAN_GetDeviceSerialNumber(0, serial), 1);
    EXPECT_EQ(std::vector<unsigned char>(serial, serial + sizeof serial),
              std::vector<unsigned char>(LIVESCAN_SERIAL_BYTES, 0));
    EXPECT_EQ(LIVESCAN_SetBright(0, 300), 1);
    int brightness = 0;
    EXPECT_EQ(LIVESCAN_GetBright(0, &brightness), 1);
    EXPECT_EQ(brightness, 255);
    EXPECT_EQ(LIVESCAN_Close(), 1);
    EXPECT_EQ(LIVESCAN_GetVersion(), 4002);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << "nothing waited for a device";
}

TEST(NullBackend, ATextItCannotConvertStaysAsItWas) {
    // The error texts are GBK; a system without the conversion leaves them
    // in the caller's buffer as they were made.
    char text[LIVESCAN_ERROR_TEXT_BYTES];
    std::memset(text, 0, sizeof text);
    EXPECT_EQ(LIVESCAN_GetErrorInfo(1, text), 1);
    EXPECT_EQ(std::strncmp(text, "1: ", 3), 0);
    EXPECT_EQ(LIVESCAN_GetErrorInfo(-7, text), -6);
}

}  // namespace
