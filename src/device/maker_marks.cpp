#include "device/maker_marks.h"

#include <cstring>

namespace livescan {

bool UsbVendorIsMakers(const UsbIdentity& usb) {
    return usb.vendor.has_value() && *usb.vendor == kMakerUsbVendor;
}

bool InquiryNamesMaker(const std::uint8_t* answer, std::size_t length) {
    return answer != nullptr && length >= kInquiryVendorAt + kInquiryVendorBytes &&
           std::memcmp(answer + kInquiryVendorAt, kInquiryVendor, kInquiryVendorBytes) == 0;
}

}  // namespace livescan
