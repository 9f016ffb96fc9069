// Prints what LIVESCAN_GetErrorInfo and LIVESCAN_GetDesc write, byte for
// byte, so that check_texts.py can hold it against Python's own codecs.
//
//   dump_texts error=CODE ... desc=HEX ...
//
// desc= gives the DeviceInfo bytes in hex (the rest are zero). For each
// argument one line: the argument, the function's result, and the whole
// buffer in hex, filled with 0xCC before the call.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "capture/process_session.h"
#include "livescan.h"

namespace {

constexpr std::size_t kBufferBytes = 160;
constexpr unsigned char kSentinel = 0xCC;

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool SetDeviceInfo(const char* hex) {
    const std::size_t length = std::strlen(hex);
    if (length % 2 != 0 || length / 2 > static_cast<std::size_t>(livescan::kDeviceInfoBytes)) return false;
    std::memset(livescan::TheContext().DeviceInfo, 0, livescan::kDeviceInfoBytes);
    for (std::size_t i = 0; i < length; i += 2) {
        const int high = HexDigit(hex[i]);
        const int low = HexDigit(hex[i + 1]);
        if (high < 0 || low < 0) return false;
        livescan::TheContext().DeviceInfo[i / 2] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        std::vector<unsigned char> buffer(kBufferBytes, kSentinel);
        char* text = reinterpret_cast<char*>(buffer.data());
        int result;
        if (argument.rfind("error=", 0) == 0) {
            result = LIVESCAN_GetErrorInfo(std::atoi(argument.c_str() + 6), text);
        } else if (argument.rfind("desc=", 0) == 0 && SetDeviceInfo(argument.c_str() + 5)) {
            result = LIVESCAN_GetDesc(text);
        } else {
            std::fprintf(stderr, "dump_texts: cannot read argument '%s'\n", argument.c_str());
            return 2;
        }
        std::printf("%s %d ", argument.c_str(), result);
        for (unsigned char byte : buffer) std::printf("%02x", byte);
        std::printf("\n");
    }
    return 0;
}
