#include "sim/impression.h"

#include <algorithm>
#include <cmath>
#include <vector>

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

// Smooth value noise in -1 .. 1 on a lattice of unit cells, from `seed`.
double LatticeNoise(std::uint64_t seed, double x, double y) {
    const double fx = std::floor(x), fy = std::floor(y);
    const auto ix = static_cast<std::int64_t>(fx), iy = static_cast<std::int64_t>(fy);
    auto corner = [&](std::int64_t cx, std::int64_t cy) {
        Rng r(seed ^ (static_cast<std::uint64_t>(cx) * 0x9E3779B97F4A7C15ull) ^
              (static_cast<std::uint64_t>(cy) * 0xC2B2AE3D27D4EB4Full));
        return r.Uniform() * 2 - 1;
    };
    const double tx = SmoothStep(0, 1, x - fx), ty = SmoothStep(0, 1, y - fy);
    const double top = corner(ix, iy) + (corner(ix + 1, iy) - corner(ix, iy)) * tx;
    const double bottom = corner(ix, iy + 1) + (corner(ix + 1, iy + 1) - corner(ix, iy + 1)) * tx;
    return top + (bottom - top) * ty;
}

// Wet skin's smears: where `weight` says, the picture is replaced by its
// mean over a square of `radius` pixels each way, drawn toward the ridges'
// ink: ridges run together and the valleys between them fill.
void Smear(WorkCrew& crew, std::vector<double>& grey, const std::vector<double>& weight, int width, int height,
           int radius, double ink) {
    const std::vector<double> source = grey;
    crew.ForEach(height, [&](int y) {
        for (int x = 0; x < width; ++x) {
            const std::size_t at = static_cast<std::size_t>(y) * width + x;
            const double w = weight[at];
            if (w <= 0) continue;
            double sum = 0;
            int n = 0;
            for (int v = std::max(0, y - radius); v <= std::min(height - 1, y + radius); ++v)
                for (int u = std::max(0, x - radius); u <= std::min(width - 1, x + radius); ++u, ++n)
                    sum += source[static_cast<std::size_t>(v) * width + u];
            const double smeared = 0.5 * (sum / n) + 0.5 * (ink + 30);
            grey[at] = source[at] + (smeared - source[at]) * w;
        }
    });
}

// The finger's slide while the sensor looks: every pixel sees the mean of
// the picture along `length` pixels at `angle`, centred on it.
void Slide(WorkCrew& crew, std::vector<double>& grey, int width, int height, double length, double angle) {
    const std::vector<double> source = grey;
    const int steps = std::max(2, static_cast<int>(std::ceil(length)) + 1);
    const double dx = std::cos(angle) * length, dy = std::sin(angle) * length;
    auto at = [&](int x, int y) {
        return source[static_cast<std::size_t>(std::clamp(y, 0, height - 1)) * width + std::clamp(x, 0, width - 1)];
    };
    crew.ForEach(height, [&](int y) {
        for (int x = 0; x < width; ++x) {
            double sum = 0;
            for (int k = 0; k < steps; ++k) {
                const double t = static_cast<double>(k) / (steps - 1) - 0.5;
                const double px = x + t * dx, py = y + t * dy;
                const double fx = std::floor(px), fy = std::floor(py);
                const int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
                const double ax = px - fx, ay = py - fy;
                const double top = at(ix, iy) + (at(ix + 1, iy) - at(ix, iy)) * ax;
                const double bottom = at(ix, iy + 1) + (at(ix + 1, iy + 1) - at(ix, iy + 1)) * ax;
                sum += top + (bottom - top) * ay;
            }
            grey[static_cast<std::size_t>(y) * width + x] = sum / steps;
        }
    });
}

}  // namespace

