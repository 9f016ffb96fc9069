// The kernel set of each instruction level, each in a file compiled for its
// level (frame_kernels_sse2.cpp, _sse41.cpp, _avx2.cpp); frame_kernels.cpp
// picks one by what the processor offers.
#pragma once

#include "image/frame_kernels.h"

namespace livescan {

const FrameKernels& Sse2KernelTable();
const FrameKernels& Sse41KernelTable();
const FrameKernels& Avx2KernelTable();

}  // namespace livescan
