// Per-frame cost of each image pipeline path, beside a memcpy of one output
// image and the same stages chained from OpenCV (when built with it), all in
// one run. The library's paths run once for each kernel level the
// processor has, the widest first.
#include <cstdint>
#include <iterator>
#include <string>

#include <benchmark/benchmark.h>

#include "image/frame_kernels.h"
#include "pipeline_cases.h"

namespace livescan::bench {
namespace {

void Register(const PipelineCase& c, const std::string& label, KernelLevel level) {
    benchmark::RegisterBenchmark((label + "/" + c.name).c_str(), [c, level](benchmark::State& state) {
        CapKernelLevel(level);
        c.setup();
        for (auto _ : state) {
            c.frame();
            benchmark::ClobberMemory();
        }
        UncapKernelLevel();
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 92160);
    });
}

}  // namespace
}  // namespace livescan::bench

int main(int argc, char** argv) {
    using namespace livescan;
    using namespace livescan::bench;
    for (const PipelineCase& c : LibraryCases()) {
        if (c.family == "memcpy") {
            Register(c, "memcpy", KernelLevel::Avx2);
            continue;
        }
        // Every level the processor runs, the widest (the library's own
        // choice) first.
        for (auto level = std::rbegin(kKernelLevels); level != std::rend(kKernelLevels); ++level) {
            if (const FrameKernels* k = KernelsAt(*level)) Register(c, std::string("library-") + k->name, *level);
        }
    }
    for (const PipelineCase& c : OpenCvCases()) Register(c, "opencv", KernelLevel::Avx2);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
