// The kernels on SSE2, which every target of the library has (x86-64, and
// the 32-bit build compiles with -msse2). Without byte shuffles the gathers
// (resampling across a row, the keystone rows) stay scalar here.
#include "image/frame_kernel_levels.h"
#include "image/frame_kernels_impl.h"
#include "image/frame_kernels_v128.h"

namespace livescan {
namespace {

void ResampleWindowSse2(const std::uint8_t* frame, const ResampleTables& tables, std::uint8_t* work, RowSpan out,
                        const OutputMap& map) {
    ResampleWindow<V128>(frame, tables, work, out, map, [](auto&&... a) { InterpolateRowsPlain<V128>(a...); });
}

void KeystoneFrameSse2(const std::uint8_t* frame, const KeystoneTables& tables, RowSpan out, const OutputMap& map) {
    KeystoneFrame<V128>(frame, tables, out, map, [](auto&&...) { return false; });
}

const FrameKernels kSse2 = {
    .name = "sse2",
    .flipRows = FlipRows<V128>,
    .rawToneMap = RawToneMap<V128>,
    .mapBytes = MapBytes<V128>,
    .smoothFrame = SmoothFrame<V128>,
    .resampleWindow = ResampleWindowSse2,
    .keystoneFrame = KeystoneFrameSse2,
};

}  // namespace

const FrameKernels& Sse2KernelTable() {
    return kSse2;
}

}  // namespace livescan
