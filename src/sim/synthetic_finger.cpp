#include "sim/synthetic_finger.h"

#include <algorithm>
#include <cmath>

#include "sim/master_print_cache.h"
#include "sim/sim_random.h"

namespace livescan::sim {

namespace {

bool Renderable(int width, int height, int dpi) {
    return width >= 8 && height >= 8 && dpi >= 100 && width <= 4096 && height <= 4096 && dpi <= 2000;
}

// A flat sensor: pixels of 25.4 / dpi mm about the middle of its area.
SensorPlane FlatPlane(int width, int height, int dpi) {
    const double mm = 25.4 / dpi, cx = (width - 1) / 2.0, cy = (height - 1) / 2.0;
    return [=](int x, int y) { return Point{(x - cx) * mm, (y - cy) * mm}; };
}

// The optics of the 400 x 302 sensor, as the library's keystone correction
// undoes them: a source row r is stretched about column 200 by k(r), which
// grows from the bottom row to the top, scaled by 0.75 and shifted by 1;
// rows from 2 on are stretched downward by 361/300; the output is cut from
// column 22. These are the correction's own constants. Each frame pixel
// sees the glass where the correction puts it in the 256 x 360 image at
// 500 dpi.
constexpr double kFirstRowFactor = 0.052980132450331126;
constexpr double kSecondRowFactor = 0.005050505050505051;
constexpr double kBaseStretch = 1.01;
constexpr double kVerticalFactor = 1.2033333333333334;
constexpr int kKeystoneWidth = 400, kKeystoneHeight = 302;

SensorPlane KeystonePlane() {
    const double mm = 25.4 / 500, cx = (256 - 1) / 2.0, cy = (360 - 1) / 2.0;
    return [=](int i, int r) {
        const double k =
            static_cast<double>(kKeystoneHeight - 1 - r) * kFirstRowFactor * kSecondRowFactor + kBaseStretch;
        // The correction puts this pixel at byte trunc(x) of its row; the
        // last of the pixels landing on a byte is the one kept, about half a
        // pixel in.
        const double x = ((i - 200) * k + 200) * 0.75 + 1 - 22 - 0.5;
        const double y = (r - 2) * kVerticalFactor;
        return Point{(x - cx) * mm, (y - cy) * mm};
    };
}

void FlipRows(std::vector<std::uint8_t>& frame, int width, int height) {
    for (int top = 0, bottom = height - 1; top < bottom; ++top, --bottom)
        std::swap_ranges(frame.begin() + static_cast<std::ptrdiff_t>(top) * width,
                         frame.begin() + static_cast<std::ptrdiff_t>(top + 1) * width,
                         frame.begin() + static_cast<std::ptrdiff_t>(bottom) * width);
}

}  // namespace

std::uint32_t ImpressionOfFrame(const FingerSettings& settings, int index) {
    if (settings.sameImpression || index < 1) return settings.firstImpression;
    return settings.firstImpression + static_cast<std::uint32_t>(index - 1);
}

std::vector<std::uint8_t> SynthesizeFinger(int width, int height, int dpi, std::uint32_t seed, std::uint32_t impression,
                                           const ImpressionRanges& ranges) {
    if (!Renderable(width, height, dpi)) return {};
    std::vector<std::uint8_t> image(static_cast<std::size_t>(width) * height);
    RenderImpression(*MasterPrintFor(seed), DrawImpression(seed, impression, ranges), width, height,
                     FlatPlane(width, height, dpi), image.data());
    return image;
}

std::vector<std::uint8_t> FingerFrame(const DeviceParams& params, std::uint32_t seed, std::uint32_t impression,
                                      const ImpressionRanges& ranges) {
    return FingerFrameOf(params, seed, DrawImpression(seed, impression, ranges));
}

std::vector<std::uint8_t> FingerFrameOf(const DeviceParams& params, std::uint32_t seed, const Impression& impression) {
    const std::size_t size = static_cast<std::size_t>(params.width) * params.height;
    if (size == 0 || size != params.imageSize) return {};
    std::vector<std::uint8_t> frame;
    if (Is400x302Sensor(params)) {
        frame.resize(size);
        RenderImpression(*MasterPrintFor(seed), impression, kKeystoneWidth, kKeystoneHeight, KeystonePlane(),
                         frame.data());
    } else {
        const int dpi = params.xResolution >= 100 ? params.xResolution : 500;
        if (Renderable(params.width, params.height, dpi)) {
            frame.resize(size);
            RenderImpression(*MasterPrintFor(seed), impression, params.width, params.height,
                             FlatPlane(params.width, params.height, dpi), frame.data());
        } else {
            frame.assign(size, 255);
        }
    }
    if (params.flipRows != 0) FlipRows(frame, params.width, params.height);
    return frame;
}

std::vector<std::uint8_t> BareFrame(const DeviceParams& params, std::uint64_t grain) {
    const std::size_t size = static_cast<std::size_t>(params.width) * params.height;
    if (size == 0 || size != params.imageSize) return {};
    std::vector<std::uint8_t> frame(size);
    Rng rng(grain);
    // The glass's grey as an impression's background has it, and its noise.
    const double glass = 238 + 4 * rng.Triangle();
    for (std::uint8_t& pixel : frame) {
        pixel = static_cast<std::uint8_t>(std::clamp(std::lround(glass + 4 * rng.Triangle()), 0L, 255L));
    }
    return frame;
}

FrameSource FingerFrames(const DeviceParams& params, const FingerSettings& settings) {
    return [params, settings](int index) {
        return FingerFrame(params, settings.seed, ImpressionOfFrame(settings, index), settings.ranges);
    };
}

StorageModel Fpc1011cFingerModel(bool flipRows, const FingerSettings& settings) {
    StorageModel model = Fpc1011cModel(flipRows);
    model.frameSource = FingerFrames(MakeParams(kSensorFpc1011c, 152, 200, 363, 363, flipRows), settings);
    return model;
}

StorageModel ParamsFingerModel(const DeviceParams& params, const FingerSettings& settings) {
    StorageModel model = ParamsModel(params);
    model.frameSource = FingerFrames(params, settings);
    return model;
}

HidModel HidFingerModel(const DeviceParams& params, const FingerSettings& settings) {
    HidModel model = MakeHidModel(params, settings.seed);
    model.frameSource = FingerFrames(params, settings);
    return model;
}

}  // namespace livescan::sim
