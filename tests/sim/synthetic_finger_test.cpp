// The simulated sensors' synthetic finger: the same seed and impression give
// the same frame, impressions differ as presses do and only as much as their
// ranges allow, ridges have a real finger's spacing at each resolution, the
// contact area lies on a light background, row order follows the record, and
// after the library's pipeline every sensor shows the same finger: the
// keystone sensor's frame comes out of the correction undistorted, the
// resampled sensors' images lie on the 256 x 360 sensor's where they overlap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "device/device_params.h"
#include "image/frame_ops.h"
#include "image/frame_pipeline.h"
#include "sim/sim_storage_device.h"
#include "sim/synthetic_finger.h"

namespace livescan::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct SensorCase {
    const char* name;
    DeviceParams params;
};

const SensorCase kSensors[] = {
    {"fpc1011c", MakeParams(kSensorFpc1011c, 152, 200, 363, 363)},
    {"256x360", MakeParams(kSensor256x360, 256, 360, 500, 500)},
    {"400x302 keystone", MakeParams(kSensorKeystone, 400, 302, 500, 500)},
    {"custom 300x400@450", MakeParams(7, 300, 400, 450, 450)},
};

// The ridge period in pixels of the n x n patch at (x0, y0): the radius of
// the strongest ring of its windowed power spectrum. `share` receives the
// part of the patch's (non-constant) power within one frequency step of it.
double DominantPeriod(const Bytes& image, int width, int x0, int y0, int n, double* share = nullptr) {
    const double pi = 3.14159265358979323846;
    std::vector<double> patch(static_cast<std::size_t>(n) * n);
    double mean = 0;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) mean += image[static_cast<std::size_t>(y0 + y) * width + x0 + x];
    mean /= n * n;
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            const double window =
                (0.5 - 0.5 * std::cos(2 * pi * (x + 0.5) / n)) * (0.5 - 0.5 * std::cos(2 * pi * (y + 0.5) / n));
            patch[static_cast<std::size_t>(y) * n + x] =
                (image[static_cast<std::size_t>(y0 + y) * width + x0 + x] - mean) * window;
        }
    }
    // A plain DFT, rows then columns.
    std::vector<std::complex<double>> turn(n), rows(patch.size()), full(patch.size());
    for (int k = 0; k < n; ++k) turn[k] = std::polar(1.0, -2 * pi * k / n);
    for (int y = 0; y < n; ++y)
        for (int u = 0; u < n; ++u) {
            std::complex<double> s = 0;
            for (int x = 0; x < n; ++x) s += patch[y * n + x] * turn[(u * x) % n];
            rows[y * n + u] = s;
        }
    for (int u = 0; u < n; ++u)
        for (int v = 0; v < n; ++v) {
            std::complex<double> s = 0;
            for (int y = 0; y < n; ++y) s += rows[y * n + u] * turn[(v * y) % n];
            full[v * n + u] = s;
        }
    // Power by radius, in half steps; the lowest rings (shading) are left out.
    std::vector<double> ring(n + 2, 0.0);
    double total = 0;
    for (int v = 0; v < n; ++v)
        for (int u = 0; u < n; ++u) {
            const int fu = u < n / 2 ? u : u - n, fv = v < n / 2 ? v : v - n;
            const double r = std::sqrt(static_cast<double>(fu * fu + fv * fv));
            if (r < 2 || r >= n / 2) continue;
            const double power = std::norm(full[v * n + u]);
            ring[static_cast<std::size_t>(r * 2)] += power;
            total += power;
        }
    // The power-weighted radius of the rings within one step of the
    // strongest.
    const std::size_t peak = std::max_element(ring.begin(), ring.end()) - ring.begin();
    double near = 0, moment = 0;
    for (std::size_t i = peak >= 2 ? peak - 2 : 0; i <= peak + 2 && i < ring.size(); ++i) {
        near += ring[i];
        moment += ring[i] * (static_cast<double>(i) + 0.5) / 2;
    }
    if (share != nullptr) *share = near / total;
    return n / (moment / near);
}

// The median of the periods of five patches around the middle of the image.
double MedianPeriod(const Bytes& image, int width, int height, int n, double* share) {
    std::vector<double> periods, shares;
    const int cx = (width - n) / 2, cy = (height - n) / 2, d = n / 3;
    const int offsets[5][2] = {{0, 0}, {-d, -d}, {d, -d}, {-d, d}, {d, d}};
    for (const auto& o : offsets) {
        double s = 0;
        periods.push_back(DominantPeriod(image, width, cx + o[0], cy + o[1], n, &s));
        shares.push_back(s);
    }
    std::sort(periods.begin(), periods.end());
    std::sort(shares.begin(), shares.end());
    *share = shares[2];
    return periods[2];
}

