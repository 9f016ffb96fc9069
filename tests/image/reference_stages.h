// The image stages as plainly defined, one pixel at a time, with nothing
// shared with the library: the references that the library's faster paths
// are checked against.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace livescan::reference {

using Image = std::vector<std::uint8_t>;

// The C++ standard fixes the sequence of mt19937 for a given seed, so a size and a seed name the
// same image on each platform. The low eight bits of each draw are kept.
inline Image RandomImage(int width, int height, std::uint32_t seed) {
    std::mt19937 random(seed);
    Image image(static_cast<std::size_t>(width) * height);
    for (auto& p : image) p = static_cast<std::uint8_t>(random());
    return image;
}

inline Image Flip(const Image& image, int w, int h) {
    Image out(image.size());
    for (int r = 0; r < h; ++r) std::memcpy(&out[r * w], &image[(h - 1 - r) * w], w);
    return out;
}

// One axis of the resampling rule: source index pair and weights.
struct Axis {
    // The weights are in 1/128 and add up to 128, so a pair of pixels keeps its overall
    // brightness.
    int near, far, wNear, wFar;
};

// Takes t from 0 to targetSize - 1. From 152 to 212, t = 1 gives 19456 / 212 = 91, so pixel 0
// weighs 37 and pixel 1 weighs 91.
inline Axis ResampleAxis(int t, int sourceSize, int targetSize) {
    // 64 bits are needed: row 8097 of a 2073 to 8098 resampling gives 8097 * 2073 * 128 =
    // 2148490368, just past the largest 32-bit int.
    const std::int64_t q = static_cast<std::int64_t>(t) * sourceSize * 128 / targetSize;
    const int whole = static_cast<int>(q / 128);
    const int fraction = static_cast<int>(q - 128 * whole);
    // At the end of the axis there is no next pixel, so the last one serves as both near and far.
    Axis a{whole, whole + 1 < sourceSize ? whole + 1 : sourceSize - 1, 128 - fraction, fraction};
    // An exact hit is still averaged evenly with the next pixel: from 152 to 212, t = 53 falls on
    // pixel 38 and takes half of 38 and half of 39. With equal sizes the weights stay 128 and 0,
    // which copies the axis.
    if (fraction == 0 && sourceSize != targetSize) a.wNear = a.wFar = 64;
    return a;
}

inline Image Resample(const Image& source, int sw, int sh, int dw, int dh) {
    Image target(static_cast<std::size_t>(dw) * dh);
    for (int i = 0; i < dh; ++i) {
        const Axis y = ResampleAxis(i, sh, dh);
        for (int j = 0; j < dw; ++j) {
            const Axis x = ResampleAxis(j, sw, dw);
            auto s = [&](int col, int row) {
                return static_cast<int>(source[static_cast<std::size_t>(row) * sw + col]);
            };
            // The four weight products add up to 128 * 128 = 16384, so 8192 rounds to nearest and
            // the shift by 14 divides. The largest sum, 255 * 16384 + 8192, shifts down to 255 and
            // needs no clamp.
            const int sum = s(x.near, y.near) * x.wNear * y.wNear + s(x.far, y.near) * x.wFar * y.wNear +
                            s(x.near, y.far) * x.wNear * y.wFar + s(x.far, y.far) * x.wFar * y.wFar + 8192;
            target[static_cast<std::size_t>(i) * dw + j] = static_cast<std::uint8_t>(sum >> 14);
        }
    }
    return target;
}

// 256 x 360 output: the source centred on white or cropped to its middle.
inline Image CentreCrop(const Image& source, int w, int h) {
    Image out(256 * 360, 255);
    const int ox = w > 256 ? 0 : (256 - w) / 2, sx = w > 256 ? (w - 256) / 2 : 0, cols = w > 256 ? 256 : w;
    const int oy = h > 360 ? 0 : (360 - h) / 2, sy = h > 360 ? (h - 360) / 2 : 0, rows = h > 360 ? 360 : h;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) out[(oy + r) * 256 + ox + c] = source[(sy + r) * w + sx + c];
    return out;
}

inline Image Smooth(const Image& image, int w, int h) {
    Image out(image.size());
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Pixels are read from the input and written to a separate image, so a neighbour's
            // smoothed value never feeds into the next pixel.
            const int c = image[y * w + x];
            auto neighbour = [&](int nx, int ny) {
                // Outside the frame the centre stands in for the neighbour, as it does for bright
                // ones, so the divisor stays 12 everywhere. With centre 100 and neighbours 40,
                // 240, 100 and 101 the sum is 1141 and the result 95.
                if (nx < 0 || ny < 0 || nx >= w || ny >= h) return c;
                const int v = image[ny * w + nx];
                return v >= 236 ? c : v;
            };
            const int sum =
                8 * c + neighbour(x - 1, y) + neighbour(x, y - 1) + neighbour(x + 1, y) + neighbour(x, y + 1);
            out[y * w + x] = static_cast<std::uint8_t>(sum / 12);
        }
    }
    return out;
}

// The keystone correction step by step: every position computed per pixel,
// one row area carried from row to row, the planes in the work buffer.
inline void Keystone(const std::uint8_t* source, std::uint8_t* work, std::uint8_t* out) {
    std::uint8_t* planeA = work;
    std::uint8_t* planeB = work + 120000;
    std::uint8_t area[300];
    // The filler does not reach the planes: neighbouring source columns land at most 0.82 apart,
    // so each row writes all 300 bytes.
    std::memset(area, 0x77, sizeof area);
    for (int r = 0; r <= 301; ++r) {
        const int y = 301 - r;
        // The stretch falls from about 1.0905 in row 0 to 1.01 in row 301.
        const double k = y * 0.052980132450331126 * 0.005050505050505051 + 1.01;
        for (int i = 0; i < 400; ++i) {
            // The cast truncates toward zero, so positions between -1 and 0 also land on byte 0.
            // Where two columns share a byte, the one further right stays.
            const int x = static_cast<int>(((i - 200) * k + 200) * 0.75 + 1);
            if (x >= 0 && x < 300) area[x] = source[r * 400 + i];
        }
        std::memcpy(planeA + r * 300, area, 300);
    }
    int prev = 0;
    for (int j = 0; j < 300; ++j) {
        const int b = static_cast<int>(j * 1.2033333333333334);
        // Row b must be in place before the gap above it is filled, as the mean takes rows b and
        // prev.
        std::memcpy(planeB + b * 300, planeA + (j + 2) * 300, 300);
        if (b - prev > 1) {
            for (int x = 0; x < 300; ++x) {
                planeB[(b - 1) * 300 + x] =
                    static_cast<std::uint8_t>((planeB[b * 300 + x] + planeB[prev * 300 + x]) >> 1);
            }
        }
        prev = b;
    }
    // Skipping (300 - 256) / 2 = 22 columns keeps the middle of each row.
    for (int r = 0; r < 360; ++r) std::memcpy(out + r * 256, planeB + r * 300 + 22, 256);
}

inline Image Keystone(const Image& source) {
    Image work(240000), out(256 * 360);
    Keystone(source.data(), work.data(), out.data());
    return out;
}

inline Image Map(Image image, const std::uint8_t* table) {
    for (auto& p : image) p = table[p];
    return image;
}

// In effect 2p - 255 with the low end cut to black: 200 becomes 145, 131 becomes 7, and 130 gives
// d = 250 and so 0.
inline std::uint8_t RawTone(int p) {
    const int d = 2 * (255 - p);
    return static_cast<std::uint8_t>(d < 250 ? 255 - d : 0);
}

}  // namespace livescan::reference
