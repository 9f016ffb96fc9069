// How the library tells the maker's devices from others, in the seam's
// terms: the USB identifiers the system lists, and the vendor text of a
// storage device's INQUIRY answer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace livescan {

// The maker's USB vendor: of the USB device behind a storage interface, and
// of the HID device.
constexpr std::uint16_t kMakerUsbVendor = 0x5A3C;
constexpr std::uint16_t kHidVendorId = kMakerUsbVendor;
constexpr std::uint16_t kHidProductId = 0x1302;

// The standard INQUIRY answer asked of a storage device, and the maker's
// vendor text in it: the 8-byte vendor identification and the first byte
// of the product identification, bytes 8 to 16, letter case included.
constexpr std::uint8_t kInquiryAnswerBytes = 36;
constexpr char kInquiryVendor[] = "BRENNOVAX";
constexpr std::size_t kInquiryVendorAt = 8;
constexpr std::size_t kInquiryVendorBytes = sizeof kInquiryVendor - 1;  // 9

// True when the system says the USB device an interface belongs to is the
// maker's, by its vendor; false when it is another's or the system does not
// say.
bool UsbVendorIsMakers(const UsbIdentity& usb);

// True when an INQUIRY answer of `length` bytes carries the maker's vendor
// text. A shorter answer never does.
bool InquiryNamesMaker(const std::uint8_t* answer, std::size_t length);

}  // namespace livescan
