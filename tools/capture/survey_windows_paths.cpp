// Node identities where an interface path names its device
// ("\\?\hid#vid_5a3c&pid_1302#..."), and what the access hint is for:
// Windows, and the simulated platform, which lists paths of the same shape.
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

HidNodeIds HidNodeIdentity(const std::string& path) {
    HidNodeIds ids;
    const std::string lower = Lower(path);
    if (!IdAfter(lower, "vid_", ids.vendor) || !IdAfter(lower, "pid_", ids.product)) return HidNodeIds{};
    ids.known = true;
    char text[40];
    std::snprintf(text, sizeof text, "vendor %04lX, product %04lX", ids.vendor, ids.product);
    ids.text = text;
    return ids;
}

std::string NoNodeDetail(bool) {
    return "its interface detail record cannot be read";
}

bool AccessHintCovers(const Candidate& c) {
    return c.kind != "HID" && !c.proxyRefused;
}

}  // namespace capture_tool
