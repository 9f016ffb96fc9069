// The 28-byte sensor parameter record, the same on the wire and in memory,
// and the small tests other code makes on it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace livescan {

// Little-endian on both transports; both targets are little-endian, so the
// record is read straight into this layout.
struct DeviceParams {
    std::uint8_t magic[4];     // "RZQM"
    std::uint16_t sensorKind;  // 1: 400 x 302 keystone sensor, 2: 256 x 360, 5: FPC1011C
    std::uint16_t width;
    std::uint16_t height;
    std::uint16_t xResolution;  // the resolution used for scaling, both axes
    std::uint16_t yResolution;
    std::uint16_t bitsPerPixel;
    std::uint16_t reserved16;
    std::uint16_t flipRows;  // non-zero: the frame arrives bottom row first
    std::uint32_t imageSize;
    std::uint16_t reserved24;
    std::uint16_t reserved26;
};
static_assert(sizeof(DeviceParams) == 28, "DeviceParams is 28 bytes on the wire");
static_assert(offsetof(DeviceParams, sensorKind) == 4);
static_assert(offsetof(DeviceParams, width) == 6);
static_assert(offsetof(DeviceParams, height) == 8);
static_assert(offsetof(DeviceParams, xResolution) == 10);
static_assert(offsetof(DeviceParams, yResolution) == 12);
static_assert(offsetof(DeviceParams, bitsPerPixel) == 14);
static_assert(offsetof(DeviceParams, flipRows) == 18);
static_assert(offsetof(DeviceParams, imageSize) == 20);
static_assert(offsetof(DeviceParams, reserved26) == 26);

constexpr std::uint16_t kSensorKeystone = 1;
constexpr std::uint16_t kSensor256x360 = 2;
constexpr std::uint16_t kSensorFpc1011c = 5;

// Frames below this resolution are resampled to 500 dpi.
constexpr std::uint16_t kScaleBelowDpi = 480;

// The validity rules in the order they are tested: a record is refused for
// the first one it breaks.
enum class ParamsFault {
    None,              // the record is valid
    Absent,            // there is no record
    Magic,             // the first two words are not "RZQM" (0x5A52, 0x4D51)
    EmptyFrame,        // width, height or imageSize is 0
    WidthNotFourfold,  // width is not a multiple of 4
    BitsPerPixel,      // bitsPerPixel is not 8
    SizeMismatch,      // imageSize is not width x height
    LowResolution,     // xResolution or yResolution is below kMinResolution
};
constexpr std::uint16_t kMinResolution = 128;

ParamsFault FirstParamsFault(const DeviceParams* params);
// 1 when the record passes every validity rule, else 0 (also for null).
int IsValidParams(const DeviceParams* params);
int Is400x302Sensor(const DeviceParams& params);
int Is256x360Sensor(const DeviceParams& params);
// The frame size at 500 dpi: width rounded up to a multiple of 4, height to
// an even number; unscaled at 0 dpi or 480 dpi and above.
int ScaledWidth(const DeviceParams& params);
int ScaledHeight(const DeviceParams& params);

}  // namespace livescan