Impression DrawImpression(std::uint32_t seed, std::uint32_t index, const ImpressionRanges& r) {
    Impression i;
    Rng rng((static_cast<std::uint64_t>(seed) << 32) ^ index ^ 0x1A7E55100000000ull);
    i.grain = rng.Next();
    if (index == 0) {
        i.pressure = std::clamp(1.0, r.pressureLow, r.pressureHigh);
        i.moisture = std::clamp(0.0, r.moistureLow, r.moistureHigh);
        i.noise = std::clamp(i.noise, r.noiseLow, r.noiseHigh);
        i.motion = std::clamp(0.0, r.motionLow, r.motionHigh);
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
    i.noise = rng.Range(r.noiseLow, r.noiseHigh);
    if (r.motionLow != 0 || r.motionHigh != 0) {
        i.motion = rng.Range(r.motionLow, r.motionHigh);
        i.motionAngle = rng.Range(0, kPi);
    }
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
    // Beyond the ordinary range, skin too dry leaves ridges in fragments and
    // skin too wet smears: ink spreads over valleys in patches. Both follow
    // fine random patterns of their own, drawn for the press.
    const double broken = std::max(0.0, dry - 1.0), smeared = std::max(0.0, wet - 1.0);
    const std::uint64_t fragments = Rng(imp.grain ^ 0xF7A6E11D0C0FFEEull).Next();
    const std::uint64_t smears = Rng(imp.grain ^ 0x5AD6E5C0FFEE11ull).Next();
    // Toward its contour the pad presses ever more lightly: only the ridges'
    // crests touch, thinner and fainter, until they fade out, over about a
    // millimetre (a share of the pad's half axes).
    const double edge = 0.18;
    // The grey the glass shows at pixel (x, y) before the sensor's noise;
    // `smear` receives how much of it a wet press smears.
    auto greyAt = [&](int x, int y, double& smear) {
        const Point f = press.ToFinger(plane(x, y));
        const double inside = m.Inside(f.x, f.y, areaScale);
        const double contact = SmoothStep(-edge * 0.1, edge, inside);
        double grey = background;
        smear = 0;
        if (contact > 0) {
            double breakUp = dry * std::max(0.0, m.dryness.At(f.x, f.y) + 0.15) * 1.4;
            if (broken > 0)
                breakUp += broken * 1.5 * std::max(0.0, LatticeNoise(fragments, f.x / 0.3, f.y / 0.3) + 0.3);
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
            // Smears in patches of a millimetre or so, more of them the
            // wetter the skin, most where moisture collects.
            if (smeared > 0)
                smear = contact * std::clamp((0.6 * LatticeNoise(smears, f.x / 1.2, f.y / 1.2) +
                                              0.25 * m.wetness.At(f.x, f.y) + 1.3 * smeared - 0.6) *
                                                 2.5,
                                             0.0, 1.0);
        }
        return grey;
    };
    // Each pixel draws its noise from the press's one stream, two draws a
    // pixel row after row: the rows are drawn apart on a crew of threads,
    // each from its own place in the stream.
    WorkCrew crew(std::min(WorkCrew::DefaultSize(), height / 16 + 1));
    auto storeRow = [&](int y, auto&& greyOf) {
        Rng noise = pixelNoise;
        noise.Skip(2 * static_cast<std::uint64_t>(y) * static_cast<std::uint64_t>(width));
        for (int x = 0; x < width; ++x) {
            const double grey = greyOf(x) + noise.Triangle() * imp.noise;
            out[static_cast<std::size_t>(y) * width + x] =
                static_cast<std::uint8_t>(std::clamp(std::lround(grey), 0L, 255L));
        }
    };

    if (imp.motion <= 0 && smeared <= 0) {
        crew.ForEach(height, [&](int y) {
            double smear = 0;
            storeRow(y, [&](int x) { return greyAt(x, y, smear); });
        });
        return;
    }
    // The glass's picture first, then the smears and the slide over it,
    // then the sensor's noise as above.
    const std::size_t count = static_cast<std::size_t>(width) * height;
    std::vector<double> grey(count), smear(count);
    crew.ForEach(height, [&](int y) {
        for (int x = 0; x < width; ++x) {
            const std::size_t at = static_cast<std::size_t>(y) * width + x;
            grey[at] = greyAt(x, y, smear[at]);
        }
    });
    // The sensor's pixel pitch in mm, about the middle of its view.
    const Point a = plane(width / 2, height / 2), b = plane(width / 2 + 1, height / 2);
    const double pitch = std::max(1e-3, std::hypot(b.x - a.x, b.y - a.y));
    if (smeared > 0)
        Smear(crew, grey, smear, width, height, std::max(1, static_cast<int>(std::lround(0.22 / pitch))), ridgeGrey);
    if (imp.motion > 0) Slide(crew, grey, width, height, imp.motion / pitch, imp.motionAngle);
    crew.ForEach(height,
                 [&](int y) { storeRow(y, [&](int x) { return grey[static_cast<std::size_t>(y) * width + x]; }); });
}

}  // namespace livescan::sim
