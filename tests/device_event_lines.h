// A device watch's event as a line of text, for tests to compare: what
// changed, the class and the node; with `usb`, the USB identity as
// vendor:product and serial, and "(no node)" for an interface without one.
#pragma once

#include <cstdio>
#include <string>

#include "platform/platform.h"

namespace livescan {

inline std::string EventLine(const DeviceEvent& event, bool usb = false) {
    static const char* const kChanges[] = {"present", "listed", "arrived", "removed"};
    static const char* const kClasses[] = {"disk", "cdrom", "hid"};
    std::string line = kChanges[static_cast<int>(event.change)];
    if (event.change == DeviceChange::Listed) return line;
    line += std::string(" ") + kClasses[static_cast<int>(event.entry.kind)] + " " + event.entry.node;
    if (!usb) return line;
    char identity[24];
    std::snprintf(identity, sizeof identity, " %04X:%04X", event.entry.usb.vendor.value_or(0),
                  event.entry.usb.product.value_or(0));
    line += identity;
    if (!event.entry.usb.serial.empty()) line += " " + event.entry.usb.serial;
    if (!event.entry.noNode.empty()) line += " (no node)";
    return line;
}

}  // namespace livescan
