// The simulated device as an integrator first meets it, in process on the
// simulated platform: the device's and the library's own waits pass on the
// virtual clock, so the figures are the work done (sim_session_timer times
// the simulated-device builds on the real clock, natively and under Wine).
//
//   BM_MasterPrint/threads:N   growing one finger's master print
//   BM_Init/cache:C            the setup a simulated-device build does at its
//                              first Init, and Init (C: 0 nothing cached, 1
//                              the finger in the cache folder)
//   BM_FirstCapture/cache:C    the same, then the first capture
//   BM_LaterCapture            a capture after the first
//
// Each transport's case is its own: road 0 storage, 1 HID.
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "capture/process_session.h"
#include "livescan.h"
#include "platform/sim/sim_platform.h"
#include "sim/library_configuration.h"
#include "sim/master_print.h"
#include "sim/master_print_cache.h"
#include "sim/simulation.h"

namespace livescan {
namespace {

constexpr std::uint32_t kSeed = 7;

void BM_MasterPrint(benchmark::State& state) {
    std::uint32_t seed = 1;
    for (auto _ : state) {
        sim::MasterPrint print = sim::MakeMasterPrint(seed, static_cast<int>(state.range(0)));
        benchmark::DoNotOptimize(print.ridges.data());
        seed = seed % 8 + 1;  // growth's passes differ from finger to finger
    }
}
BENCHMARK(BM_MasterPrint)->ArgName("threads")->Arg(1)->Arg(2)->Arg(4)->Arg(0)->Unit(benchmark::kMillisecond);

// The cache folder for a case: a folder of this program's own holding the
// finger, or none.
class CacheFolder {
public:
    explicit CacheFolder(bool warm) {
        if (!warm) {
            setenv("LIVESCAN_SIM_CACHE", "off", 1);
            return;
        }
        folder_ = std::filesystem::temp_directory_path() / "livescan-sim-bench-cache";
        std::filesystem::create_directories(folder_);
        setenv("LIVESCAN_SIM_CACHE", folder_.c_str(), 1);
        sim::StoreCachedMasterPrint(folder_.string(), kSeed, sim::MakeMasterPrint(kSeed));
    }
    ~CacheFolder() {
        unsetenv("LIVESCAN_SIM_CACHE");
        if (!folder_.empty()) std::filesystem::remove_all(folder_);
    }

private:
    std::filesystem::path folder_;
};

const char* Words(int road) {
    return road == 0 ? "--seed 7" : "--seed 7 --transport hid";
}

// What a simulated-device build does at its first Init: a fresh process,
// nothing held, the device set up from its configuration.
void FreshSetup(int road) {
    ResetProcessState();
    sim::SimPlatform::Instance().Reset();
    sim::ForgetMasterPrints();
    sim::Configuration configuration;
    configuration.source = "bench";
    configuration.text = Words(road);
    sim::SetUpConfiguredDevice(configuration, [](const std::string&, bool) {});
}

void Finish() {
    sim::Simulation::Instance().Unhook();
    ResetProcessState();
    sim::SimPlatform::Instance().Reset();
    sim::ForgetMasterPrints();
}

// A first Init, and with `capture` the first capture after it.
void FirstSession(benchmark::State& state, bool capture) {
    const CacheFolder cache(state.range(1) != 0);
    std::vector<unsigned char> image(LIVESCAN_IMAGE_BYTES);
    for (auto _ : state) {
        FreshSetup(static_cast<int>(state.range(0)));
        if (LIVESCAN_Init() != 1 || (capture && LIVESCAN_GetFPRawData(0, image.data()) != 1)) {
            state.SkipWithError("no device, or no capture");
            break;
        }
        state.PauseTiming();
        LIVESCAN_Close();
        state.ResumeTiming();
    }
    Finish();
}

void BM_Init(benchmark::State& state) {
    FirstSession(state, false);
}
BENCHMARK(BM_Init)->ArgNames({"road", "cache"})->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);

void BM_FirstCapture(benchmark::State& state) {
    FirstSession(state, true);
}
BENCHMARK(BM_FirstCapture)->ArgNames({"road", "cache"})->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);

void BM_LaterCapture(benchmark::State& state) {
    const CacheFolder cache(false);
    std::vector<unsigned char> image(LIVESCAN_IMAGE_BYTES);
    FreshSetup(static_cast<int>(state.range(0)));
    if (LIVESCAN_Init() != 1 || LIVESCAN_GetFPRawData(0, image.data()) != 1) state.SkipWithError("no capture");
    for (auto _ : state) {
        if (LIVESCAN_GetFPRawData(0, image.data()) != 1) {
            state.SkipWithError("no capture");
            break;
        }
    }
    LIVESCAN_Close();
    Finish();
}
BENCHMARK(BM_LaterCapture)->ArgName("road")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace livescan

BENCHMARK_MAIN();
