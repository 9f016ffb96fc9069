// The synthetic fingers are the same bytes in every build (native x86-64,
// both DLL builds, 64-bit ARM): the images in the README and the tests that
// compare fingers are made natively, and a host that works with the
// simulated-device library elsewhere sees the same fingers. Checksums of
// raw frames, computed once and held in every build: the master print
// (orientation field, ridge growth, displacement) and each sensor's
// sampling of an impression of it.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "device/device_params.h"
#include "sim/sim_storage_device.h"
#include "sim/synthetic_finger.h"

namespace livescan::sim {
namespace {

std::uint32_t Fnv1a(const std::vector<std::uint8_t>& bytes) {
    std::uint32_t hash = 2166136261u;
    for (std::uint8_t b : bytes) hash = (hash ^ b) * 16777619u;
    return hash;
}

TEST(FingerBytesTest, TheSameFramesInEveryBuild) {
    struct Case {
        const char* name;
        DeviceParams params;
        std::uint32_t seed, impression;
        std::uint32_t hash;
    };
    // Seed 1 is a tented arch, 2 a whorl, 3 a right and 20 a left loop (each
    // class places its singular points its own way); every sensor's optics.
    const Case cases[] = {
        {"256x360 seed 1", MakeParams(kSensor256x360, 256, 360, 500, 500), 1, 1, 1073422989u},
        {"256x360 seed 1 impression 2", MakeParams(kSensor256x360, 256, 360, 500, 500), 1, 2, 34076540u},
        {"fpc1011c seed 1", MakeParams(kSensorFpc1011c, 152, 200, 363, 363), 1, 1, 2559996417u},
        {"400x302 seed 1", MakeParams(kSensorKeystone, 400, 302, 500, 500), 1, 1, 1023678973u},
        {"300x400 at 450 dpi seed 1", MakeParams(7, 300, 400, 450, 450), 1, 1, 881036937u},
        {"256x360 seed 2", MakeParams(kSensor256x360, 256, 360, 500, 500), 2, 1, 2944404480u},
        {"256x360 seed 3", MakeParams(kSensor256x360, 256, 360, 500, 500), 3, 1, 3579835871u},
        {"256x360 seed 20", MakeParams(kSensor256x360, 256, 360, 500, 500), 20, 1, 3782596970u},
    };
    for (const Case& c : cases) {
        const std::vector<std::uint8_t> frame = FingerFrame(c.params, c.seed, c.impression);
        ASSERT_EQ(frame.size(), c.params.imageSize) << c.name;
        EXPECT_EQ(Fnv1a(frame), c.hash) << c.name;
    }
}

}  // namespace
}  // namespace livescan::sim
