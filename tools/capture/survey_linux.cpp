// Node identities on Linux, from udev without opening the node.
#include <cstdlib>

#include "platform/linux/linux_nodes.h"
#include "survey.h"

namespace capture_tool {

std::string NodeIdentity(const std::string& path, bool) {
    livescan::linux_backend::NodeDevice device;
    if (!livescan::linux_backend::LookUpNode(path.c_str(), device) || device.hidId.empty()) return {};
    return "HID_ID " + device.hidId;
}

bool IdentityIsMakersHid(const std::string& path) {
    livescan::linux_backend::NodeDevice device;
    if (!livescan::linux_backend::LookUpNode(path.c_str(), device)) return false;
    const std::string& id = device.hidId;  // "0003:00005A3C:00001302"
    const std::size_t first = id.find(':');
    const std::size_t second = first == std::string::npos ? first : id.find(':', first + 1);
    if (second == std::string::npos) return false;
    return std::strtoul(id.substr(first + 1, second - first - 1).c_str(), nullptr, 16) == 0x5A3C &&
           std::strtoul(id.substr(second + 1).c_str(), nullptr, 16) == 0x1302;
}

}  // namespace capture_tool
