// The backend on the system's own device lists, file opens and code page
// conversion. Wine lists HID devices of its own (no capture device), which is
// enough to walk the whole interface-list road.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32/win32_api.h"
#include "platform/win32/win32_platform.h"
#include "platform/win32/win32_text.h"

namespace livescan {
namespace {

// More than any test machine lists; a list that never ends is a fault.
constexpr std::uint32_t kIndexLimit = 256;

struct Listed {
    std::vector<InterfaceEntry> found;
    bool ended = false;
};

Listed ListAll(InterfaceClass cls) {
    Listed listed;
    Platform& os = Os();
    void* list = os.OpenInterfaceList(cls);
    EXPECT_NE(list, nullptr);
    if (list == nullptr) return listed;
    for (std::uint32_t index = 0; index < kIndexLimit; ++index) {
        InterfaceEntry entry;
        const ListStep step = os.ListInterface(list, index, entry);
        if (step == ListStep::End || step == ListStep::ClassDone) {
            listed.ended = step == ListStep::End;
            break;
        }
        if (step == ListStep::Found) listed.found.push_back(entry);
    }
    os.CloseInterfaceList(list);
    return listed;
}

TEST(DeviceLists, EveryClassListOpensAndEnds) {
    for (const InterfaceClass cls : {InterfaceClass::Disk, InterfaceClass::CdRom, InterfaceClass::Hid}) {
        SCOPED_TRACE(static_cast<int>(cls));
        const Listed listed = ListAll(cls);
        EXPECT_TRUE(listed.ended);
        for (const InterfaceEntry& entry : listed.found) {
            EXPECT_EQ(entry.node.rfind("\\\\?\\", 0), 0u) << entry.node;
            EXPECT_EQ(entry.kind, cls);
        }
    }
}

// Whatever HID devices the system lists must open and answer through the
// HID class services, as a capture device in its HID form would.
TEST(DeviceLists, ListedHidDevicesOpenAndAnswer) {
    const Listed listed = ListAll(InterfaceClass::Hid);
    ASSERT_FALSE(listed.found.empty()) << "no HID interface listed";
    int answered = 0;
    for (const InterfaceEntry& entry : listed.found) {
        OsHandle handle = kInvalidHandle;
        if (Os().OpenDevice(entry.node.c_str(), handle) != OpenStatus::Ok) continue;
        std::uint16_t vendor = 0, product = 0, input = 0, output = 0;
        if (Os().HidAttributes(handle, vendor, product)) {
            EXPECT_NE(vendor, 0) << entry.node;
            // What the list said of the device before it was opened is what
            // it says of itself.
            EXPECT_EQ(entry.usb.vendor.value_or(vendor), vendor) << entry.node;
            EXPECT_EQ(entry.usb.product.value_or(product), product) << entry.node;
            Os().HidSetInputBuffers(handle, 128);
            EXPECT_TRUE(Os().HidReportLengths(handle, input, output)) << entry.node;
            ++answered;
        }
        EXPECT_TRUE(Os().CloseHandle(handle));
    }
    EXPECT_GT(answered, 0);
}

TEST(OpenDevice, MapsRefusalAndAbsence) {
    char windows[MAX_PATH];
    ASSERT_NE(GetWindowsDirectoryA(windows, sizeof(windows)), 0u);
    OsHandle handle = 1234;
    // A directory cannot be opened as a file: the system answers access denied.
    EXPECT_EQ(Os().OpenDevice(windows, handle), OpenStatus::AccessDenied);
    EXPECT_EQ(handle, kInvalidHandle);
    handle = 1234;
    EXPECT_EQ(Os().OpenDevice("\\\\?\\livescan-no-such-device", handle), OpenStatus::Failed);
    EXPECT_EQ(handle, kInvalidHandle);
    EXPECT_EQ(Os().OpenDevice(nullptr, handle), OpenStatus::Failed);
}

TEST(OpenDevice, ReadsAndWritesAnOpenedFile) {
    char directory[MAX_PATH];
    char path[MAX_PATH];
    ASSERT_NE(GetTempPathA(sizeof(directory), directory), 0u);
    ASSERT_NE(GetTempFileNameA(directory, "lsd", 0, path), 0u);
    OsHandle handle = kInvalidHandle;
    ASSERT_EQ(Os().OpenDevice(path, handle), OpenStatus::Ok);
    // Opened for overlapped transfers, whose offset is their own: both at 0.
    std::uint32_t done = 0;
    EXPECT_EQ(Os().Write(handle, "abcdef", 6, 1000, kInvalidHandle, done), IoStatus::Done);
    EXPECT_EQ(done, 6u);
    char back[16] = {};
    EXPECT_EQ(Os().Read(handle, back, sizeof(back), 1000, kInvalidHandle, done), IoStatus::Done);
    EXPECT_EQ(std::string(back, done), "abcdef");
    EXPECT_TRUE(Os().CloseHandle(handle));
    DeleteFileA(path);
}

// Code page 936 whatever the system's ANSI code page (1252 under Wine here).
TEST(Gbk936ToUtf16, ConvertsSizesAndRefuses) {
    const char text[] =
        "\xD6\xB8\xCE\xC6"
        "A";  // "指纹A"
    EXPECT_EQ(win32::Gbk936ToUtf16(text, nullptr, 0), 4);
    std::uint16_t out[8] = {};
    ASSERT_EQ(win32::Gbk936ToUtf16(text, out, 8), 4);
    EXPECT_EQ((std::vector<std::uint16_t>(out, out + 4)), (std::vector<std::uint16_t>{0x6307, 0x7EB9, 'A', 0}));
    EXPECT_EQ(win32::Gbk936ToUtf16(text, out, 3), 0) << "does not fit";
    EXPECT_EQ(Os().Gbk936ToUtf16(text, out, 8), 4);
    EXPECT_EQ(win32::Gbk936ToUtf16(nullptr, out, 8), 0);
}

}  // namespace
}  // namespace livescan
