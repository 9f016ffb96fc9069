// A plain timer for the pipeline cases, for builds without Google Benchmark
// (the Windows builds, run under Wine): each case runs in batches of
// about a millisecond, and the median over the batches, per frame, is
// reported. Not Google Benchmark: no statistics beyond the median and the
// spread of the batches.
//
//   frame_timer [filter]          every case whose name contains filter
//   frame_timer --count N name [level]
//                                 runs one case N times inside RunFrames
//                                 (for valgrind --toggle-collect=RunFrames),
//                                 at the kernel level named (portable, sse2,
//                                 sse41, avx2, neon) or the widest
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "image/frame_kernels.h"
#include "pipeline_cases.h"

namespace livescan::bench {
namespace {

using Clock = std::chrono::steady_clock;

double SecondsOf(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Runs `frames` frames; kept out of line so that an instruction count can
// be limited to it.
__attribute__((noinline)) void RunFrames(const PipelineCase& c, long frames) {
    for (long n = 0; n < frames; ++n) c.frame();
}

struct Timing {
    double median, low, high;  // seconds per frame: median, fastest and slowest batch
};

Timing Measure(const PipelineCase& c) {
    c.setup();
    RunFrames(c, 50);
    long batch = 1;
    for (;;) {
        const auto start = Clock::now();
        RunFrames(c, batch);
        if (SecondsOf(Clock::now() - start) > 0.001 || batch > (1L << 24)) break;
        batch *= 2;
    }
    std::vector<double> perFrame;
    for (int sample = 0; sample < 31; ++sample) {
        const auto start = Clock::now();
        RunFrames(c, batch);
        perFrame.push_back(SecondsOf(Clock::now() - start) / static_cast<double>(batch));
    }
    std::sort(perFrame.begin(), perFrame.end());
    return {perFrame[perFrame.size() / 2], perFrame.front(), perFrame.back()};
}

}  // namespace
}  // namespace livescan::bench

int main(int argc, char** argv) {
    using namespace livescan;
    using namespace livescan::bench;
    std::vector<PipelineCase> cases = LibraryCases();
    for (PipelineCase& c : OpenCvCases()) cases.push_back(std::move(c));

    if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "--count") == 0) {
        const long frames = std::atol(argv[2]);
        if (argc == 5) {
            const KernelLevel* level = std::find_if(std::begin(kKernelLevels), std::end(kKernelLevels), [&](auto l) {
                return KernelsAt(l) != nullptr && std::strcmp(KernelsAt(l)->name, argv[4]) == 0;
            });
            if (level == std::end(kKernelLevels)) {
                std::fprintf(stderr, "no kernel level %s here\n", argv[4]);
                return 2;
            }
            CapKernelLevel(*level);
        }
        for (const PipelineCase& c : cases) {
            if (c.family + "/" + c.name != argv[3]) continue;
            c.setup();
            RunFrames(c, frames);
            return 0;
        }
        std::fprintf(stderr, "no case %s\n", argv[3]);
        return 1;
    }

    // --smoke: a few frames of every case at every level, untimed (the
    // benchmark's test).
    if (argc == 2 && std::strcmp(argv[1], "--smoke") == 0) {
        int ran = 0;
        for (const PipelineCase& c : cases) {
            if (c.family != "library") {
                c.setup();
                RunFrames(c, 3);
                ++ran;
                continue;
            }
            for (auto level = std::rbegin(kKernelLevels); level != std::rend(kKernelLevels); ++level) {
                if (KernelsAt(*level) == nullptr) continue;
                CapKernelLevel(*level);
                c.setup();
                RunFrames(c, 3);
                ++ran;
            }
            CapKernelLevel(KernelLevel::Avx2);
        }
        std::printf("%d cases ran 3 frames each\n", ran);
        return 0;
    }

    const char* filter = argc > 1 ? argv[1] : "";
    std::printf("plain timer (median of 31 batches of ~1 ms, per frame), widest kernels: %s\n", ActiveKernels().name);
    std::printf("%-44s %10s %10s %10s\n", "case", "median us", "min us", "max us");
    auto report = [](const std::string& label, const Timing& t) {
        std::printf("%-44s %10.2f %10.2f %10.2f\n", label.c_str(), t.median * 1e6, t.low * 1e6, t.high * 1e6);
        std::fflush(stdout);
    };
    for (const PipelineCase& c : cases) {
        if (std::string(c.family + "/" + c.name).find(filter) == std::string::npos) continue;
        if (c.family != "library") {
            report(c.family + "/" + c.name, Measure(c));
            continue;
        }
        // Every level the processor runs, the widest first.
        for (auto level = std::rbegin(kKernelLevels); level != std::rend(kKernelLevels); ++level) {
            const FrameKernels* k = KernelsAt(*level);
            if (k == nullptr) continue;
            CapKernelLevel(*level);
            report(std::string("library-") + k->name + "/" + c.name, Measure(c));
        }
        UncapKernelLevel();
    }
    return 0;
}