// Pearson correlation of the w x h windows at (ax, ay) of `a` and (bx, by) of
// `b`.
double Correlation(const Bytes& a, int aw, int ax, int ay, const Bytes& b, int bw, int bx, int by, int w, int h) {
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double va = a[static_cast<std::size_t>(ay + y) * aw + ax + x];
            const double vb = b[static_cast<std::size_t>(by + y) * bw + bx + x];
            sa += va, sb += vb, saa += va * va, sbb += vb * vb, sab += va * vb;
        }
    const double n = static_cast<double>(w) * h;
    return (sab - sa * sb / n) / std::sqrt((saa - sa * sa / n) * (sbb - sb * sb / n) + 1e-9);
}

double MeanAbsoluteDifference(const Bytes& a, const Bytes& b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) sum += std::abs(a[i] - b[i]);
    return sum / static_cast<double>(a.size());
}

Bytes Flipped(Bytes frame, int width, int height) {
    FlipVertical(frame.data(), width, height);
    return frame;
}

TEST(SyntheticFinger, EachSeedAndImpressionGivesItsOwnFrameEveryTimeAtTheSensorsSize) {
    for (const SensorCase& s : kSensors) {
        const Bytes frame = FingerFrame(s.params, 3, 1);
        EXPECT_EQ(frame.size(), s.params.imageSize) << s.name;
        EXPECT_EQ(FingerFrame(s.params, 3, 1), frame) << s.name;
        EXPECT_GT(MeanAbsoluteDifference(frame, FingerFrame(s.params, 4, 1)), 20.0)
            << s.name << ": seeds 3 and 4 look alike";
        EXPECT_GT(MeanAbsoluteDifference(frame, FingerFrame(s.params, 3, 2)), 20.0)
            << s.name << ": impressions 1 and 2 look alike";
    }
    DeviceParams broken = MakeParams(kSensor256x360, 256, 360, 500, 500);
    broken.imageSize += 1;
    EXPECT_TRUE(FingerFrame(broken, 1, 1).empty());
    EXPECT_TRUE(SynthesizeFinger(4, 360, 500, 1, 1).empty());
}

TEST(SyntheticFinger, ImpressionsVaryOnlyWithinTheirRanges) {
    // With every range closed, a press is the finger laid squarely with the
    // noise of its own; with the ranges open, presses move the ridges.
    ImpressionRanges none;
    none.shiftMm = none.rotationDeg = none.distortion = 0;
    none.pressureLow = none.pressureHigh = 1;
    none.moistureLow = none.moistureHigh = 0;
    const Bytes square = SynthesizeFinger(256, 360, 500, 6, 0);
    for (std::uint32_t impression : {1u, 2u, 7u}) {
        EXPECT_LT(MeanAbsoluteDifference(SynthesizeFinger(256, 360, 500, 6, impression, none), square), 6.0)
            << "impression " << impression;
        EXPECT_GT(MeanAbsoluteDifference(SynthesizeFinger(256, 360, 500, 6, impression), square), 20.0)
            << "impression " << impression;
    }
    // A frame's impression: the next for each frame, or always the first.
    FingerSettings settings;
    settings.firstImpression = 5;
    EXPECT_EQ(ImpressionOfFrame(settings, 1), 5u);
    EXPECT_EQ(ImpressionOfFrame(settings, 3), 7u);
    settings.sameImpression = true;
    EXPECT_EQ(ImpressionOfFrame(settings, 3), 5u);
}

