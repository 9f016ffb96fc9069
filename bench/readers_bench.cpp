// The extended interface's own processor time per frame on the simulated
// platform, against a mass-storage device that replays one finger frame (no
// drawing): a capture (the frame read, the image pipeline, the quality
// measure and the finger judged), a preview stream's frames as its host
// receives them, and the frame's judgement alone. The simulated device and
// platform run inside the timing, so the figures are an upper bound on the
// library's own share. Bus time is off: the virtual clock takes none.
#include <atomic>
#include <vector>

#include <benchmark/benchmark.h>

#include "capture/process_session.h"
#include "livescan_ex.h"
#include "platform/sim/sim_platform.h"
#include "readers/frame_judge.h"
#include "readers/teardown.h"
#include "sim/sim_storage_device.h"
#include "sim/synthetic_finger.h"

namespace livescan {
namespace {

const std::vector<std::uint8_t>& FingerFrame() {
    static const std::vector<std::uint8_t> frame =
        sim::FingerFrame(sim::MakeParams(kSensor256x360, 256, 360, 500, 500), 5, 1);
    return frame;
}

LSX_Reader Plug() {
    readers::CloseEveryHandle();
    ResetProcessState();
    sim::SimPlatform::Instance().Reset();
    sim::StorageModel model = sim::ParamsModel(sim::MakeParams(kSensor256x360, 256, 360, 500, 500));
    model.frame[0] = model.frame[1] = FingerFrame();
    sim::PlugStorageDevice(std::move(model));
    LSX_Reader reader = nullptr;
    LSX_OpenReader(nullptr, &reader, 5000, nullptr);
    return reader;
}

void BM_Capture(benchmark::State& state) {
    LSX_Reader reader = Plug();
    std::vector<unsigned char> image(LSX_IMAGE_BYTES);
    LSX_FrameInfo frame{};
    for (auto _ : state) {
        if (LSX_Capture(reader, image.data(), 5000, nullptr, &frame) != LSX_OK) state.SkipWithError("capture failed");
        benchmark::DoNotOptimize(frame.quality);
    }
    readers::CloseEveryHandle();
}
BENCHMARK(BM_Capture)->Unit(benchmark::kMillisecond);

int LSX_API Count(void* context, const LSX_FrameInfo*, const unsigned char*) {
    static_cast<std::atomic<int>*>(context)->fetch_add(1);
    return LSX_CONTINUE;
}

// Frames delivered to the host's callback per second of wall time, the
// stream's two threads at work.
void BM_PreviewFrame(benchmark::State& state) {
    LSX_Reader reader = Plug();
    std::atomic<int> delivered{0};
    LSX_StartPreview(reader, &Count, &delivered);
    for (auto _ : state) {
        const int seen = delivered.load();
        while (delivered.load() == seen) {
        }
    }
    LSX_StopPreview(reader, 2000);
    readers::CloseEveryHandle();
}
BENCHMARK(BM_PreviewFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_JudgeFrame(benchmark::State& state) {
    LSX_Reader reader = Plug();
    std::vector<unsigned char> image(LSX_IMAGE_BYTES);
    LSX_Capture(reader, image.data(), 5000, nullptr, nullptr);
    readers::CloseEveryHandle();
    for (auto _ : state) benchmark::DoNotOptimize(readers::JudgeFrame(image.data(), state.range(0) != 0));
}
BENCHMARK(BM_JudgeFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace livescan

BENCHMARK_MAIN();
