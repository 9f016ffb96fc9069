// Where a simulated sensor's frames come from when they are not one fixed
// frame: a source draws the frame the sensor delivers as its `index`-th
// (1 for the first frame since the device object was made, retries
// included). A source must give the same frame for the same index and may be
// called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace livescan::sim {

using FrameSource = std::function<std::vector<std::uint8_t>(int index)>;

}  // namespace livescan::sim
