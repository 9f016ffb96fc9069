// The kernels on NEON (Advanced SIMD), which every 64-bit ARM processor has,
// with the gathers (resampling across a row, the keystone rows) in vector
// form as on SSE4.1: a table lookup in place of the byte shuffle. One vector
// type for all lanes, as on x86: bytes, reinterpreted as 16-bit lanes where
// an operation works on those.
#include <arm_neon.h>

#include "image/frame_kernel_levels.h"
#include "image/frame_kernels_impl.h"

namespace livescan {
namespace {

struct VNeon {
    using T = uint8x16_t;
    static constexpr int kBytes = 16;
    static constexpr bool kHasSign = true;
    static constexpr bool kPacksByLane = false;          // one lane: packing keeps the order
    static constexpr bool kMultipliesBytePairs = false;  // the weighted sum widens instead
    static uint16x8_t U16(T v) { return vreinterpretq_u16_u8(v); }
    static int16x8_t S16(T v) { return vreinterpretq_s16_u8(v); }
    static T Bytes(uint16x8_t v) { return vreinterpretq_u8_u16(v); }
    static T Bytes(int16x8_t v) { return vreinterpretq_u8_s16(v); }

    static T Load(const void* p) { return vld1q_u8(static_cast<const std::uint8_t*>(p)); }
    static void Store(void* p, T v) { vst1q_u8(static_cast<std::uint8_t*>(p), v); }
    static T Set8(int v) { return vdupq_n_u8(static_cast<std::uint8_t>(v)); }
    static T Set16(int v) { return Bytes(vdupq_n_u16(static_cast<std::uint16_t>(v))); }
    static T WidenLo(T b) { return Bytes(vmovl_u8(vget_low_u8(b))); }
    static T WidenHi(T b) { return Bytes(vmovl_high_u8(b)); }
    // Signed 16-bit values to bytes, saturated to 0..255 (as SSE2's packus).
    static T Pack(T lo, T hi) { return vqmovun_high_s16(vqmovun_s16(S16(lo)), S16(hi)); }
    static T PackSequence(T a, T b) { return Pack(a, b); }
    static T SubUS8(T a, T b) { return vqsubq_u8(a, b); }
    static T Xor(T a, T b) { return veorq_u8(a, b); }
    // a where b is above 0, 0 where b is 0 (b is never negative here).
    static T Sign8(T a, T b) { return vandq_u8(a, vtstq_u8(b, b)); }
    // The bright test as a mask of the bytes at most kKeepBelow.
    static T Bright(T v) { return vcleq_u8(v, vdupq_n_u8(kKeepBelow)); }
    // v where its test says it is at most kKeepBelow, else c.
    static T LoadTest(const void* p) { return Load(p); }
    static T DarkOrCentre(T v, T c, T dark) { return vbslq_u8(dark, v, c); }
    // [v0, v0, ..., v14] and [v1, ..., v15, v15].
    static T ShiftInFirst(T v) { return vextq_u8(vdupq_laneq_u8(v, 0), v, 15); }
    static T ShiftInLast(T v) { return vextq_u8(v, vdupq_laneq_u8(v, 15), 1); }
    static T Add16(T a, T b) { return Bytes(vaddq_u16(U16(a), U16(b))); }
    using ShiftCount = int16x8_t;
    static ShiftCount Count16(int n) { return vdupq_n_s16(static_cast<std::int16_t>(n)); }
    static T Sll16(T a, ShiftCount count) { return Bytes(vshlq_u16(U16(a), count)); }
    static T Sub16(T a, T b) { return Bytes(vsubq_u16(U16(a), U16(b))); }
    // The high halves of the 32-bit products, signed and unsigned.
    static T MulHiS16(T a, T b) {
        const int32x4_t lo = vmull_s16(vget_low_s16(S16(a)), vget_low_s16(S16(b)));
        const int32x4_t hi = vmull_high_s16(S16(a), S16(b));
        return Bytes(vuzp2q_s16(vreinterpretq_s16_s32(lo), vreinterpretq_s16_s32(hi)));
    }
    static T MulHiU16(T a, T b) {
        const uint32x4_t lo = vmull_u16(vget_low_u16(U16(a)), vget_low_u16(U16(b)));
        const uint32x4_t hi = vmull_high_u16(U16(a), U16(b));
        return Bytes(vuzp2q_u16(vreinterpretq_u16_u32(lo), vreinterpretq_u16_u32(hi)));
    }
    template <int n>
    static T SrlI16(T a) {
        return Bytes(vshrq_n_u16(U16(a), n));
    }
    // Bytes picked by index; an index of 16 or more gives 0 (as the shuffle's
    // top bit does on x86).
    static T Shuffle(T bytes, T control) { return vqtbl1q_u8(bytes, control); }
    // Adjacent byte pairs times their weights (0 to 127, two adding up to at
    // most 128), summed into 16-bit lanes.
    static T MulAddPairs(T bytes, T weights) {
        const uint16x8_t lo = vmull_u8(vget_low_u8(bytes), vget_low_u8(weights));
        const uint16x8_t hi = vmull_high_u8(bytes, weights);
        return Bytes(vpaddq_u16(lo, hi));
    }
    // One group of 16 output bytes of a keystone source row: its 32-byte
    // window looked up by its pattern's offsets.
    static T GatherGroups(const std::uint8_t* row, const KeystoneGroup* g, const KeystoneTables& t) {
        const uint8x16x2_t window = {{Load(row + g[0].start), Load(row + g[0].start + 16)}};
        return vqtbl2q_u8(window, Load(OffsetsOf(t, g[0])));
    }
    static T FloorMean(T a, T b) { return vhaddq_u8(a, b); }
    // 8c + l + r + u + d in 16-bit lanes, for the first and the second eight bytes.
    static void WeightedSum(T c, T l, T r, T u, T d, T* lo, T* hi) {
        *lo = Bytes(vaddq_u16(vaddq_u16(vshll_n_u8(vget_low_u8(c), 3), vaddl_u8(vget_low_u8(l), vget_low_u8(r))),
                              vaddl_u8(vget_low_u8(u), vget_low_u8(d))));
        *hi = Bytes(vaddq_u16(vaddq_u16(vshll_high_n_u8(c, 3), vaddl_high_u8(l, r)), vaddl_high_u8(u, d)));
    }
};

void ResampleWindowNeon(const std::uint8_t* frame, const ResampleTables& tables, std::uint8_t* work, RowSpan out,
                        const OutputMap& map) {
    ResampleWindow<VNeon>(frame, tables, work, out, map, [](auto&&... a) { InterpolateRowsGathered<VNeon>(a...); });
}

void KeystoneFrameNeon(const std::uint8_t* frame, const KeystoneTables& tables, RowSpan out, const OutputMap& map) {
    KeystoneFrame<VNeon>(frame, tables, out, map, [](auto&&... a) { return KeystoneRowGathered<VNeon>(a...); });
}

const FrameKernels kNeon = {
    .name = "neon",
    .flipRows = FlipRows<VNeon>,
    .rawToneMap = RawToneMap<VNeon>,
    .mapBytes = MapBytes<VNeon>,
    .smoothFrame = SmoothFrame<VNeon>,
    .resampleWindow = ResampleWindowNeon,
    .keystoneFrame = KeystoneFrameNeon,
};

}  // namespace

const FrameKernels& NeonKernelTable() {
    return kNeon;
}

}  // namespace livescan
