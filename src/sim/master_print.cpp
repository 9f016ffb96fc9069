// The finger's pattern class and singular points are drawn first, then its
// orientation field (the zero-pole model of Sherlock and Monro, cores as
// poles and deltas as zeros; a plain arch, which has neither, as a field of
// its own), its ridge period, and then its ridges are grown over the whole
// grid (ridge_growth.h), so that any placement of the finger finds ridges.
#include "sim/master_print.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

#include "sim/ridge_growth.h"

namespace livescan::sim {

namespace {

// The grid covers the largest pad any press makes, with room for the skin's
// distortion: 20 x 25 mm.
constexpr double kGridWidthMm = 20.0, kGridHeightMm = 25.0;

// Ridge period of adult fingers, about 0.46 mm (9 pixels at 500 dpi).
constexpr double kMeanRidgePeriodMm = 0.457;

PatternClass DrawPattern(Rng& rng) {
    // Shares among fingers, after the population statistics SFinGe uses.
    const double pick = rng.Uniform();
    if (pick < 0.338) return PatternClass::LeftLoop;
    if (pick < 0.655) return PatternClass::RightLoop;
    if (pick < 0.934) return PatternClass::Whorl;
    if (pick < 0.971) return PatternClass::Arch;
    return PatternClass::TentedArch;
}

void PlaceSingularities(MasterPrint& m, Rng& rng) {
    // In mm from the pad's centre; the core lies above the centre, the
    // deltas below it and to the side.
    switch (m.pattern) {
    case PatternClass::LeftLoop:
    case PatternClass::RightLoop: {
        // A loop's ridges enter and leave on one side; its delta is on the other.
        const double side = m.pattern == PatternClass::RightLoop ? 1.0 : -1.0;
        m.cores.push_back({side * rng.Range(-0.5, 1.5), rng.Range(-3.5, -0.5)});
        m.deltas.push_back({-side * rng.Range(2.2, 5.0), rng.Range(1.5, 4.5)});
        break;
    }
    case PatternClass::Whorl: {
        const double dx = rng.Range(0.1, 0.8), dy = rng.Range(0.3, 1.2), v = rng.Range(-2.8, -0.6);
        const double turn = rng.Uniform() < 0.5 ? 1.0 : -1.0, u = rng.Range(-0.8, 0.8);
        m.cores.push_back({u - dx * turn, v - dy});
        m.cores.push_back({u + dx * turn, v + dy});
        m.deltas.push_back({-rng.Range(3.0, 5.2), rng.Range(1.5, 4.5)});
        m.deltas.push_back({rng.Range(3.0, 5.2), rng.Range(1.5, 4.5)});
        break;
    }
    case PatternClass::TentedArch: {
        const double u = rng.Range(-0.4, 0.4);
        m.cores.push_back({u, rng.Range(-1.2, -0.2)});
        m.deltas.push_back({u + rng.Range(-0.3, 0.3), rng.Range(1.2, 2.2)});
        break;
    }
    case PatternClass::Arch:
        m.arch = {rng.Range(2.0, 4.0), rng.Range(3.5, 5.5), rng.Range(1.0, 4.0), rng.Range(5.0, 8.0)};
        break;
    }
}

// A plain arch: ridges across the finger along y = -rise exp(-x^2 / 2 w^2),
// the rise strongest a little below the centre and fading up and down.
double ArchDirection(const MasterPrint::Arch& a, double x, double y) {
    const double dy = (y - a.peakY) / a.spread;
    const double rise = a.rise * std::exp(-0.5 * dy * dy);
    const double slope = rise * x / (a.width * a.width) * std::exp(-0.5 * x * x / (a.width * a.width));
    return std::atan(slope);
}

}  // namespace

float MasterPrint::RidgeAt(double x, double y) const {
    const double gx = x * kPixelsPerMm + originX, gy = y * kPixelsPerMm + originY;
    if (!(gx >= 0 && gy >= 0 && gx < width - 1 && gy < height - 1)) return 0.0f;
    const int x0 = static_cast<int>(gx), y0 = static_cast<int>(gy);
    const float fx = static_cast<float>(gx - x0), fy = static_cast<float>(gy - y0);
    const float* p = &ridges[static_cast<std::size_t>(y0) * width + x0];
    const float top = p[0] + (p[1] - p[0]) * fx;
    const float bottom = p[width] + (p[width + 1] - p[width]) * fx;
    return top + (bottom - top) * fy;
}

double MasterPrint::Inside(double x, double y, double scale) const {
    // Narrower toward the tip (y < 0) than toward the joint.
    const double widen = 1.0 + 0.10 * std::clamp(y / padHalfHeight, -1.0, 1.0);
    const double nu = x / (padHalfWidth * scale * widen), nv = y / (padHalfHeight * scale);
    const double phi = std::atan2(nv, nu);
    double radius = 1.0;
    for (int k = 0; k < 4; ++k) radius += harmonic[k][0] * std::cos((k + 2) * phi + harmonic[k][1]);
    return 1.0 - std::sqrt(nu * nu + nv * nv) / radius;
}

double RidgeDirection(const MasterPrint& m, double x, double y) {
    double theta = 0;
    if (m.pattern == PatternClass::Arch) {
        theta = ArchDirection(m.arch, x, y);
    } else {
        // Half a turn of the field around each core, against it around each delta.
        for (const Point& c : m.cores) theta += std::atan2(y - c.y, x - c.x);
        for (const Point& d : m.deltas) theta -= std::atan2(y - d.y, x - d.x);
        theta *= 0.5;
    }
    // Fingers of one class differ in more than the places of their
    // singular points: a smooth turn of the field of the finger's own keeps
    // their ridges, and so their minutiae, from lining up alike.
    theta += m.bend * (m.bendField.At(x, y) + 0.6 * m.waveField.At(x, y));
    theta = std::fmod(theta, kPi);
    return theta < 0 ? theta + kPi : theta;
}

MasterPrint MakeMasterPrint(std::uint32_t seed) {
    Rng rng(0x4D50000000000000ull ^ seed);
    MasterPrint m;
    m.pattern = DrawPattern(rng);
    PlaceSingularities(m, rng);
    m.ridgePeriod = kMeanRidgePeriodMm * rng.Range(0.90, 1.10);
    m.bend = rng.Range(0.30, 0.70);
    m.bendField = SmoothField(rng, 9.0);
    m.waveField = SmoothField(rng, 4.5);
    m.padHalfWidth = rng.Range(5.6, 6.6);
    m.padHalfHeight = rng.Range(8.6, 10.0);
    for (int k = 0; k < 4; ++k) {
        m.harmonic[k][0] = rng.Range(0.0, 0.035) / (1 + k * 0.5);
        m.harmonic[k][1] = rng.Range(0, 2 * kPi);
    }
    // Flexion creases run roughly across the finger, mostly low down.
    const int creases = std::max(0, static_cast<int>(rng.Uniform() * 4) - 1);
    for (int k = 0; k < creases; ++k) {
        const double angle = rng.Range(-0.45, 0.45);
        const double oy = m.padHalfHeight * rng.Range(0.0, 0.8);
        m.creases.push_back({-std::sin(angle), std::cos(angle), std::cos(angle) * oy, rng.Range(0.04, 0.09)});
    }
    m.dryness = SmoothField(rng, 3.0);
    m.wetness = SmoothField(rng, 2.5);
    m.firmness = SmoothField(rng, 7.0);
    m.ridgeGrey = 40 + rng.Range(0, 25);

    const double ppmm = MasterPrint::kPixelsPerMm;
    m.width = static_cast<int>(std::lround(kGridWidthMm * ppmm));
    m.height = static_cast<int>(std::lround(kGridHeightMm * ppmm));
    m.originX = (m.width - 1) / 2.0;
    m.originY = (m.height - 1) / 2.0;

    RidgeGrowth growth;
    growth.width = m.width;
    growth.height = m.height;
    // The grown ridges settle a few per cent finer than the kernels are
    // tuned (removing the kernels' mean favours higher frequencies).
    growth.meanPeriod = m.ridgePeriod * ppmm * 1.04;
    const std::size_t pixels = static_cast<std::size_t>(m.width) * m.height;
    growth.orientation.resize(pixels);
    growth.relativePeriod.resize(pixels);
    const SmoothField periodField(rng, 4.5);
    for (int y = 0; y < m.height; ++y) {
        for (int x = 0; x < m.width; ++x) {
            const double mx = (x - m.originX) / ppmm, my = (y - m.originY) / ppmm;
            const std::size_t i = static_cast<std::size_t>(y) * m.width + x;
            growth.orientation[i] = static_cast<float>(RidgeDirection(m, mx, my));
            // Ridges run a little wider toward the joint and vary gently.
            growth.relativePeriod[i] = static_cast<float>(1.0 + 0.12 * periodField.At(mx, my) +
                                                          0.05 * std::clamp(my / m.padHalfHeight, -1.0, 1.0));
        }
    }
    m.ridges = GrowRidges(growth, rng);
    return m;
}

std::shared_ptr<const MasterPrint> MasterPrintFor(std::uint32_t seed) {
    static std::mutex mutex;
    static std::vector<std::pair<std::uint32_t, std::shared_ptr<const MasterPrint>>> kept;  // most recent last
    constexpr std::size_t kKept = 8;
    {
        std::lock_guard<std::mutex> hold(mutex);
        for (auto it = kept.begin(); it != kept.end(); ++it) {
            if (it->first != seed) continue;
            auto entry = *it;
            kept.erase(it);
            kept.push_back(entry);
            return entry.second;
        }
    }
    // Made outside the lock: another thread may make the same finger at the
    // same time, and both get the same print.
    auto made = std::make_shared<const MasterPrint>(MakeMasterPrint(seed));
    std::lock_guard<std::mutex> hold(mutex);
    for (const auto& entry : kept)
        if (entry.first == seed) return entry.second;
    if (kept.size() >= kKept) kept.erase(kept.begin());
    kept.emplace_back(seed, made);
    return made;
}

}  // namespace livescan::sim
