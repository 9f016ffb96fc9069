/*
 * Builds the named jobs that the timing programs run, one list through the library's
 * NormaliseFrame and one through chains of OpenCV calls. Both lists walk kSensors and fill their
 * frames from the same seeds, so a library case and the OpenCV case of the same name start from
 * identical pixels. The library cases share the one context behind TheContext(): setup puts a
 * sensor's record and raw frame there and frame reads them back, so a case's setup must run before
 * its frames and again after another sensor's setup. The OpenCV cases do their preparation on
 * construction and have an empty setup.
 */
#include "pipeline_cases.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>

#include "capture/frame_buffers.h"
#include "capture/process_session.h"
#include "image/bmp.h"
#include "image/frame_ops.h"
#include "image/frame_pipeline.h"
#include "image/tone_curve.h"
#include "platform/platform.h"

#ifdef LIVESCAN_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace livescan::bench {

namespace {

struct Sensor {
    const char* name;
    std::uint16_t kind, width, height, dpi;
    bool flipRows;
};

// FPC1011C in both row orders, the native sensor, the keystone sensor, and
// a record of another size that is resampled and then cropped.
const Sensor kSensors[] = {
    {"fpc1011c", kSensorFpc1011c, 152, 200, 363, false},
    {"fpc1011c-flipped", kSensorFpc1011c, 152, 200, 363, true},
    {"256x360", kSensor256x360, 256, 360, 500, false},
    {"keystone-400x302", kSensorKeystone, 400, 302, 500, false},
    {"300x400@450", 7, 300, 400, 450, false},
};

constexpr int kBrightness = 150, kContrast = 170;  // away from neutral: the curve is applied

// Fields not set here stay zero. At 8 bits per pixel imageSize is simply width times height, e.g.
// 152 x 200 gives 30400 bytes.
DeviceParams Record(const Sensor& s) {
    DeviceParams p{};
    std::memcpy(p.magic, "RZQM", 4);
    p.sensorKind = s.kind;
    p.width = s.width;
    p.height = s.height;
    p.xResolution = p.yResolution = s.dpi;
    p.bitsPerPixel = 8;
    p.flipRows = s.flipRows ? 1 : 0;
    p.imageSize = static_cast<std::uint32_t>(s.width) * s.height;
    return p;
}

// Keeps the low byte of each mt19937 draw; the generator's sequence is fixed by the standard, so a
// seed gives the same bytes on every run.
void Fill(std::uint8_t* bytes, std::size_t count, std::uint32_t seed) {
    std::mt19937 random(seed);
    for (std::size_t n = 0; n < count; ++n) bytes[n] = static_cast<std::uint8_t>(random());
}

std::string Name(const Sensor& s, bool bmp, bool curve) {
    return std::string(s.name) + (bmp ? "/bmp" : "/raw") + (curve ? "/curve" : "/plain");
}

// 93238 bytes hold a 1078-byte BMP header and the 92160 pixels after it.
struct Buffers {
    std::vector<std::uint8_t> out = std::vector<std::uint8_t>(93238);
    std::uint8_t curve[256];
    ToneKernel kernel;
    Buffers() {
        BuildToneCurve(kBrightness, kContrast, curve);
        PrepareToneKernel(curve, &kernel);
    }
};

}  // namespace

std::vector<PipelineCase> LibraryCases() {
    Os();  // the simulated platform: the session and its buffers live on it
    std::vector<PipelineCase> cases;
    // The first half is the source and the second the destination, so the copied ranges never
    // overlap.
    auto copy = std::make_shared<std::vector<std::uint8_t>>(2 * 92160);
    Fill(copy->data(), copy->size(), 1);
    cases.push_back(
        {"memcpy-92160", "memcpy", [] {}, [copy] { std::memcpy(copy->data() + 92160, copy->data(), 92160); }});
    auto buffers = std::make_shared<Buffers>();
    for (const Sensor& s : kSensors) {
        auto setup = [s] {
            CaptureContext& context = TheContext();
            // The record comes first because the buffers are sized from it, and the fill last
            // because it writes imageSize bytes into rawFrame.
            context.deviceParams = Record(s);
            SizeFrameBuffers(context, context.deviceParams);
            Fill(context.rawFrame, context.deviceParams.imageSize, s.width);
        };
        for (bool bmp : {false, true}) {
            for (bool curve : {false, true}) {
                cases.push_back({Name(s, bmp, curve), "library", setup, [buffers, bmp, curve] {
                                     std::uint8_t* out = buffers->out.data();
                                     NormaliseFrame(FrameInputOf(TheContext(), true), out, bmp,
                                                    curve ? &buffers->kernel : nullptr);
                                 }});
            }
        }
    }
    return cases;
}

#ifdef LIVESCAN_BENCH_OPENCV

namespace {

// The OpenCV counterpart of each path: cv::resize (bilinear) and placing on
// white; a 5-point cv::filter2D; cv::remap with fixed-point maps (nearest)
// for the keystone; cv::LUT for the curve and the raw-data tone map;
// cv::flip for the row orders.
struct OpenCvPath {
    Sensor sensor;
    cv::Mat frame, scratch, resized, image, curve, rawMap, mapXY, mapFraction, kernel;
    std::vector<std::uint8_t> file = std::vector<std::uint8_t>(93238);

