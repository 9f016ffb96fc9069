// One frame through each image pipeline path; a memcpy of the 92160-byte
// output image in the same run gives the scale.
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "image/bmp.h"
#include "image/frame_ops.h"
#include "image/keystone.h"
#include "image/tone_curve.h"

namespace livescan {
namespace {

std::vector<std::uint8_t> Frame(std::size_t size, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> frame(size);
    for (auto& p : frame) p = static_cast<std::uint8_t>(random());
    return frame;
}

void Finish(benchmark::State& state, std::uint8_t* out) {
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kOutputBytes);
}

void BM_Memcpy92160(benchmark::State& state) {
    const auto source = Frame(kOutputBytes, 1);
    std::vector<std::uint8_t> out(kOutputBytes);
    for (auto _ : state) {
        std::memcpy(out.data(), source.data(), kOutputBytes);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    Finish(state, out.data());
}

// FPC1011C: 152 x 200 at 363 dpi, to 212 x 276, centred on white.
void BM_ResampleAndCentre_152x200(benchmark::State& state) {
    const auto raw = Frame(152 * 200, 2);
    std::vector<std::uint8_t> work(212 * 276), out(kOutputBytes);
    for (auto _ : state) {
        ResampleFrame(raw.data(), 152, 200, work.data(), 212, 276);
        CentreCrop(out.data(), work.data(), 212, 276);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    Finish(state, out.data());
}

// The native 256 x 360 sensor: copied, then smoothed.
void BM_CentreCopyAndSmooth_256x360(benchmark::State& state) {
    const auto raw = Frame(kOutputBytes, 3);
    std::vector<std::uint8_t> out(kOutputBytes);
    for (auto _ : state) {
        CentreCrop(out.data(), raw.data(), 256, 360);
        SmoothImage(out.data(), 256, 360);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    Finish(state, out.data());
}

void BM_KeystoneCorrect_400x302(benchmark::State& state) {
    const auto raw = Frame(kKeystoneSourceWidth * kKeystoneSourceHeight, 4);
    std::vector<std::uint8_t> work(kKeystoneWorkWidth * kKeystoneWorkHeight), out(kOutputBytes);
    for (auto _ : state) {
        KeystoneCorrect(raw.data(), work.data(), out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    Finish(state, out.data());
}

void BM_ApplyToneCurve_92160(benchmark::State& state) {
    std::uint8_t curve[256];
    BuildToneCurve(150, 170, curve);
    auto out = Frame(kOutputBytes, 5);
    for (auto _ : state) {
        ApplyToneCurve(out.data(), kOutputWidth, kOutputHeight, curve);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    Finish(state, out.data());
}

// The capture's BMP form: header and palette, then the rows reversed in place.
void BM_BmpForm_256x360(benchmark::State& state) {
    auto file = Frame(kBmpHeaderBytes + kOutputBytes, 6);
    for (auto _ : state) {
        const int header = WriteFixedBmpHeader(file.data());
        FlipVertical(file.data() + header, kOutputWidth, kOutputHeight);
        benchmark::DoNotOptimize(file.data());
        benchmark::ClobberMemory();
    }
    Finish(state, file.data());
}

BENCHMARK(BM_Memcpy92160);
BENCHMARK(BM_ResampleAndCentre_152x200);
BENCHMARK(BM_CentreCopyAndSmooth_256x360);
BENCHMARK(BM_KeystoneCorrect_400x302);
BENCHMARK(BM_ApplyToneCurve_92160);
BENCHMARK(BM_BmpForm_256x360);

}  // namespace
}  // namespace livescan

BENCHMARK_MAIN();
