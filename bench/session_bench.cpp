// Library CPU of Init (discovery, identification, buffers) and Close on the
// simulated platform, for each road: the storage device opened directly,
// the same through the proxy service, and the HID device. The simulated
// devices and platform run inside the timing too, so the figures are an
// upper bound on the library's own share. Close's 200 ms wait passes on
// the virtual clock.
#include <memory>

#include <benchmark/benchmark.h>

#include "capture/process_session.h"
#include "device/proxy_protocol.h"
#include "livescan.h"
#include "sim/sim_hid_device.h"
#include "platform/sim/sim_platform.h"
#include "sim/sim_proxy_service.h"
#include "sim/sim_storage_device.h"

namespace livescan {
namespace {

enum Road { kDirect, kProxy, kHid };

void Plug(Road road) {
    ResetProcessState();
    sim::SimPlatform::Instance().Reset();
    if (road == kHid) {
        sim::PlugHidDevice(sim::StandardHidModel());
        return;
    }
    const sim::StorageModel model = sim::ParamsModel(sim::MakeParams(kSensor256x360, 256, 360, 500, 500));
    if (road == kProxy) {
        sim::PlugProxiedStorageDevice(model);
    } else {
        sim::PlugStorageDevice(model);
    }
}

void BM_InitAndClose(benchmark::State& state) {
    const Road road = static_cast<Road>(state.range(0));
    Plug(road);
    for (auto _ : state) {
        if (LIVESCAN_Init() != 1) {
            state.SkipWithError("Init found no device");
            break;
        }
        LIVESCAN_Close();
    }
    ResetProcessState();
    sim::SimPlatform::Instance().Reset();
}
BENCHMARK(BM_InitAndClose)->ArgName("road")->Arg(kDirect)->Arg(kProxy)->Arg(kHid)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace livescan

BENCHMARK_MAIN();
