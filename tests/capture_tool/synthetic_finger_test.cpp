// The simulated sensors' synthetic finger: the same seed gives the same
// frame, ridges have a real finger's spacing at each resolution, the contact
// area lies on a light background, row order follows the record, and the
// keystone sensor's frame comes out of the library's correction undistorted.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "device/device_params.h"
#include "image/frame_ops.h"
#include "image/keystone.h"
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
        moment += ring[i] * (i + 0.5) / 2;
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

double MeanAbsoluteDifference(const Bytes& a, const Bytes& b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) sum += std::abs(a[i] - b[i]);
    return sum / a.size();
}

Bytes Flipped(Bytes frame, int width, int height) {
    FlipVertical(frame.data(), width, height);
    return frame;
}

TEST(SyntheticFinger, EachSeedGivesItsOwnFrameEveryTimeAtTheSensorsSize) {
    for (const SensorCase& s : kSensors) {
        const Bytes frame = FingerFrame(s.params, 3);
        EXPECT_EQ(frame.size(), s.params.imageSize) << s.name;
        EXPECT_EQ(FingerFrame(s.params, 3), frame) << s.name;
        const Bytes other = FingerFrame(s.params, 4);
        EXPECT_GT(MeanAbsoluteDifference(frame, other), 20.0) << s.name << ": seeds 3 and 4 look alike";
    }
    DeviceParams broken = MakeParams(kSensor256x360, 256, 360, 500, 500);
    broken.imageSize += 1;
    EXPECT_TRUE(FingerFrame(broken, 1).empty());
    EXPECT_TRUE(SynthesizeFinger(4, 360, 500, 1).empty());
}

TEST(SyntheticFinger, RidgesAreSpacedAsOnARealFingerAtEachResolution) {
    // About 0.46 mm: 9 pixels at 500 dpi, 6.5 at 363 dpi.
    struct Case {
        int width, height, dpi;
    };
    for (const Case c : {Case{256, 360, 500}, Case{152, 200, 363}, Case{300, 400, 450}}) {
        const double expected = 9.0 * c.dpi / 500.0;
        for (std::uint32_t seed = 1; seed <= 3; ++seed) {
            const Bytes image = SynthesizeFinger(c.width, c.height, c.dpi, seed);
            double share = 0;
            const double period = MedianPeriod(image, c.width, c.height, c.dpi >= 450 ? 64 : 48, &share);
            EXPECT_NEAR(period, expected, expected * 0.15) << c.width << "x" << c.height << " seed " << seed;
            EXPECT_GT(share, 0.4) << "no dominant ridge frequency, seed " << seed;
        }
    }
    // Brought to 500 dpi by the library, the small sensor's ridges have the
    // spacing of the others.
    const Bytes small = SynthesizeFinger(152, 200, 363, 2);
    Bytes scaled(212 * 276);
    ResampleFrame(small.data(), 152, 200, scaled.data(), 212, 276);
    double share = 0;
    EXPECT_NEAR(MedianPeriod(scaled, 212, 276, 64, &share), 9.0, 9.0 * 0.15);
}

TEST(SyntheticFinger, ContactAreaHasDarkRidgesOnALightBackground) {
    for (std::uint32_t seed = 1; seed <= 4; ++seed) {
        const int w = 256, h = 360;
        const Bytes image = SynthesizeFinger(w, h, 500, seed);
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
        EXPECT_EQ(Flipped(FingerFrame(flipped, 5), s.params.width, s.params.height), FingerFrame(s.params, 5))
            << s.name;
    }
}

TEST(SyntheticFinger, KeystoneCorrectionOfTheFrameGivesTheUndistortedFinger) {
    const DeviceParams keystone = MakeParams(kSensorKeystone, 400, 302, 500, 500);
    for (std::uint32_t seed : {1u, 2u}) {
        const Bytes frame = FingerFrame(keystone, seed);
        Bytes work(240000), corrected(kOutputBytes);
        KeystoneCorrect(frame.data(), work.data(), corrected.data());
        const Bytes undistorted = SynthesizeFinger(kOutputWidth, kOutputHeight, 500, seed);
        const Bytes another = SynthesizeFinger(kOutputWidth, kOutputHeight, 500, seed + 10);
        // Resampling the ridges twice costs a little sharpness, no more; a
        // frame sampled in the wrong place would be as far off as another
        // finger.
        const double off = MeanAbsoluteDifference(corrected, undistorted);
        EXPECT_LT(off, 12.0) << "seed " << seed;
        EXPECT_LT(off * 4, MeanAbsoluteDifference(corrected, another)) << "seed " << seed;
    }
}

}  // namespace
}  // namespace livescan::sim
