// The kernel set of each instruction level, each in a file of its own
// (frame_kernels_portable.cpp; on x86 frame_kernels_sse2.cpp, _sse41.cpp and
// _avx2.cpp, each compiled for its level; on 64-bit ARM
// frame_kernels_neon.cpp); frame_kernels.cpp picks one by what the build and
// the processor offer.
#pragma once

#include "image/frame_kernels.h"

namespace livescan {

const FrameKernels& PortableKernelTable();
const FrameKernels& Sse2KernelTable();
const FrameKernels& Sse41KernelTable();
const FrameKernels& Avx2KernelTable();
const FrameKernels& NeonKernelTable();

}  // namespace livescan
