// A tone curve in a form the vector kernels evaluate without a table lookup.
#pragma once

#include <cstdint>

namespace livescan {

// Every curve BuildToneCurve makes is a clamped straight line, and each of
// them equals, for all 256 inputs p, the 16-bit expression with one
// multiplication (the high half of an unsigned 16 x 16-bit product)
//   t = (p << scale) + add;  g = (t * multiplier >> 16) - offset   (mod 2^16)
// read as signed and clamped to 0..255 (the usual saturating pack); t stays
// within 16 bits. `linear` says the expression was checked against `table`
// for every input; any other curve goes through `table` byte by byte.
struct ToneKernel {
    std::uint8_t table[256];
    bool linear;
    std::uint16_t scale;
    std::uint16_t add;
    std::uint16_t multiplier;
    std::uint16_t offset;
};

// The expression above for one input.
inline std::uint8_t LinearToneValue(const ToneKernel& k, unsigned p) {
    const std::uint32_t t = ((p << k.scale) + k.add) & 0xFFFFu;
    const std::uint16_t g = static_cast<std::uint16_t>(((t * k.multiplier) >> 16) - k.offset);
    const std::int16_t s = static_cast<std::int16_t>(g);
    return static_cast<std::uint8_t>(s < 0 ? 0 : s > 255 ? 255 : s);
}

// Fills `kernel` for `curve`: the table, and the line when one reproduces it.
void PrepareToneKernel(const std::uint8_t* curve, ToneKernel* kernel);

}  // namespace livescan
