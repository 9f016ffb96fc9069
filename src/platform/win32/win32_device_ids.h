// What Windows' names of devices say of a USB device, in the seam's terms.
// Free of <windows.h>: the native tests check it too.
#pragma once

#include <string>

#include "platform/platform.h"

namespace livescan::win32 {

// A USB device's instance identifier, "USB\VID_5A3C&PID_0101\0001": the
// vendor after "USB\VID_" (4 hex digits followed by '&'), the product after
// "PID_" (4 hex digits ending the part), and the serial number, the last part,
// unless the system made that part up (it then holds '&'). Letter case does
// not count. Another device's identifier (a hub, "PCI\VEN_8086&...") says
// nothing.
UsbIdentity UsbIdentityOfInstance(const std::string& instanceId);

// The vendor and product in a HID interface path, whose second part is the
// HID device's instance identifier with '#' for '\'
// ("\\?\hid#vid_5a3c&pid_1302#7&1a2b&0&0000#{4d1e55b2-...}").
UsbIdentity UsbIdentityOfHidPath(const std::string& path);

}  // namespace livescan::win32