    explicit OpenCvPath(const Sensor& s) : sensor(s) {
        frame.create(s.height, s.width, CV_8U);
        Fill(frame.data, frame.total(), s.width);
        image.create(kOutputHeight, kOutputWidth, CV_8U);
        curve.create(1, 256, CV_8U);
        BuildToneCurve(kBrightness, kContrast, curve.data);
        rawMap.create(1, 256, CV_8U);
        // Doubles the contrast of the light half and cuts the rest to black: 255 stays 255, 131
        // becomes 7, and 130 and below become 0.
        for (int p = 0; p < 256; ++p) rawMap.data[p] = static_cast<std::uint8_t>(p >= 131 ? 2 * p - 255 : 0);
        // The weights add up to 12, so dividing by 12 leaves an even area at its own grey value.
        kernel = (cv::Mat_<float>(3, 3) << 0, 1, 0, 1, 8, 1, 0, 1, 0) / 12.0f;
        if (s.kind == kSensorKeystone) {
            // Each output pixel from one source pixel: the same table the
            // library traces back, as a remap.
            cv::Mat mapX(kOutputHeight, kOutputWidth, CV_32F), mapY(kOutputHeight, kOutputWidth, CV_32F);
            const KeystoneTables& t = TheKeystoneTables();
            for (int y = 0; y < kOutputHeight; ++y) {
                for (int x = 0; x < kOutputWidth; ++x) {
                    // The table holds offsets into a frame 400 pixels wide: 1205 would be column 5
                    // of row 3.
                    const std::uint32_t at = t.pixel[t.upperRow[y]][x];
                    mapX.at<float>(y, x) = static_cast<float>(at % 400);
                    mapY.at<float>(y, x) = static_cast<float>(at / 400);
                }
            }
            // The coordinates are whole numbers, so the fraction map carries nothing and Frame
            // passes an empty one in its place.
            cv::convertMaps(mapX, mapY, mapXY, mapFraction, CV_16SC2);
        }
    }

    void Frame(bool bmp, bool withCurve) {
        const Sensor& s = sensor;
        // Flips into scratch, leaving frame as it was for the next call.
        if (s.flipRows) cv::flip(frame, scratch, 0);
        const cv::Mat& source = s.flipRows ? scratch : frame;
        if (s.kind == kSensorKeystone) {
            cv::remap(source, image, mapXY, cv::Mat(), cv::INTER_NEAREST);
        } else if (s.dpi < 480) {
            // Scales to 500 dpi, then rounds the width up to a multiple of 4 and the height up to
            // an even number. 152 x 200 at 363 dpi gives 209 x 275, then 212 x 276; 300 x 400 at
            // 450 dpi gives 333 x 444, then 336 x 444.
            const int w = ((s.width * 500 / s.dpi) + 3) / 4 * 4, h = ((s.height * 500 / s.dpi) + 1) / 2 * 2;
            cv::resize(source, resized, cv::Size(w, h), 0, 0, cv::INTER_LINEAR);
            // Needed on each frame: the margins around a small picture still hold the previous
            // frame's output, already changed by the tables below.
            image.setTo(255);
            const int cw = std::min(w, kOutputWidth), ch = std::min(h, kOutputHeight);
            // Centres both ways: 336 x 444 loses 40 columns and 42 rows on each side, while 212 x
            // 276 is placed 22 columns and 42 rows in.
            resized(cv::Rect((w - cw) / 2, (h - ch) / 2, cw, ch))
                .copyTo(image(cv::Rect((kOutputWidth - cw) / 2, (kOutputHeight - ch) / 2, cw, ch)));
        } else {
            cv::filter2D(source, image, CV_8U, kernel, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
        }
        if (withCurve) cv::LUT(image, curve, image);
        if (bmp) {
            WriteFixedBmpHeader(file.data());
            // A view onto the file buffer, not a copy; the flip writes straight into it because
            // size and type match, giving the bottom-up row order of a BMP.
            cv::Mat rows(kOutputHeight, kOutputWidth, CV_8U, file.data() + 1078);
            cv::flip(image, rows, 0);
        } else {
            cv::LUT(image, rawMap, image);
        }
    }
};

}  // namespace

std::vector<PipelineCase> OpenCvCases() {
    // Keeps OpenCV's worker threads out of the figures; the setting holds for the whole process.
    cv::setNumThreads(1);
    std::vector<PipelineCase> cases;
    for (const Sensor& s : kSensors) {
        // One path serves the four cases of a sensor, which overwrite the same image and so must
        // run one after another.
        auto path = std::make_shared<OpenCvPath>(s);
        for (bool bmp : {false, true}) {
            for (bool curve : {false, true}) {
                cases.push_back(
                    {Name(s, bmp, curve), "opencv", [] {}, [path, bmp, curve] { path->Frame(bmp, curve); }});
            }
        }
    }
    return cases;
}

#else

// Defined in this build too, so callers can loop over the result without a condition of their own.
std::vector<PipelineCase> OpenCvCases() {
    return {};
}

#endif

}  // namespace livescan::bench
