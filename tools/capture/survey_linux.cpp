// Node identities on Linux, from udev without opening the node.
#include <cstdlib>

#include "platform/linux/linux_nodes.h"
#include "survey.h"

namespace capture_tool {

// Three outcomes: nothing known (empty text), text that does not split into identifiers (`known`
// stays false), or text with vendor and product.
HidNodeIds HidNodeIdentity(const std::string& path) {
    HidNodeIds ids;
    livescan::linux_backend::NodeDevice device;
    if (!livescan::linux_backend::LookUpNode(path.c_str(), device) || device.hidId.empty()) return ids;
    ids.text = "HID_ID " + device.hidId;
    const std::string& id = device.hidId;  // "0003:00005A3C:00001302"
    // In the sample the colons are at 4 and 13, so the vendor is the eight characters from 5, read
    // in hexadecimal as 0x5A3C, and the product is what follows 13, 0x1302.
    const std::size_t first = id.find(':');
    const std::size_t second = first == std::string::npos ? first : id.find(':', first + 1);
    // The text is kept for display, while SurveyHid treats the unknown vendor as possibly the
    // maker's.
    if (second == std::string::npos) return ids;
    ids.known = true;
    ids.vendor = std::strtoul(id.substr(first + 1, second - first - 1).c_str(), nullptr, 16);
    ids.product = std::strtoul(id.substr(second + 1).c_str(), nullptr, 16);
    return ids;
}

std::string NoNodeDetail(bool hid) {
    if (hid) return "udev knows no node for this hidraw device";
    return "its SCSI device has no scsi_generic node, through which the library sends its commands: load the "
           "sg driver (sudo modprobe sg; to load it at each boot: echo sg | sudo tee /etc/modules-load.d/sg.conf)";
}

bool AccessHintCovers(const Candidate& c) {
    return c.deniedMakers;
}

}  // namespace capture_tool
