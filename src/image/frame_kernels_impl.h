// The kernels of frame_kernels.h written once over a vector type V of 128 or
// 256 bits; included by one source file per vector level, each compiled for
// its level.
// Everything here has internal linkage, so that code built for a wider level
// can never be picked by the linker for a caller of another level.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "image/frame_kernels.h"
#include "image/frame_ops.h"
#include "image/keystone.h"
#include "image/tone_curve.h"

namespace livescan {
namespace {

constexpr int kRow = kOutputWidth;
constexpr int kRows = kOutputHeight;
constexpr int kKeepBelow = 235;    // neighbours above this count as the centre
constexpr int kDivideBy12 = 5462;  // (s * 5462) >> 16 == s / 12 for s <= 3060
constexpr int kRoundHalf = 64;     // 8192 of the resampling rule, split over both rows

template <class V>
struct Tone16 {
    typename V::ShiftCount scale;
    typename V::T add, multiplier, offset;
    // Taken before a loop that stores bytes: the compiler cannot tell that
    // those stores leave the kernel alone. Null gives a map nobody uses.
    explicit Tone16(const ToneKernel* k)
        : scale(V::Count16(k != nullptr ? k->scale : 0)),
          add(V::Set16(k != nullptr ? k->add : 0)),
          multiplier(V::Set16(k != nullptr ? k->multiplier : 0)),
          offset(V::Set16(k != nullptr ? k->offset : 0)) {}
    // v: 16-bit lanes holding 0..255.
    typename V::T operator()(typename V::T v) const {
        const typename V::T t = V::Add16(V::Sll16(v, scale), add);
        return V::Sub16(V::MulHiU16(t, multiplier), offset);
    }
};

inline std::uint8_t ToneOne(const ToneKernel& k, unsigned v) {
    return LinearToneValue(k, v);
}

template <class V>
void FlipRows(std::uint8_t* image, std::size_t width, int height) {
    constexpr std::size_t N = V::kBytes;
    for (int r = 0; r < height / 2; ++r) {
        std::uint8_t* top = image + static_cast<std::size_t>(r) * width;
        std::uint8_t* bottom = image + static_cast<std::size_t>(height - 1 - r) * width;
        if (width < N) {
            for (std::size_t x = 0; x < width; ++x) {
                const std::uint8_t a = top[x];
                top[x] = bottom[x];
                bottom[x] = a;
            }
            continue;
        }
        // The last N bytes of both rows are taken first and stored last: where
        // they overlap the whole vectors before them, they put back the same
        // exchanged bytes.
        const typename V::T topEnd = V::Load(top + width - N);
        const typename V::T bottomEnd = V::Load(bottom + width - N);
        for (std::size_t x = 0; x + N <= width; x += N) {
            const typename V::T a = V::Load(top + x);
            const typename V::T b = V::Load(bottom + x);
            V::Store(top + x, b);
            V::Store(bottom + x, a);
        }
        V::Store(top + width - N, bottomEnd);
        V::Store(bottom + width - N, topEnd);
    }
}

// 2p - 255 for p from 131 on, else 0, on bytes. With a byte sign
// operation: p - (255 - p) saturated is 2p - 255 from p = 128 on, and it is
// kept where p - 130 saturated is above 0. Without: t = p - 128 saturated;
// the map is 2t + 1 where t is at least 3.
template <class V>
struct RawMap8 {
    using T = typename V::T;
    T a, b, c;
    RawMap8() {
        if constexpr (V::kHasSign) {
            a = V::Set8(255);
            b = V::Set8(130);
        } else {
            a = V::Set8(128);
            b = V::Set8(2);
            c = V::Set8(1);
        }
    }
    T operator()(T p) const {
        if constexpr (V::kHasSign) {
            return V::Sign8(V::SubUS8(p, V::Xor(p, a)), V::SubUS8(p, b));
        } else {
            const T t = V::SubUS8(p, a);
            return V::And(V::Add8(V::Add8(t, t), c), V::CmpGt8(t, b));
        }
    }
};

// The OutputMap of a kernel's stores, fixed at compile time: kTone says a
// line is applied to 16-bit values before they are packed, kRaw that the
// raw-data tone map is applied to the packed bytes.
template <class V, bool kTone, bool kRaw>
struct Finish {
    const ToneKernel* kernel;
    Tone16<V> tone;
    RawMap8<V> raw;
    explicit Finish(const OutputMap& map) : kernel(map.tone), tone(map.tone) {}
    typename V::T Values(typename V::T v) const { return kTone ? tone(v) : v; }
    typename V::T Bytes(typename V::T b) const { return kRaw ? raw(b) : b; }
    // Bytes as they are to be stored: widened in each 128-bit lane for the
    // line and packed back, which keeps their order.
    typename V::T Map(typename V::T b) const {
        return Bytes(kTone ? V::Pack(Values(V::WidenLo(b)), Values(V::WidenHi(b))) : b);
    }
    std::uint8_t One(unsigned v) const {
        const std::uint8_t toned = kTone ? ToneOne(*kernel, v) : static_cast<std::uint8_t>(v);
        return kRaw ? RawToneValue(toned) : toned;
    }
};

// Runs body(std::integral_constant<bool, tone>, std::integral_constant<bool,
// raw>) with the map's two choices as constants.
template <class Body>
void WithMap(const OutputMap& map, Body body) {
    using Yes = std::true_type;
    using No = std::false_type;
    if (map.tone != nullptr) {
        if (map.raw) {
            body(Yes{}, Yes{});
        } else {
            body(Yes{}, No{});
        }
    } else if (map.raw) {
        body(No{}, Yes{});
    } else {
        body(No{}, No{});
    }
}

template <class V>
void RawToneMap(std::uint8_t* image, std::size_t count) {
    constexpr std::size_t N = V::kBytes;
    const RawMap8<V> raw;
    auto map = [&](std::uint8_t* at) { V::Store(at, raw(V::Load(at))); };
    std::size_t n = 0;
    // Four vectors a step: the map is a few operations a byte, and the loop's
    // own count and branch would otherwise be a good part of them.
    for (; n + 4 * N <= count; n += 4 * N) {
        map(image + n);
        map(image + n + N);
        map(image + n + 2 * N);
        map(image + n + 3 * N);
    }
    for (; n + N <= count; n += N) map(image + n);
    for (; n < count; ++n) image[n] = RawToneValue(image[n]);
}

template <class V, bool kTone, bool kRaw>
void MapBytesWith(const std::uint8_t* from, std::uint8_t* to, std::size_t count, const Finish<V, kTone, kRaw>& finish) {
    constexpr std::size_t N = V::kBytes;
    std::size_t n = 0;
    for (; n + N <= count; n += N) V::Store(to + n, finish.Map(V::Load(from + n)));
    for (; n < count; ++n) to[n] = finish.One(from[n]);
}

template <class V>
void MapBytes(const std::uint8_t* from, std::uint8_t* to, std::size_t count, const OutputMap& map) {
    if (map.tone == nullptr && !map.raw) {
        if (from != to) std::memmove(to, from, count);
        return;
    }
    WithMap(map, [&](auto tone, auto raw) { MapBytesWith(from, to, count, Finish<V, tone, raw>(map)); });
}

// 8c + l + r + u + d in 16-bit lanes (lo: the first half of the bytes of
// each 128-bit lane, hi: the second). Where byte pairs can be multiplied
// and added: (c, l) by (8, 1), (r, u) by (1, 1), d widened.
template <class V>
void WeightedSum(typename V::T c, typename V::T l, typename V::T r, typename V::T u, typename V::T d, typename V::T* lo,
                 typename V::T* hi) {
    if constexpr (V::kMultipliesBytePairs) {
        const typename V::T centre = V::Set16(0x0108);  // bytes 8, 1
        const typename V::T ones = V::Set8(1);
        *lo = V::Add16(V::Add16(V::MulAddPairs(V::UnpackLo8(c, l), centre), V::MulAddPairs(V::UnpackLo8(r, u), ones)),
                       V::WidenLo(d));
        *hi = V::Add16(V::Add16(V::MulAddPairs(V::UnpackHi8(c, l), centre), V::MulAddPairs(V::UnpackHi8(r, u), ones)),
                       V::WidenHi(d));
    } else {
        V::WeightedSum(c, l, r, u, d, lo, hi);
    }
}

// The bright-neighbour test of each pixel, taken once (V::Bright) and held
// for the three output rows that read the pixel as a neighbour: each row's
// results between a vector's worth of spare bytes on either side, which the
// loads one column left and right of the row's ends reach (the lanes there
// take the centre whatever the test says).
template <class V>
struct BrightRows {
    static constexpr int kPad = V::kBytes;
    static constexpr int kStride = kRow + 2 * kPad;
    alignas(32) std::uint8_t rows[3][kStride];
    BrightRows() { std::memset(rows, 0, sizeof rows); }
    std::uint8_t* operator[](int k) { return rows[k] + kPad; }
};

// One output row from the rows up, row and down and their tests; the down
// row's test is taken here, as its pixels are loaded, and stored for the
// rows after, unless kDownKnown.
template <class V, bool kDownKnown, bool kTone, bool kRaw>
[[gnu::always_inline]] inline void SmoothRowT(const std::uint8_t* up, const std::uint8_t* row, const std::uint8_t* down,
                                              const std::uint8_t* upBright, const std::uint8_t* bright,
                                              std::uint8_t* downBright, std::uint8_t* out,
                                              const Finish<V, kTone, kRaw>& finish) {
    using T = typename V::T;
    constexpr int N = V::kBytes;
    static_assert(kRow % N == 0, "whole vectors per row");
    const T divide = V::Set16(kDivideBy12);
    const Finish<V, kTone, kRaw> map = finish;  // kept in registers (as in WindowRowsT)
    // Sixteen steps a row (eight with AVX2), laid out in a straight line: the
    // first and last column's tests and the loop's own count go.
#pragma GCC unroll 16
    for (int x = 0; x < kRow; x += N) {
        const T c = V::Load(row + x);
        auto neighbour = [&](T v, const std::uint8_t* test) { return V::DarkOrCentre(v, c, V::LoadTest(test)); };
        // The neighbours beyond the first and last column count as the centre:
        // the row shifted by one with its own end pixel repeated gives exactly
        // that. Shifted in registers: a vector put together in memory byte by
        // byte and loaded whole stalls on the stores it is made of.
        const T l = neighbour(x == 0 ? V::ShiftInFirst(c) : V::Load(row + x - 1), bright + x - 1);
        const T r = neighbour(x + N == kRow ? V::ShiftInLast(c) : V::Load(row + x + 1), bright + x + 1);
        const T u = neighbour(V::Load(up + x), upBright + x);
        const T below = V::Load(down + x);
        T d;
        if constexpr (kDownKnown) {
            d = neighbour(below, downBright + x);
        } else {
            const T test = V::Bright(below);
            V::Store(downBright + x, test);
            d = V::DarkOrCentre(below, c, test);
        }
        T lo, hi;
        WeightedSum<V>(c, l, r, u, d, &lo, &hi);  // 8c + l + r + u + d, 16-bit
        lo = map.Values(V::MulHiU16(lo, divide));
        hi = map.Values(V::MulHiU16(hi, divide));
        V::Store(out + x, map.Bytes(V::Pack(lo, hi)));
    }
}

template <class V, bool kTone, bool kRaw>
void SmoothFrameT(const std::uint8_t* frame, RowSpan out, const OutputMap& map) {
    const Finish<V, kTone, kRaw> finish(map);
    BrightRows<V> held;
    // The tests of the rows up, row and down, turned over at each row.
    std::uint8_t *upBright = held[0], *bright = held[0], *downBright = held[1], *spare = held[2];
    for (int x = 0; x < kRow; x += V::kBytes) V::Store(bright + x, V::Bright(V::Load(frame + x)));
    std::uint8_t* to = out.first;
    // No row above the first or below the last: the row itself stands in,
    // which counts the missing neighbour as the centre.
    const std::uint8_t* row = frame;
    SmoothRowT<V, false>(row, row, row + kRow, upBright, bright, downBright, to, finish);
    for (int y = 1; y + 1 < kRows; ++y) {
        row += kRow;
        to += out.stride;
        upBright = bright;
        bright = downBright;
        downBright = spare;
        spare = upBright;
        SmoothRowT<V, false>(row - kRow, row, row + kRow, upBright, bright, downBright, to, finish);
    }
    row += kRow;
    to += out.stride;
    SmoothRowT<V, true>(row - kRow, row, row, bright, downBright, downBright, to, finish);
}

template <class V>
void SmoothFrame(const std::uint8_t* frame, RowSpan out, const OutputMap& map) {
    WithMap(map, [&](auto tone, auto raw) { SmoothFrameT<V, tone, raw>(frame, out, map); });
}

// Where an interpolated row keeps the value of window column j. Where the
// vector type packs two vectors of 16-bit values lane by lane (AVX2) and the
// window is made in whole groups, each 32 columns are held as columns 0-7
// and 16-23, then 8-15 and 24-31 (bits 3 and 4 of j exchanged): the pack
// then gives the 32 bytes in order with no move across the lanes.
template <class V>
bool InterleavedRows(const ResampleTables& t) {
    static_assert(!V::kPacksByLane || V::kBytes == kInterleaveGroup, "one step a group");
    return V::kPacksByLane && t.groupedColumns > 0;
}

inline int InterleavedIndex(int j) {
    return (j & ~24) | ((j & 8) << 1) | ((j & 16) >> 1);
}

// The columns an interpolated row holds: the window's, in whole groups
// where it is made so.
inline int HeldColumns(const ResampleTables& t) {
    return t.groupedColumns > 0 ? t.groupedColumns : t.columns;
}

template <class V>
void InterpolateRowPlain(const std::uint8_t* source, const ResampleTables& t, std::uint16_t* out) {
    const bool interleaved = InterleavedRows<V>(t);
    const int columns = HeldColumns(t);
    for (int j = 0; j < columns; ++j) {
        const ResampleTap& c = t.column[j];
        out[interleaved ? InterleavedIndex(j) : j] =
            static_cast<std::uint16_t>(source[c.near] * c.wNear + source[c.far] * c.wFar + kRoundHalf);
    }
}

// Two rows, one after the other.
template <class V>
void InterpolateRowsPlain(const std::uint8_t* first, const std::uint8_t* second, const ResampleTables& t,
                          std::uint16_t* firstOut, std::uint16_t* secondOut) {
    InterpolateRowPlain<V>(first, t, firstOut);
    InterpolateRowPlain<V>(second, t, secondOut);
}

// One stored block of 8 columns a 128-bit vector, its (near, far) pairs
// shuffled out of its 16-byte window (V::Shuffle) and weighted
// (V::MulAddPairs), for both rows with the same table loads, into its place
// in the plain order: for a window made in whole groups the tables hold each
// group's blocks in the order 0, 2, 1, 3 (for the AVX2 kernel), which is
// undone here.
template <class V>
void InterpolateRowsGathered(const std::uint8_t* first, const std::uint8_t* second, const ResampleTables& t,
                             std::uint16_t* firstOut, std::uint16_t* secondOut) {
    static_assert(V::kBytes == 2 * kGatherBlock, "one block a vector");
    if (!t.gather) {
        InterpolateRowsPlain<V>(first, second, t, firstOut, secondOut);
        return;
    }
    const typename V::T half = V::Set16(kRoundHalf);
    auto block = [&](int stored, int at) {
        const std::uint32_t start = t.blockStart[stored];
        const typename V::T control = V::Load(t.control[stored]);
        const typename V::T weight = V::Load(t.weight[stored]);
        auto row = [&](const std::uint8_t* source, std::uint16_t* out) {
            const typename V::T pairs = V::Shuffle(V::Load(source + start), control);
            V::Store(out + at * kGatherBlock, V::Add16(V::MulAddPairs(pairs, weight), half));
        };
        row(first, firstOut);
        row(second, secondOut);
    };
    if (t.groupedColumns > 0) {
        const int groups = t.groupedColumns / kInterleaveGroup;
#pragma GCC unroll 8
        for (int g = 0; g < groups; ++g) {
            const int b = 4 * g;
            block(b, b);
            block(b + 1, b + 2);
            block(b + 2, b + 1);
            block(b + 3, b + 3);
        }
        return;
    }
    const int columns = t.columns;
    for (int b = 0; b * kGatherBlock < columns; ++b) block(b, b);
}

inline std::uint8_t BlendOne(std::uint16_t base, std::uint16_t other, int weight) {
    return static_cast<std::uint8_t>((base * (128 - weight) + other * weight) >> 14);
}

// base * (128 - w) + other * w shifted down by 14 bits, both rows already
// carrying half of the rounding term, w the smaller weight (at most 63):
// written as 128 * base + w * (other - base), the shift by 14 splits into
// floor(w * d / 128), which one signed 16-bit high multiply by w * 512 gives
// exactly, and a shift by 7 of base plus that. With both weights 64 it is
// (base + other) >> 8. In whole groups (kGrouped: count is a multiple of
// 32, and the rows are held interleaved where the vector type packs by
// lane), or in steps that end at the last column.
template <class V, bool kGrouped, bool kTone, bool kRaw>
[[gnu::always_inline]] inline void BlendRowT(const std::uint16_t* base, const std::uint16_t* other,
                                             const ResampleRowPlan& plan, int count, std::uint8_t* work,
                                             std::uint8_t* out, const Finish<V, kTone, kRaw>& finish) {
    using T = typename V::T;
    constexpr int N = V::kBytes;  // output bytes per step, from two vectors of 16-bit values
    if (!kGrouped && count < N) {
        for (int x = 0; x < count; ++x) {
            const std::uint8_t v = BlendOne(base[x], other[x], plan.weight);
            work[x] = v;
            out[x] = finish.One(v);
        }
        return;
    }
    const T weight = V::Set16(plan.weight * 512);
    auto run = [&](auto mean) {
        auto blend = [&](int at) {
            const T b = V::Load(base + at), o = V::Load(other + at);
            if constexpr (decltype(mean)::value) return V::template SrlI16<8>(V::Add16(b, o));
            return V::template SrlI16<7>(V::Add16(b, V::MulHiS16(V::Sub16(o, b), weight)));
        };
        auto step = [&](int x, auto interleaved) {
            auto pack = [&](T a, T b) {
                if constexpr (decltype(interleaved)::value) {
                    return V::Pack(a, b);
                } else {
                    return V::PackSequence(a, b);
                }
            };
            const T s0 = blend(x);
            const T s1 = blend(x + N / 2);
            const T bytes = pack(s0, s1);
            V::Store(work + x, bytes);
            V::Store(out + x, finish.Bytes(kTone ? pack(finish.Values(s0), finish.Values(s1)) : bytes));
        };
        using ByLane = std::integral_constant<bool, V::kPacksByLane>;
        if constexpr (kGrouped) {
            // A whole output row (most records): a fixed number of steps,
            // laid out in a straight line.
            if (count == kRow) {
#pragma GCC unroll 16
                for (int x = 0; x < kRow; x += N) step(x, ByLane{});
                return;
            }
#pragma GCC unroll 8
            for (int x = 0; x < count; x += N) step(x, ByLane{});
            return;
        }
        int x = 0;
        for (; x + N <= count; x += N) step(x, std::false_type{});
        // The last step overlaps the one before rather than running past the
        // row: it writes the same bytes again.
        if (x < count) step(count - N, std::false_type{});
    };
    if (plan.mean) {
        run(std::true_type{});
    } else {
        run(std::false_type{});
    }
}

// `count` bytes from `at` white (a vector's worth at most, stored from both
// ends where it is more than one store).
inline void StoreWhite(std::uint8_t* at, int count, const std::uint8_t* white16) {
    if (count >= 16) {
        for (int x = 0; x < count - 16; x += 16) std::memcpy(at + x, white16, 16);
        std::memcpy(at + count - 16, white16, 16);
    } else if (count >= 8) {
        std::memcpy(at, white16, 8);
        std::memcpy(at + count - 8, white16, 8);
    } else {
        for (int x = 0; x < count; ++x) at[x] = white16[0];
    }
}

// The source row pairs a window row needs interpolated before it, into the
// held rows; out of line, so that the rows' loop keeps its values in
// registers.
template <class Interpolate>
[[gnu::noinline]] void FillPairs(const std::uint8_t* frame, const ResampleTables& t, std::uint16_t (*held)[kRow],
                                 const ResampleRowPlan& plan, Interpolate interpolate) {
    const std::size_t sourceStride = static_cast<std::size_t>(t.sourceWidth);
    const std::uint32_t lastRow = static_cast<std::uint32_t>(t.sourceHeight - 1);
    for (int k = 0; k < 2 && plan.fill[k] != ResampleRowPlan::kNone; ++k) {
        const std::uint32_t pair = plan.fill[k];
        const std::uint32_t second = std::min(2 * pair + 1, lastRow);
        std::uint16_t* into = held[2 * plan.into[k]];
        interpolate(frame + 2 * pair * sourceStride, frame + second * sourceStride, t, into, into + kRow);
    }
}

// Window rows first to end, written from workRow and to on: each from two
// source rows interpolated across the window and blended as its plan says
// (ResampleRowPlan), the pairs it needs interpolated first by
// `interpolate(row 2q, row 2q + 1, tables, into, into)`, which shares the
// tables' loads between the two rows; in whole groups with kGrouped, and
// then with kOwnRow their columns past the window go to a row of their own
// rather than into the work buffer. A window narrower than the output leaves
// a white border on either side: on the left as whole vectors from the start
// of the row before the window, whose bytes replace theirs where they reach
// into it; on the right stored after the window, from its last column on.
template <class V, bool kGrouped, bool kOwnRow, bool kTone, bool kRaw, class Interpolate>
void WindowRowsT(const std::uint8_t* frame, const ResampleTables& t, std::uint16_t (*held)[kRow], int first, int end,
                 std::uint8_t* workRow, std::uint8_t* to, std::ptrdiff_t stride, const Finish<V, kTone, kRaw>& finish,
                 Interpolate interpolate) {
    constexpr int N = V::kBytes;
    // A copy of the map's constants of the loop's own: the stores through
    // byte pointers could otherwise change the caller's, which would be read
    // again after each.
    const Finish<V, kTone, kRaw> map = finish;
    const std::size_t workStride = static_cast<std::size_t>(t.targetWidth);
    const int columns = t.columns, count = kGrouped ? t.groupedColumns : t.columns;
    const int left = t.outColumn, right = t.outColumn + columns;
    std::uint8_t white16[16];
    std::memset(white16, map.One(kWhite), sizeof white16);
    const typename V::T white = V::Set8(white16[0]);
    for (int i = first; i < end; ++i, workRow += workStride, to += stride) {
        const ResampleRowPlan& plan = t.plan[i];
        if (plan.fill[0] != ResampleRowPlan::kNone) FillPairs(frame, t, held, plan, interpolate);
        std::uint8_t* row = to - left;
        for (int x = 0; x < left; x += N) V::Store(row + std::min(x, kRow - N), white);
        if constexpr (kOwnRow) {
            alignas(32) std::uint8_t own[kRow];
            BlendRowT<V, kGrouped>(held[plan.base], held[plan.other], plan, count, own, to, map);
            std::memcpy(workRow, own, static_cast<std::size_t>(columns));
        } else {
            BlendRowT<V, kGrouped>(held[plan.base], held[plan.other], plan, count, workRow, to, map);
        }
        if (right < kRow) StoreWhite(row + right, kRow - right, white16);
    }
}

// The window's rows (WindowRowsT): in whole groups where the tables say so,
// the last row's columns past the window kept out of the work buffer.
template <class V, bool kTone, bool kRaw, class Interpolate>
void ResampleWindowT(const std::uint8_t* frame, const ResampleTables& t, std::uint8_t* work, RowSpan out,
                     const OutputMap& map, Interpolate interpolate) {
    const Finish<V, kTone, kRaw> finish(map);
    alignas(32) std::uint16_t held[4][kRow];
    const int rows = t.rows;
    const std::size_t workStride = static_cast<std::size_t>(t.targetWidth);
    std::uint8_t* workRow = work + static_cast<std::size_t>(t.firstRow) * workStride + t.firstColumn;
    auto run = [&](auto grouped, auto ownRow, int first, int end) {
        WindowRowsT<V, decltype(grouped)::value, decltype(ownRow)::value>(
            frame, t, held, first, end, workRow + static_cast<std::size_t>(first) * workStride,
            out.first + first * out.stride, out.stride, finish, interpolate);
    };
    using Yes = std::true_type;
    using No = std::false_type;
    if (t.groupedColumns == 0) {
        run(No{}, No{}, 0, rows);
    } else if (t.groupedColumns == t.columns) {
        run(Yes{}, No{}, 0, rows);
    } else {
        // A row made in whole groups writes past its window's columns into
        // the rows after it, which they then write again; the rows whose
        // spill would pass the window's last row (one, unless the work rows
        // are narrower than the spill) go through a row of their own.
        const int spill = t.groupedColumns - t.columns;
        const int stride = t.targetWidth;
        const int ownFrom = std::max(0, rows - (spill + stride - 1) / stride);
        run(Yes{}, No{}, 0, ownFrom);
        run(Yes{}, Yes{}, ownFrom, rows);
    }
}

template <class V, class Interpolate>
void ResampleWindow(const std::uint8_t* frame, const ResampleTables& t, std::uint8_t* work, RowSpan out,
                    const OutputMap& map, Interpolate interpolate) {
    WithMap(map, [&](auto tone, auto raw) { ResampleWindowT<V, tone, raw>(frame, t, work, out, map, interpolate); });
}

inline void KeystoneRowPlain(const std::uint8_t* source, const KeystoneTables& t, int r, int r2, std::uint8_t* out) {
    const std::uint32_t* a = t.pixel[r];
    if (r == r2) {
        for (int x = 0; x < kRow; ++x) out[x] = source[a[x]];
        return;
    }
    const std::uint32_t* b = t.pixel[r2];
    for (int x = 0; x < kRow; ++x) out[x] = static_cast<std::uint8_t>((source[a[x]] + source[b[x]]) >> 1);
}

// One output row of the keystone correction from the gathers, when the
// tables of both its source rows allow them; false otherwise. Each
// V::kBytes output bytes of a source row are gathered at once
// (V::GatherGroups, one or two groups of 16), two rows' put together by their
// truncated mean (V::FloorMean); the steps are laid out in a straight line,
// once for a single source row and once for the mean of two.
template <class V, bool kTone, bool kRaw>
bool KeystoneRowGathered(const std::uint8_t* frame, const KeystoneTables& t, int r, int r2, std::uint8_t* out,
                         const Finish<V, kTone, kRaw>& finish) {
    if (!t.gather[r] || !t.gather[r2]) return false;
    const std::uint8_t* upper = frame + r * kKeystoneSourceWidth;
    const std::uint8_t* lower = frame + r2 * kKeystoneSourceWidth;
    auto steps = [&](auto mean) {
#pragma GCC unroll 16
        for (int x = 0; x < kRow; x += V::kBytes) {
            const int g = x / kKeystoneGroup;
            typename V::T v = V::GatherGroups(upper, t.group[r] + g, t);
            if constexpr (decltype(mean)::value) v = V::FloorMean(v, V::GatherGroups(lower, t.group[r2] + g, t));
            V::Store(out + x, finish.Map(v));
        }
    };
    if (r2 == r) {
        steps(std::false_type{});
    } else {
        steps(std::true_type{});
    }
    return true;
}

// The keystone correction's rows: output row y from source row upperRow[y],
// or the truncated mean of it and source row lowerRow[y].
// `gathered(frame, tables, r, r2, to, finish)` makes a row with the vector
// gathers where the tables allow it, and says whether it did.
template <class V, bool kTone, bool kRaw, class Gathered>
void KeystoneFrameT(const std::uint8_t* frame, const KeystoneTables& t, RowSpan out, const OutputMap& map,
                    Gathered gathered) {
    const Finish<V, kTone, kRaw> finish(map);
    std::uint8_t* to = out.first;
    for (int y = 0; y < kRows; ++y, to += out.stride) {
        const int r = t.upperRow[y], r2 = t.lowerRow[y];
        if (gathered(frame, t, r, r2, to, finish)) continue;
        KeystoneRowPlain(frame, t, r, r2, to);
        MapBytesWith(to, to, kRow, finish);
    }
}

template <class V, class Gathered>
void KeystoneFrame(const std::uint8_t* frame, const KeystoneTables& t, RowSpan out, const OutputMap& map,
                   Gathered gathered) {
    WithMap(map, [&](auto tone, auto raw) { KeystoneFrameT<V, tone, raw>(frame, t, out, map, gathered); });
}

}  // namespace
}  // namespace livescan
