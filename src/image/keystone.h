// The 400 x 302 sensor behind keystone optics: its frame's geometry.
#pragma once

namespace livescan {

constexpr int kKeystoneSourceWidth = 400;
constexpr int kKeystoneSourceHeight = 302;
constexpr int kKeystonePlaneWidth = 300;
// The work buffer its record is given: the two 300 x 400 planes of the
// correction done step by step (row pass into plane A, then stretched into
// plane B). The pipeline's path traces each output byte back to the frame
// (keystone_tables.h) and does not use them.
constexpr int kKeystoneWorkWidth = 300;
constexpr int kKeystoneWorkHeight = 800;

}  // namespace livescan
