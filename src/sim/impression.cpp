#include "sim/impression.h"

#include <algorithm>
#include <cmath>

#include "sim/work_crew.h"

namespace livescan::sim {

namespace {

// Glass to finger: undoes the placement, then the plastic distortion.
class PressGeometry {
public:
    explicit PressGeometry(const Impression& i)
        : imp_(i),
          cosR_(std::cos(i.rotation)),
          sinR_(std::sin(i.rotation)),
          cosT_(std::cos(i.twist)),
          sinT_(std::sin(i.twist)),
          minAxis_(std::min(i.closeHalfWidth, i.closeHalfHeight)) {}

    Point ToFinger(Point glass) const {
        const double gx = glass.x - imp_.shiftX, gy = glass.y - kPadDropMm - imp_.shiftY;
        const Point q{cosR_ * gx + sinR_ * gy, -sinR_ * gx + cosR_ * gy};
        if (imp_.twist == 0 && imp_.pushX == 0 && imp_.pushY == 0) return q;
        // The distortion maps a point v of the skin to v + D(v) brake(v) on
        // the glass; q = v + D(v) brake(v) is solved for v by fixed-point
        // steps, which converge fast as the displacement changes slowly.
        Point v = q;
        for (int step = 0; step < 4; ++step) {
            const Point d = Displacement(v);
            v = {q.x - d.x, q.y - d.y};
        }
        return v;
    }

private:
    const Impression& imp_;
    double cosR_, sinR_, cosT_, sinT_, minAxis_;

    Point Displacement(Point v) const {
        const double nx = v.x / imp_.closeHalfWidth, ny = v.y / imp_.closeHalfHeight;
        const double outside = (std::sqrt(nx * nx + ny * ny) - 1.0) * minAxis_;  // mm beyond the ellipse
        if (outside <= 0) return {0, 0};
        const double k = imp_.transition;
        const double brake = 1.0 - std::exp(-outside * outside / (2 * k * k));
        const double dx = cosT_ * v.x - sinT_ * v.y + imp_.pushX - v.x;
        const double dy = sinT_ * v.x + cosT_ * v.y + imp_.pushY - v.y;
        return {dx * brake, dy * brake};
    }
};

}  // namespace

Impression DrawImpression(std::uint32_t seed, std::uint32_t index, const ImpressionRanges& r) {
    Impression i;
    Rng rng((static_cast<std::uint64_t>(seed) << 32) ^ index ^ 0x1A7E55100000000ull);
    i.grain = rng.Next();
    if (index == 0) {
        i.pressure = std::clamp(1.0, r.pressureLow, r.pressureHigh);
        i.moisture = std::clamp(0.0, r.moistureLow, r.moistureHigh);
        return i;
    }
    i.shiftX = rng.Range(-1, 1) * r.shiftMm;
    i.shiftY = rng.Range(-1, 1) * r.shiftMm;
    i.rotation = rng.Triangle() * r.rotationDeg * kPi / 180.0;
    const double d = std::clamp(r.distortion, 0.0, 2.0);
    const double pushAngle = rng.Range(0, 2 * kPi), push = rng.Range(0.1, 0.45) * d;
    i.twist = rng.Range(-2.5, 2.5) * d * kPi / 180.0;
    i.pushX = push * std::cos(pushAngle);
    i.pushY = push * std::sin(pushAngle);
    i.closeHalfWidth = rng.Range(2.5, 3.8);
    i.closeHalfHeight = rng.Range(3.5, 5.0);
    i.transition = rng.Range(2.5, 4.0);
    i.pressure = rng.Range(r.pressureLow, r.pressureHigh);
    i.moisture = rng.Range(r.moistureLow, r.moistureHigh);
    i.noise = rng.Range(3.0, 6.0);
    return i;
}

void RenderImpression(const MasterPrint& m, const Impression& imp, int width, int height, const SensorPlane& plane,
                      std::uint8_t* out) {
    const PressGeometry press(imp);
    Rng rng(imp.grain);
    const double pressure = std::max(0.2, imp.pressure);
    // A firmer press widens the contact area and the ridges; wet skin
    // widens the ridges and fills valleys, dry skin breaks them up.
    const double areaScale = std::sqrt(pressure);
    const double dry = std::max(0.0, -imp.moisture), wet = std::max(0.0, imp.moisture);
    const double bias = 0.30 * (pressure - 1.0) + 0.40 * wet - 0.15 * dry;
    const double background = 238 + 4 * rng.Triangle();
    const Rng pixelNoise = rng;
    const double ridgeGrey = m.ridgeGrey + 14 * (1.0 - std::min(pressure, 1.3)) + 20 * dry;
    // Toward its contour the pad presses ever more lightly: only the ridges'
    // crests touch, thinner and fainter, until they fade out, over about a
    // millimetre (a share of the pad's half axes).
    const double edge = 0.18;
    // Each pixel draws its noise from the press's one stream, two draws a
    // pixel row after row: the rows are drawn apart on a crew of threads,
    // each from its own place in the stream.
    WorkCrew crew(std::min(WorkCrew::DefaultSize(), height / 16 + 1));
    crew.ForEach(height, [&](int y) {
        Rng draws = pixelNoise;
        draws.Skip(2 * static_cast<std::uint64_t>(y) * static_cast<std::uint64_t>(width));
        for (int x = 0; x < width; ++x) {
            const Point f = press.ToFinger(plane(x, y));
            const double inside = m.Inside(f.x, f.y, areaScale);
            const double contact = SmoothStep(-edge * 0.1, edge, inside);
            double grey = background;
            if (contact > 0) {
                const double breakUp = dry * std::max(0.0, m.dryness.At(f.x, f.y) + 0.15) * 1.4;
                const double crest = 0.7 * (1.0 - contact);
                double ridge =
                    std::clamp(m.RidgeAt(f.x, f.y) + bias + 0.2 * m.firmness.At(f.y, f.x) - breakUp - crest, -1.0, 1.0);
                double ink = (ridge + 1) * 0.5;
                const double fill = wet * std::max(0.0, m.wetness.At(f.x, f.y) - 0.1) * 0.9;
                ink = std::max(ink, fill);
                for (const Crease& c : m.creases) {
                    const double dist = std::abs(c.nx * f.x + c.ny * f.y - c.offset);
                    if (dist < 2 * c.width) ink *= 0.4 + 0.6 * SmoothStep(0.0, 2 * c.width, dist);
                }
                const double firm = 0.80 + 0.14 * m.firmness.At(f.x, f.y) + 0.06 * std::min(1.0, inside * 3.0);
                const double valley = background - 18 * contact;
                grey = valley - ink * contact * firm * (valley - ridgeGrey);
            }
            grey += draws.Triangle() * imp.noise;
            out[static_cast<std::size_t>(y) * width + x] =
                static_cast<std::uint8_t>(std::clamp(std::lround(grey), 0L, 255L));
        }
    });
}

}  // namespace livescan::sim
