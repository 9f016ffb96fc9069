// The library's own capture of a known raw frame, in process on the
// simulated platform, for comparison with the capture tool's replay of the
// same frame:
//
//   capture_reference SENSOR TRANSPORT DIR [BRIGHTNESS CONTRAST]
//
// writes DIR/frame.raw (the frame, as the sensor delivers it), and the
// images the library makes of it: DIR/expected.bmp (LIVESCAN_GetFPBmpData)
// and DIR/expected.raw (LIVESCAN_GetFPRawData). The sensors are set up here
// from the simulated device's own models, not from the tool's code.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "device/proxy_protocol.h"
#include "livescan.h"
#include "sim/sim_hid_device.h"
#include "platform/sim/sim_platform.h"
#include "sim/sim_proxy_service.h"
#include "sim/sim_storage_device.h"

namespace {

using namespace livescan;
using Bytes = std::vector<std::uint8_t>;

bool Save(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

struct Sensor {
    const char* name;
    DeviceParams params;
    bool fpc1011c;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 6) {
        std::fprintf(stderr, "usage: capture_reference SENSOR TRANSPORT DIR [BRIGHTNESS CONTRAST]\n");
        return 2;
    }
    const std::string name = argv[1], transport = argv[2], dir = argv[3];
    const Sensor sensors[] = {
        {"fpc1011c", sim::MakeParams(kSensorFpc1011c, 152, 200, 363, 363, false), true},
        {"fpc1011c-flipped", sim::MakeParams(kSensorFpc1011c, 152, 200, 363, 363, true), true},
        {"256x360", sim::MakeParams(kSensor256x360, 256, 360, 500, 500), false},
        {"400x302", sim::MakeParams(kSensorKeystone, 400, 302, 500, 500), false},
        {"400x302-flipped", sim::MakeParams(kSensorKeystone, 400, 302, 500, 500, true), false},
        {"300x400@450,flipped", sim::MakeParams(kSensor256x360, 300, 400, 450, 450, true), false},
    };
    const Sensor* sensor = nullptr;
    for (const Sensor& s : sensors)
        if (name == s.name) sensor = &s;
    if (sensor == nullptr) {
        std::fprintf(stderr, "capture_reference: unknown sensor %s\n", name.c_str());
        return 2;
    }

    const Bytes frame = sim::PatternFrame(sensor->params.imageSize, 77);
    if (!Save(dir + "/frame.raw", frame.data(), frame.size())) return 1;

    sim::SimPlatform& platform = sim::SimPlatform::Instance();
    platform.Reset();
    if (transport == "hid") {
        sim::HidModel model = sim::MakeHidModel(sensor->params);
        model.frame = frame;
        sim::PlugHidDevice(model);
    } else {
        sim::StorageModel model =
            sensor->fpc1011c ? sim::Fpc1011cModel(sensor->params.flipRows != 0) : sim::ParamsModel(sensor->params);
        model.frame[0] = model.frame[1] = frame;
        if (transport == "proxy") {
            sim::PlugProxiedStorageDevice(model);
        } else {
            sim::PlugStorageDevice(model);
        }
    }

    if (LIVESCAN_Init() != 1) {
        std::fprintf(stderr, "capture_reference: LIVESCAN_Init failed\n");
        return 1;
    }
    if (argc == 6) {
        LIVESCAN_SetBright(0, std::atoi(argv[4]));
        LIVESCAN_SetContrast(0, std::atoi(argv[5]));
    }
    Bytes bmp(LIVESCAN_BMP_BYTES), raw(LIVESCAN_IMAGE_BYTES);
    const bool captured = LIVESCAN_GetFPBmpData(0, bmp.data()) == 1 && LIVESCAN_GetFPRawData(0, raw.data()) == 1;
    LIVESCAN_Close();
    if (!captured) {
        std::fprintf(stderr, "capture_reference: the capture failed\n");
        return 1;
    }
    return Save(dir + "/expected.bmp", bmp.data(), bmp.size()) && Save(dir + "/expected.raw", raw.data(), raw.size())
               ? 0
               : 1;
}
