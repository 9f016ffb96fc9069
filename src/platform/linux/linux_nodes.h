// What the backend knows of each device node it has opened, by descriptor:
// which device it is in sysfs and, for hidraw, how its reports are framed.
#pragma once

#include <cstdint>
#include <string>

#include "platform/linux/hid_report_descriptor.h"

namespace livescan::linux_backend {

// Where an open node stands with the sg driver's asynchronous commands.
enum class SgState {
    Fresh,      // no command yet
    Matching,   // told to hand each answer to its own request (SG_SET_FORCE_PACK_ID)
    Abandoned,  // a command was left with the device: no more
};

struct OpenNode {
    std::string syspath;        // of the device behind the node; empty when udev does not know it
    bool hidraw = false;        // a hidraw node: reports, with the framing below
    std::string hidId;          // HID_ID of its hid device, when udev has it
    bool lengthsKnown = false;  // the report descriptor was read and accepted
    ReportLengths lengths;
    SgState sg = SgState::Fresh;
};

void RememberNode(int fd, OpenNode node);
void ForgetNode(int fd);
// False when `fd` was not opened by OpenDevice.
bool FindNode(int fd, OpenNode& node);
// The node's state with the sg driver (Fresh for a descriptor not opened by
// OpenDevice), and a change of it.
SgState NodeSgState(int fd);
void SetNodeSgState(int fd, SgState state);

// The udev device of a device node by its path: its syspath, subsystem,
// and the syspath of its `hid` parent for a hidraw node. False when udev
// knows no device with that node.
struct NodeDevice {
    std::string syspath;
    std::string subsystem;
    std::string hidSyspath;
    std::string hidId;  // HID_ID of the hid parent: "bus:vendor:product" in hex
};
bool LookUpNode(const char* path, NodeDevice& device);

// Reads a sysfs attribute whole, binary content included, at most `limit`
// bytes; false when it cannot be read or is longer.
bool ReadSysfsAttribute(const std::string& syspath, const char* name, std::string& content, std::size_t limit);

// The vendor and product in udev's HID_ID of a hid device, "bus:vendor:product"
// in hex ("0003:00005A3C:00001302"); false when it is not of that form.
bool ParseHidId(const std::string& id, std::uint16_t& vendorId, std::uint16_t& productId);

// The report descriptor of an open hidraw node by its ioctls, parsed; false
// where they do not answer or the descriptor is refused.
bool ReadDescriptorByIoctl(int fd, ReportLengths& lengths);

}  // namespace livescan::linux_backend
