#include "image/frame_kernels.h"

#include <atomic>

namespace livescan {

const FrameKernels& Avx2KernelTable();

namespace {

std::atomic<int> levelCap{static_cast<int>(KernelLevel::Avx2)};

bool ProcessorHasAvx2() {
    // Also checks that the system saves the wide registers.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}

}  // namespace

const FrameKernels* Avx2Kernels() {
    static const bool present = ProcessorHasAvx2();
    return present ? &Avx2KernelTable() : nullptr;
}

const FrameKernels& ActiveKernels() {
    if (levelCap.load(std::memory_order_relaxed) >= static_cast<int>(KernelLevel::Avx2)) {
        if (const FrameKernels* wide = Avx2Kernels()) return *wide;
    }
    return Sse2Kernels();
}

void CapKernelLevel(KernelLevel level) { levelCap.store(static_cast<int>(level), std::memory_order_relaxed); }

}  // namespace livescan
