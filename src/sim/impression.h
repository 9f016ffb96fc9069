// One press of a synthetic finger on a sensor: where and how the finger lies
// and how the skin meets the glass, drawn afresh for every capture from the
// finger's seed and the capture's index, and the image a sensor samples of
// it. Drawing and sampling are cheap; the ridges come from the finger's
// master print (master_print.h), made once.
#pragma once

#include <cstdint>
#include <functional>

#include "sim/master_print.h"

namespace livescan::sim {

// How much presses vary. Each quantity is drawn within its range.
struct ImpressionRanges {
    double shiftMm = 2.0;                            // placement: up to this far each way, in x and in y
    double rotationDeg = 15.0;                       // placement: up to this far each way (small turns are likelier)
    double distortion = 1.0;                         // the skin's elastic distortion, 0 (none) to 2
    double pressureLow = 0.75, pressureHigh = 1.25;  // 1 is a normal press
    double moistureLow = -0.6, moistureHigh = 0.6;   // -1 dry skin, 0 normal, 1 wet; beyond: -2 dry and
                                                     // broken, 2 wet and smudged
    double motionLow = 0, motionHigh = 0;            // mm the finger slides while the sensor looks
    double noiseLow = 3, noiseHigh = 6;              // the sensor's noise, grey levels
};

struct Impression {
    // Placement: the pad's centre from its usual place on the sensor (mm),
    // and the finger's turn (radians, clockwise as the sensor sees it).
    double shiftX = 0, shiftY = 0, rotation = 0;
    // Plastic distortion after Cappelli, Maio and Maltoni: the skin inside
    // the close-contact ellipse sticks to the glass where it first touched;
    // beyond it the skin follows the finger's further twist and push in
    // full, with a smooth transition `transition` mm wide.
    double twist = 0, pushX = 0, pushY = 0;            // radians, mm
    double closeHalfWidth = 3, closeHalfHeight = 4.5;  // mm
    double transition = 3;                             // mm
    double pressure = 1, moisture = 0;
    double noise = 4;         // grey levels, the sensor's own
    std::uint64_t grain = 0;  // seed of the press's pixel noise
    // The finger's slide during the exposure: `motion` mm along the angle
    // `motionAngle` (radians from the sensor's x axis), which smears the
    // ridges that cross it.
    double motion = 0, motionAngle = 0;
};

// Impression `index` of finger `seed`. Index 0 is the finger laid squarely:
// no shift, turn or distortion, a normal press of normal skin, still (each
// brought into its range where the range excludes it). The slide is drawn
// after everything else and only when its range is not 0:0, so that the
// other ranges' presses do not change with it.
Impression DrawImpression(std::uint32_t seed, std::uint32_t index, const ImpressionRanges& ranges = {});

// Where a pixel of a sensor's image lies on the glass: mm from the centre of
// the sensor's view, x to the right, y down.
using SensorPlane = std::function<Point(int x, int y)>;

// The pad's centre lies this far below the middle of a sensor's view, so that
// the lower end of the finger runs off it as a real press does.
constexpr double kPadDropMm = 1.3;

// The sensor's image, width x height, of `master` pressed as `impression`:
// dark ridges in the contact area on a light background.
void RenderImpression(const MasterPrint& master, const Impression& impression, int width, int height,
                      const SensorPlane& plane, std::uint8_t* out);

}  // namespace livescan::sim
