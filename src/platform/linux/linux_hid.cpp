#include <linux/hidraw.h>
#include <sys/ioctl.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/linux/linux_nodes.h"
#include "platform/linux/linux_platform.h"

namespace livescan::linux_backend {

bool ParseHidId(const std::string& id, std::uint16_t& vendorId, std::uint16_t& productId) {
    const std::size_t first = id.find(':');
    const std::size_t second = first == std::string::npos ? first : id.find(':', first + 1);
    if (second == std::string::npos) return false;
    const std::string vendor = id.substr(first + 1, second - first - 1);
    const std::string product = id.substr(second + 1);
    if (vendor.empty() || product.empty() || vendor.size() > 8 || product.size() > 8) return false;
    char* end = nullptr;
    const unsigned long v = std::strtoul(vendor.c_str(), &end, 16);
    if (*end != '\0' || v > 0xFFFF) return false;
    const unsigned long p = std::strtoul(product.c_str(), &end, 16);
    if (*end != '\0' || p > 0xFFFF) return false;
    vendorId = static_cast<std::uint16_t>(v);
    productId = static_cast<std::uint16_t>(p);
    return true;
}

bool ReadDescriptorByIoctl(int fd, ReportLengths& lengths) {
    int size = 0;
    if (ioctl(fd, HIDIOCGRDESCSIZE, &size) != 0 || size <= 0 ||
        static_cast<std::size_t>(size) > kMaxReportDescriptorBytes) {
        return false;
    }
    hidraw_report_descriptor descriptor{};
    static_assert(sizeof descriptor.value >= kMaxReportDescriptorBytes, "room for the largest descriptor");
    descriptor.size = static_cast<std::uint32_t>(size);
    if (ioctl(fd, HIDIOCGRDESC, &descriptor) != 0) return false;
    return ParseReportDescriptor(descriptor.value, descriptor.size, lengths);
}

bool LinuxPlatform::HidAttributes(OsHandle handle, std::uint16_t& vendorId, std::uint16_t& productId) {
    const int fd = handle >= 0 && handle <= 0x7FFFFFFF ? static_cast<int>(handle) : -1;
    OpenNode node;
    if (fd < 0 || !FindNode(fd, node) || !node.hidraw) return false;
    // udev knows the identifiers of the hid device above the node (read when
    // it was opened); the ioctl asks the driver, where it answers.
    const std::string& hidId = node.hidId;
    if (!hidId.empty() && ParseHidId(hidId, vendorId, productId)) return true;
    hidraw_devinfo info{};
    if (ioctl(fd, HIDIOCGRAWINFO, &info) != 0) return false;
    vendorId = static_cast<std::uint16_t>(info.vendor);
    productId = static_cast<std::uint16_t>(info.product);
    return true;
}

bool LinuxPlatform::HidReportLengths(OsHandle handle, std::uint16_t& inputLength, std::uint16_t& outputLength) {
    const int fd = handle >= 0 && handle <= 0x7FFFFFFF ? static_cast<int>(handle) : -1;
    OpenNode node;
    if (fd < 0 || !FindNode(fd, node) || !node.hidraw || !node.lengthsKnown) return false;
    inputLength = node.lengths.inputLength;
    outputLength = node.lengths.outputLength;
    return true;
}

}  // namespace livescan::linux_backend
