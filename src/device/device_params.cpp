/*
 * Judges a sensor parameter record and derives frame sizes from it. FirstParamsFault holds the
 * validity rules and IsValidParams reduces its answer to 1 or 0. The sensor tests and the scaled
 * sizes do not run those rules themselves; they work from whatever the record holds.
 */
#include "device/device_params.h"

#include <cstring>

namespace livescan {

namespace {

std::uint16_t Word(const std::uint8_t* bytes) {
    return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

}  // namespace

ParamsFault FirstParamsFault(const DeviceParams* params) {
    if (params == nullptr) return ParamsFault::Absent;
    // The words are read low byte first, so "RZ" (0x52, 0x5A) gives 0x5A52.
    if (Word(params->magic) != 0x5A52 || Word(params->magic + 2) != 0x4D51) return ParamsFault::Magic;
    // Tested before the multiple-of-4 rule, which a width of 0 would pass.
    if (params->width == 0 || params->height == 0 || params->imageSize == 0) return ParamsFault::EmptyFrame;
    if (params->width % 4 != 0) return ParamsFault::WidthNotFourfold;
    if (params->bitsPerPixel != 8) return ParamsFault::BitsPerPixel;
    // width and height are 16-bit: their product fits 32 bits.
    if (params->imageSize != static_cast<std::uint32_t>(params->width) * params->height) {
        return ParamsFault::SizeMismatch;
    }
    if (params->xResolution < kMinResolution || params->yResolution < kMinResolution) {
        return ParamsFault::LowResolution;
    }
    return ParamsFault::None;
}

int IsValidParams(const DeviceParams* params) {
    return FirstParamsFault(params) == ParamsFault::None ? 1 : 0;
}

int Is400x302Sensor(const DeviceParams& params) {
    return params.sensorKind == kSensorKeystone && params.width == 400 && params.height == 302 &&
           params.xResolution == 500 && params.yResolution == 500;
}

int Is256x360Sensor(const DeviceParams& params) {
    return params.sensorKind == kSensor256x360 && params.width == 256 && params.height == 360 &&
           params.xResolution >= 500 && params.yResolution >= 500;
}

namespace {

bool Scales(const DeviceParams& params) {
    return params.xResolution != 0 && params.xResolution < kScaleBelowDpi;
}

}  // namespace

int ScaledWidth(const DeviceParams& params) {
    if (!Scales(params)) return params.width;
    // The division truncates before rounding up: 256 wide at 360 dpi gives 355, then 356. The
    // largest product, 65535 * 500, fits 32 bits.
    const std::int32_t q = static_cast<std::int32_t>(params.width) * 500 / params.xResolution;
    return (q + 3) / 4 * 4;
}

int ScaledHeight(const DeviceParams& params) {
    if (!Scales(params)) return params.height;
    // Height scales by xResolution too: 302 at 360 dpi gives 419, then 420.
    const std::int32_t q = static_cast<std::int32_t>(params.height) * 500 / params.xResolution;
    return (q + 1) / 2 * 2;
}

}  // namespace livescan
