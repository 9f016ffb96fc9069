// Node identities where an interface path names its device
// ("\\?\hid#vid_5a3c&pid_1302#..."): Windows, and the simulated platform,
// which lists paths of the same shape.
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "survey.h"

namespace capture_tool {

namespace {

bool IdAfter(const std::string& lower, const char* key, unsigned long& value) {
    const std::size_t at = lower.find(key);
    if (at == std::string::npos) return false;
    value = std::strtoul(lower.substr(at + 4, 4).c_str(), nullptr, 16);
    return true;
}

std::string Lower(const std::string& text) {
    std::string lower = text;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return lower;
}

}  // namespace

std::string NodeIdentity(const std::string& path, bool) {
    unsigned long vendor = 0, product = 0;
    const std::string lower = Lower(path);
    if (!IdAfter(lower, "vid_", vendor) || !IdAfter(lower, "pid_", product)) return {};
    char text[40];
    std::snprintf(text, sizeof text, "vendor %04lX, product %04lX", vendor, product);
    return text;
}

bool IdentityIsMakersHid(const std::string& path) {
    unsigned long vendor = 0, product = 0;
    const std::string lower = Lower(path);
    return IdAfter(lower, "vid_", vendor) && IdAfter(lower, "pid_", product) && vendor == 0x5A3C && product == 0x1302;
}

}  // namespace capture_tool