TEST(SyntheticFinger, PressesBeyondTheOrdinaryRangeDegradeAsTheirOptionsSay) {
    // The press's placement and skin stay those of the same impression; a
    // slide, wetter or drier skin and the sensor's noise change the image
    // the way a real one would, the same way every time.
    const int w = 256, h = 360;
    auto press = [&](void (*set)(ImpressionRanges&)) {
        ImpressionRanges r;
        set(r);
        return SynthesizeFinger(w, h, 500, 8, 4, r);
    };
    // The spread of the grey levels in the middle of the print, and their
    // 10th and 90th percentiles there.
    struct Spread {
        double deviation;
        int dark, light;
    };
    auto spread = [&](const Bytes& image) {
        std::vector<int> v;
        double sum = 0, squares = 0;
        for (int y = h / 2 - 40; y < h / 2 + 40; ++y)
            for (int x = w / 2 - 40; x < w / 2 + 40; ++x) {
                v.push_back(image[static_cast<std::size_t>(y) * w + x]);
                sum += v.back();
                squares += v.back() * v.back();
            }
        std::sort(v.begin(), v.end());
        const double n = static_cast<double>(v.size());
        return Spread{std::sqrt(squares / n - (sum / n) * (sum / n)), v[v.size() / 10], v[v.size() * 9 / 10]};
    };
    const Bytes still = press([](ImpressionRanges&) {});
    const Bytes slid = press([](ImpressionRanges& r) { r.motionLow = r.motionHigh = 0.8; });
    const Bytes broken = press([](ImpressionRanges& r) { r.moistureLow = r.moistureHigh = -2; });
    const Bytes dry = press([](ImpressionRanges& r) { r.moistureLow = r.moistureHigh = -1; });
    const Bytes smeared = press([](ImpressionRanges& r) { r.moistureLow = r.moistureHigh = 2; });
    const Bytes wet = press([](ImpressionRanges& r) { r.moistureLow = r.moistureHigh = 1; });
    const Bytes noisy = press([](ImpressionRanges& r) { r.noiseLow = r.noiseHigh = 60; });
    EXPECT_EQ(press([](ImpressionRanges& r) { r.motionLow = r.motionHigh = 0.8; }), slid);
    EXPECT_EQ(press([](ImpressionRanges& r) { r.moistureLow = r.moistureHigh = 2; }), smeared);
    // A slide of 0.8 mm, about two ridge periods, wipes out the ridges that
    // cross it: much of the print's contrast goes.
    EXPECT_LT(spread(slid).deviation, 0.75 * spread(still).deviation);
    // Fragments: drier than dry leaves more of the ridges' ink out.
    EXPECT_GT(spread(broken).dark, spread(dry).dark + 20);
    // Smears: wetter than wet fills the valleys.
    EXPECT_LT(spread(smeared).light, spread(wet).light - 20);
    // The sensor's noise shows on the bare glass above the fingertip.
    auto corner = [&](const Bytes& image) {
        int low = 255, high = 0;
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 12; ++x) {
                low = std::min<int>(low, image[static_cast<std::size_t>(y) * w + x]);
                high = std::max<int>(high, image[static_cast<std::size_t>(y) * w + x]);
            }
        return high - low;
    };
    EXPECT_LE(corner(still), 24);
    EXPECT_GE(corner(noisy), 60);
}

TEST(SyntheticFinger, RidgesAreSpacedAsOnARealFingerAtEachResolution) {
    // About 0.46 mm: 9 pixels at 500 dpi, 6.5 at 363 dpi.
    struct Case {
        int width, height, dpi;
    };
    for (const Case c : {Case{256, 360, 500}, Case{152, 200, 363}, Case{300, 400, 450}}) {
        const double expected = 9.0 * c.dpi / 500.0;
        for (std::uint32_t seed = 1; seed <= 3; ++seed) {
            const Bytes image = SynthesizeFinger(c.width, c.height, c.dpi, seed, 0);
            double share = 0;
            const double period = MedianPeriod(image, c.width, c.height, c.dpi >= 450 ? 64 : 48, &share);
            EXPECT_NEAR(period, expected, expected * 0.15) << c.width << "x" << c.height << " seed " << seed;
            EXPECT_GT(share, 0.4) << "no dominant ridge frequency, seed " << seed;
        }
    }
    // Brought to 500 dpi by the library, the small sensor's ridges have the
    // spacing of the others.
    const Bytes small = SynthesizeFinger(152, 200, 363, 2, 0);
    Bytes scaled(212 * 276);
    ResampleFrame(small.data(), 152, 200, scaled.data(), 212, 276);
    double share = 0;
    EXPECT_NEAR(MedianPeriod(scaled, 212, 276, 64, &share), 9.0, 9.0 * 0.15);
}

