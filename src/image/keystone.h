// Keystone correction of the 400 x 302 sensor's frame.
#pragma once

#include <cstdint>

namespace livescan {

constexpr int kKeystoneSourceWidth = 400;
constexpr int kKeystoneSourceHeight = 302;
constexpr int kKeystonePlaneWidth = 300;
constexpr int kKeystoneWorkWidth = 300;  // the work buffer: two 300 x 400 planes
constexpr int kKeystoneWorkHeight = 800;

// Corrects the 400 x 302 `source` into the 256 x 360 `out`, using `work`
// (240000 bytes: plane A then plane B) as scratch. Writes all of `out`.
void KeystoneCorrect(const std::uint8_t* source, std::uint8_t* work, std::uint8_t* out);

}  // namespace livescan
