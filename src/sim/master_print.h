// The master print of a synthetic finger: everything about the finger that
// stays the same from one press to the next, made once per seed at a fixed
// physical resolution. Sensors never see it directly: each capture samples it
// through an impression (impression.h) at the sensor's own resolution, area
// and optics.
//
// Coordinates are millimetres on the finger, the pad's centre at (0, 0), x to
// the finger's right as it lies on a sensor, y toward the joint.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/sim_random.h"

namespace livescan::sim {

struct Point {
    double x, y;
};

// Henry's classes, in the shares they have among fingers.
enum class PatternClass { LeftLoop, RightLoop, Whorl, Arch, TentedArch };

struct Crease {
    double nx, ny, offset;  // the line nx x + ny y = offset, in mm
    double width;           // mm
};

// A core or a delta and the shape of the field around it: going once round
// it, the field turns by half a turn as in the zero-pole model, but not
// evenly: the angle about the point is bent by a few harmonics (after
// Vizcaya and Gerhardt), so that loops and whorls of one class differ in
// shape and not only in the places of their singular points.
struct Singularity {
    double x = 0, y = 0;                      // mm
    double amplitude[3] = {}, phase[3] = {};  // of sin(k a + phase), k = 1..3
};

struct MasterPrint {
    // The grid the ridges are grown on.
    static constexpr double kDpi = 500.0;
    static constexpr double kPixelsPerMm = kDpi / 25.4;
    int width = 0, height = 0;        // pixels
    double originX = 0, originY = 0;  // grid position of the pad's centre, pixels
    std::vector<float> ridges;        // -1 valley .. 1 ridge, width x height

    PatternClass pattern = PatternClass::LeftLoop;
    std::vector<Singularity> cores, deltas;
    struct Arch {
        double rise = 0, width = 1, peakY = 0, spread = 1;
    } arch;                     // mm, a plain arch's hump
    double ridgePeriod = 0.46;  // mm, mean
    double bend = 0;            // radians: the field's own smooth turn, bend * (bendField + 0.8 waveField)
    SmoothField bendField, waveField;
    // After growing, the ridges are displaced as a whole by up to `warp` mm
    // (warpX, warpY): bundles of ridges bend together and their spacing
    // widens and narrows a little, which changes the flow without adding a
    // minutia.
    double warp = 0;
    SmoothField warpX, warpY;

    // The pad's contact area under a normal press: an ellipse with a
    // slightly irregular contour, narrower toward the tip.
    double padHalfWidth = 6, padHalfHeight = 9;  // mm
    double harmonic[4][2] = {};                  // amplitude, phase of cos(k phi), k = 2..5
    std::vector<Crease> creases;
    // The skin's slow variations, in mm: where it dries out first, where
    // moisture collects, where it presses harder.
    SmoothField dryness, wetness, firmness;
    double ridgeGrey = 50;  // ink of a ridge under a firm press

    // The ridge value at (x, y) mm, bilinear; 0 off the grid.
    float RidgeAt(double x, double y) const;
    // How far (x, y) lies inside the contact area of a press whose area is
    // `scale` times the normal one: 0 on the contour, 1 at the centre,
    // negative outside.
    double Inside(double x, double y, double scale) const;
};

// Makes the master print of `seed` on `threads` threads, the caller's
// among them (0: one per processor, at most 8); the same print with any
// number.
MasterPrint MakeMasterPrint(std::uint32_t seed, int threads = 0);

// The master print of `seed` without its ridges (`ridges` empty): what is
// drawn before the ridges are grown, in a few microseconds.
MasterPrint DrawMasterPrint(std::uint32_t seed);

// A digest of everything DrawMasterPrint draws and of the field the ridges
// grow along at a few points, as this build computes them: two builds whose
// arithmetic or mathematical functions differ give different digests.
std::uint64_t DrawnDigest(const MasterPrint& drawn);

}  // namespace livescan::sim
