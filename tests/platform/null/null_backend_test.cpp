// The core on the null backend, a system with no devices: every export
// answers as it does with nothing plugged in, and nothing waits for a
// device.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <cstring>
#include <vector>

#include "device/device_watcher.h"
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

// The seam's default watch: the empty present set, then nothing; a stop is
// not to be had here, so waits end by their time. The watcher's thread runs
// and stops on it all the same.
TEST(NullBackend, TheDefaultWatchListsNothingAndTheWatcherStopsInBound) {
    livescan::Platform& os = livescan::Os();
    void* watch = os.OpenDeviceWatch();
    ASSERT_NE(watch, nullptr);
    livescan::DeviceEvent event;
    ASSERT_EQ(os.NextDeviceEvent(watch, 0, livescan::kInvalidHandle, event), livescan::IoStatus::Done);
    EXPECT_EQ(event.change, livescan::DeviceChange::Listed);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(os.NextDeviceEvent(watch, 30, livescan::kInvalidHandle, event), livescan::IoStatus::TimedOut);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
    os.CloseDeviceWatch(watch);

    livescan::DeviceWatcher watcher;
    std::atomic<int> listed{0};
    ASSERT_TRUE(watcher.Start([&](const livescan::DeviceEvent& e) {
        if (e.change == livescan::DeviceChange::Listed) listed.fetch_add(1);
    }));
    while (listed.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto stopping = std::chrono::steady_clock::now();
    EXPECT_TRUE(watcher.Stop(1000));
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::milliseconds(1000));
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