TEST(SyntheticFinger, ContactAreaHasDarkRidgesOnALightBackground) {
    for (std::uint32_t seed = 1; seed <= 4; ++seed) {
        const int w = 256, h = 360;
        const Bytes image = SynthesizeFinger(w, h, 500, seed, 0);
        auto patch = [&](int x0, int y0, int n) {
            std::vector<int> values;
            for (int y = y0; y < y0 + n; ++y)
                for (int x = x0; x < x0 + n; ++x) values.push_back(image[y * w + x]);
            std::sort(values.begin(), values.end());
            return values;
        };
        // The corners above the fingertip are background: light and flat.
        for (int x0 : {0, w - 12}) {
            const std::vector<int> corner = patch(x0, 0, 12);
            EXPECT_GE(corner[corner.size() / 10], 220) << "seed " << seed;
            EXPECT_LE(corner.back() - corner.front(), 24) << "seed " << seed;
        }
        // The middle is ridge and valley.
        const std::vector<int> middle = patch(w / 2 - 20, h / 2 - 20, 40);
        EXPECT_LT(middle[middle.size() / 10], 110) << "seed " << seed;
        EXPECT_GT(middle[middle.size() * 9 / 10], 170) << "seed " << seed;
        // Ridges cover a finger-sized part of the image, not all of it.
        const auto dark = std::count_if(image.begin(), image.end(), [](std::uint8_t p) { return p < 140; });
        EXPECT_GT(dark, static_cast<long>(image.size() * 15 / 100)) << "seed " << seed;
        EXPECT_LT(dark, static_cast<long>(image.size() * 55 / 100)) << "seed " << seed;
    }
}

TEST(SyntheticFinger, FlippedSensorsDeliverTheBottomRowFirst) {
    for (const SensorCase& s : {kSensors[0], kSensors[2]}) {
        DeviceParams flipped = s.params;
        flipped.flipRows = 1;
        EXPECT_EQ(Flipped(FingerFrame(flipped, 5, 2), s.params.width, s.params.height), FingerFrame(s.params, 5, 2))
            << s.name;
    }
}

TEST(SyntheticFinger, KeystoneCorrectionOfTheFrameGivesTheUndistortedFinger) {
    const DeviceParams keystone = MakeParams(kSensorKeystone, 400, 302, 500, 500);
    for (std::uint32_t seed : {1u, 2u}) {
        const Bytes frame = FingerFrame(keystone, seed, 3);
        Bytes corrected(kOutputBytes);
        KeystoneToOutput(frame.data(), OutputRows{corrected.data(), false}, nullptr, false);
        const Bytes undistorted = SynthesizeFinger(kOutputWidth, kOutputHeight, 500, seed, 3);
        const Bytes another = SynthesizeFinger(kOutputWidth, kOutputHeight, 500, seed + 10, 3);
        // Resampling the ridges twice costs a little sharpness, no more; a
        // frame sampled in the wrong place would be as far off as another
        // finger.
        const double off = MeanAbsoluteDifference(corrected, undistorted);
        EXPECT_LT(off, 12.0) << "seed " << seed;
        EXPECT_LT(off * 4, MeanAbsoluteDifference(corrected, another)) << "seed " << seed;
    }
}

TEST(SyntheticFinger, ResampledSensorsShowTheSameRidgesWhereTheyOverlapTheNativeOne) {
    // Brought to 500 dpi as the library does, the FPC1011C's 212 x 276 and
    // the 450-dpi sensor's 336 x 444 lie centred on the 256 x 360 sensor's
    // view of the same press.
    struct Case {
        int width, height, dpi, scaledWidth, scaledHeight;
    };
    for (const Case c : {Case{152, 200, 363, 212, 276}, Case{300, 400, 450, 336, 444}}) {
        for (std::uint32_t impression : {0u, 4u}) {
            const Bytes native = SynthesizeFinger(256, 360, 500, 8, impression);
            const Bytes other = SynthesizeFinger(256, 360, 500, 9, impression);
            const Bytes frame = SynthesizeFinger(c.width, c.height, c.dpi, 8, impression);
            Bytes scaled(static_cast<std::size_t>(c.scaledWidth) * c.scaledHeight);
            ResampleFrame(frame.data(), c.width, c.height, scaled.data(), c.scaledWidth, c.scaledHeight);
            // The overlap's middle 180 x 240, away from the ridges' ends.
            const int w = 180, h = 240, nx = (256 - w) / 2, ny = (360 - h) / 2;
            const int sx = (c.scaledWidth - w) / 2, sy = (c.scaledHeight - h) / 2;
            const double same = Correlation(scaled, c.scaledWidth, sx, sy, native, 256, nx, ny, w, h);
            const double otherFinger = Correlation(scaled, c.scaledWidth, sx, sy, other, 256, nx, ny, w, h);
            EXPECT_GT(same, 0.6) << c.dpi << " dpi, impression " << impression;
            EXPECT_LT(std::abs(otherFinger), 0.2) << c.dpi << " dpi, impression " << impression;
        }
    }
}

}  // namespace
}  // namespace livescan::sim
