#include "platform/win32/win32_device_ids.h"

#include <cstddef>

namespace livescan::win32 {

namespace {

char Upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// `key` (upper case) at `at`, in any case.
bool KeyAt(const std::string& text, std::size_t at, const char* key) {
    for (std::size_t i = 0; key[i] != '\0'; ++i) {
        if (at + i >= text.size() || Upper(text[at + i]) != key[i]) return false;
    }
    return true;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = Upper(c);
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Four hex digits at `at`.
bool Hex4At(const std::string& text, std::size_t at, std::uint16_t& value) {
    if (at + 4 > text.size()) return false;
    unsigned v = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const int digit = HexDigit(text[at + i]);
        if (digit < 0) return false;
        v = v * 16 + static_cast<unsigned>(digit);
    }
    value = static_cast<std::uint16_t>(v);
    return true;
}

// "VID_vvvv&PID_pppp" at `at`, ending where `ends` says; the vendor counts
// once its '&' follows.
std::size_t VendorAndProduct(const std::string& text, std::size_t at, UsbIdentity& usb, bool (*ends)(char)) {
    std::uint16_t vendor = 0;
    if (!KeyAt(text, at, "VID_") || !Hex4At(text, at + 4, vendor) || at + 8 >= text.size() || text[at + 8] != '&') {
        return std::string::npos;
    }
    usb.vendor = vendor;
    std::size_t next = at + 9;
    std::uint16_t product = 0;
    if (KeyAt(text, next, "PID_") && Hex4At(text, next + 4, product) &&
        (next + 8 == text.size() || ends(text[next + 8]))) {
        usb.product = product;
        next += 8;
    }
    return next;
}

}  // namespace

UsbIdentity UsbIdentityOfInstance(const std::string& instanceId) {
    UsbIdentity usb;
    if (!KeyAt(instanceId, 0, "USB\\")) return usb;
    const std::size_t next = VendorAndProduct(instanceId, 4, usb, [](char c) { return c == '\\' || c == '&'; });
    if (next == std::string::npos || !usb.product) return usb;
    if (next < instanceId.size() && instanceId[next] == '\\') {
        const std::string last = instanceId.substr(next + 1);
        if (last.find('&') == std::string::npos && last.find('\\') == std::string::npos) usb.serial = last;
    }
    return usb;
}

UsbIdentity UsbIdentityOfHidPath(const std::string& path) {
    UsbIdentity usb;
    const std::size_t first = path.find('#');
    if (first == std::string::npos || first < 3 || !KeyAt(path, first - 3, "HID")) return usb;
    VendorAndProduct(path, first + 1, usb, [](char c) { return c == '#' || c == '&'; });
    return usb;
}

}  // namespace livescan::win32
