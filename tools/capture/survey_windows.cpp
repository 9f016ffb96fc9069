// What the access hint is for on Windows, and on the simulated platform,
// which stands for Windows.
#include "survey.h"

namespace capture_tool {

bool AccessHintCovers(const Candidate& c) {
    return c.kind != "HID" && !c.proxyRefused;
}

}  // namespace capture_tool
