#include "platform/win32/win32_hid_api.h"

#include "platform/win32/win32_platform.h"

namespace livescan::win32 {

bool Win32Platform::HidAttributes(OsHandle handle, std::uint16_t& vendorId, std::uint16_t& productId) {
    HIDD_ATTRIBUTES attributes{};
    attributes.Size = sizeof(attributes);
    if (!HidD_GetAttributes(AsHandle(handle), &attributes)) return false;
    vendorId = attributes.VendorID;
    productId = attributes.ProductID;
    return true;
}

void Win32Platform::HidSetInputBuffers(OsHandle handle, std::uint32_t count) {
    HidD_SetNumInputBuffers(AsHandle(handle), count);
}

bool Win32Platform::HidReportLengths(OsHandle handle, std::uint16_t& inputLength, std::uint16_t& outputLength) {
    PHIDP_PREPARSED_DATA preparsed = nullptr;
    if (!HidD_GetPreparsedData(AsHandle(handle), &preparsed)) return false;
    HIDP_CAPS caps{};
    const NTSTATUS status = HidP_GetCaps(preparsed, &caps);
    HidD_FreePreparsedData(preparsed);
    if (status != HIDP_STATUS_SUCCESS) return false;
    inputLength = caps.InputReportByteLength;
    outputLength = caps.OutputReportByteLength;
    return true;
}

}  // namespace livescan::win32
