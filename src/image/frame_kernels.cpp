#include "image/frame_kernels.h"

#include <atomic>

#include "image/frame_kernel_levels.h"

namespace livescan {

namespace {

constexpr int kWidest = static_cast<int>(KernelLevel::Neon);

std::atomic<int> levelCap{kWidest};

#if LIVESCAN_X86_KERNELS
// What the processor offers, asked once. For AVX2 this also checks that the
// system saves the wide registers. SSE2 is in every x86 target the library
// builds for (x86-64, and the 32-bit build compiles with -msse2).
struct Offered {
    bool sse41, avx2;
    Offered() {
        __builtin_cpu_init();
        sse41 = __builtin_cpu_supports("sse4.1") != 0;
        avx2 = __builtin_cpu_supports("avx2") != 0;
    }
};

const Offered& Processor() {
    static const Offered offered;
    return offered;
}
#endif

}  // namespace

const FrameKernels* KernelsAt(KernelLevel level) {
    switch (level) {
    case KernelLevel::Portable: return &PortableKernelTable();
#if LIVESCAN_X86_KERNELS
    case KernelLevel::Sse2: return &Sse2KernelTable();
    case KernelLevel::Sse41: return Processor().sse41 ? &Sse41KernelTable() : nullptr;
    case KernelLevel::Avx2: return Processor().avx2 ? &Avx2KernelTable() : nullptr;
#else
    case KernelLevel::Sse2:
    case KernelLevel::Sse41:
    case KernelLevel::Avx2: return nullptr;
#endif
#if LIVESCAN_NEON_KERNELS
    // Advanced SIMD is part of every 64-bit ARM processor.
    case KernelLevel::Neon: return &NeonKernelTable();
#else
    case KernelLevel::Neon: return nullptr;
#endif
    }
    return nullptr;
}

const FrameKernels& PortableKernels() {
    return PortableKernelTable();
}

const FrameKernels& ActiveKernels() {
    const int cap = levelCap.load(std::memory_order_relaxed);
    for (int level = cap; level > static_cast<int>(KernelLevel::Portable); --level) {
        if (const FrameKernels* k = KernelsAt(static_cast<KernelLevel>(level))) return *k;
    }
    return PortableKernelTable();
}

// Takes effect from the next ActiveKernels call; a reference already handed out keeps its set.
void CapKernelLevel(KernelLevel level) {
    levelCap.store(static_cast<int>(level), std::memory_order_relaxed);
}

void UncapKernelLevel() {
    levelCap.store(kWidest, std::memory_order_relaxed);
}

}  // namespace livescan
