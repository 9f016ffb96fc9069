// What the access hint is for on Linux.
#include "survey.h"

namespace capture_tool {

bool AccessHintCovers(const Candidate& c) {
    return c.deniedMakers;
}

}  // namespace capture_tool
