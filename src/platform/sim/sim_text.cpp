#include "platform/sim/sim_platform.h"
namespace livescan::sim {
int SimPlatform::Gbk936ToUtf16(const char*, std::uint16_t*, int) { return 0; }
}  // namespace livescan::sim
