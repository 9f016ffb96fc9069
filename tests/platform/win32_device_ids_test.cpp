// What the Windows backend reads from Windows' names of devices: the USB
// identity of a storage interface's parent instance identifier, and of a
// HID interface path.
#include <gtest/gtest.h>

#include "device/maker_marks.h"
#include "platform/win32/win32_device_ids.h"

namespace livescan::win32 {
namespace {

struct IdCase {
    const char* name;
    std::optional<std::uint16_t> vendor;
    std::optional<std::uint16_t> product;
    const char* serial;
};

void Expect(const UsbIdentity& usb, const IdCase& c) {
    EXPECT_EQ(usb.vendor, c.vendor) << c.name;
    EXPECT_EQ(usb.product, c.product) << c.name;
    EXPECT_EQ(usb.serial, c.serial) << c.name;
}

TEST(Win32DeviceIds, AParentInstanceIdentifierNamesTheUsbDevice) {
    const IdCase cases[] = {
        {"USB\\VID_5A3C&PID_0101\\0001", 0x5A3C, 0x0101, "0001"},
        {"usb\\vid_5a3c&pid_0101\\0001", 0x5A3C, 0x0101, "0001"},
        {"USB\\VID_5a3C&PID_01aB\\SN-7", 0x5A3C, 0x01AB, "SN-7"},
        // The instance part the system made up for a device without a serial.
        {"USB\\VID_0781&PID_5567\\6&1A2B3C4D&0&2", 0x0781, 0x5567, ""},
        {"USB\\VID_5A3C&", 0x5A3C, std::nullopt, ""},
        {"USB\\VID_5A3C&MI_00", 0x5A3C, std::nullopt, ""},
        {"USB\\VID_5A3C", std::nullopt, std::nullopt, ""},
        {"USB\\VID_5A3", std::nullopt, std::nullopt, ""},
        {"USB\\VID_5A3G&PID_0101\\1", std::nullopt, std::nullopt, ""},
        {"USB\\VID_1234&PID_0101\\0001", 0x1234, 0x0101, "0001"},
        {"USB\\VID_1234&PID_01\\0001", 0x1234, std::nullopt, ""},
        {"PCI\\VEN_8086&DEV_2922", std::nullopt, std::nullopt, ""},
        {"USBSTOR\\DISK&VEN_BRENNOVA&PROD_QMR528P&REV_1.00\\7&SIM&0", std::nullopt, std::nullopt, ""},
        {"", std::nullopt, std::nullopt, ""},
    };
    for (const IdCase& c : cases) Expect(UsbIdentityOfInstance(c.name), c);
}

TEST(Win32DeviceIds, TheMakersDeviceIsExactlyTheParentThatBeginsWithItsPrefix) {
    // What the library recognises by its USB vendor: an identifier whose
    // first 13 characters are "USB\VID_5A3C&", in any case, and no other.
    for (const char* id :
         {"USB\\VID_5A3C&PID_0101\\0001", "usb\\vid_5a3c&pid_0101\\0001", "USB\\VID_5A3C&", "Usb\\Vid_5a3C&anything"}) {
        EXPECT_TRUE(UsbVendorIsMakers(UsbIdentityOfInstance(id))) << id;
    }
    for (const char* id : {"USB\\VID_5A3C", "USB\\VID_1234&PID_0101\\0001", "USB\\VID_5A3C_PID", "USB/VID_5A3C&",
                           " USB\\VID_5A3C&", "HID\\VID_5A3C&PID_1302\\1", ""}) {
        EXPECT_FALSE(UsbVendorIsMakers(UsbIdentityOfInstance(id))) << id;
    }
}

TEST(Win32DeviceIds, AHidInterfacePathNamesItsDevice) {
    const IdCase cases[] = {
        {"\\\\?\\hid#vid_5a3c&pid_1302#7&sim&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}", 0x5A3C, 0x1302, ""},
        {"\\\\?\\HID#VID_046D&PID_C077&MI_01#8&1&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}", 0x046D, 0xC077, ""},
        {"\\\\?\\hid#vid_5a3c#7&sim", std::nullopt, std::nullopt, ""},
        {"\\\\?\\usbstor#disk&ven_qira#0001#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}", std::nullopt, std::nullopt, ""},
        {"", std::nullopt, std::nullopt, ""},
    };
    for (const IdCase& c : cases) Expect(UsbIdentityOfHidPath(c.name), c);
}

}  // namespace
}  // namespace livescan::win32
