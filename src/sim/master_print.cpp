// The finger's pattern class and singular points are drawn first, then its
// orientation field (the zero-pole model of Sherlock and Monro, cores as
// poles and deltas as zeros, each with a shape of its own; a plain arch,
// which has neither, as a field of its own), its ridge period, and then its
// ridges are grown over the whole grid (ridge_growth.h), so that any
// placement of the finger finds ridges, and displaced as a whole.
//
// What a matcher sees of a finger is its minutiae and the flow around them
// within a few millimetres. Fingers whose fields differ only in the places
// of their singular points share that local flow, and a matcher finds
// chance pairings between them; turning the field more makes them
// distinct but forces minutiae where ridges fan out. So the ridge period
// follows the flow's spreading, as on a real finger, where ridges fanning
// out first grow wider apart, and the displacement after growing bends the
// flow further without adding a minutia.
//
// Judged by libfprint's bozorth3, the two that set fingers apart most are
// the field's own turn and the displacement's stretching and squeezing of
// the ridges (a displacement that keeps the area, divergence-free, set them
// apart less), so both are strong: the turn up to about a radian, the
// displacement up to 1.4 mm. The period follows the spreading over +-30 %
// (as far as the growth's kernels reach), which keeps the stronger turn
// from forcing many more minutiae.
#include "sim/master_print.h"

#include <algorithm>
#include <cmath>

#include "sim/ridge_growth.h"
#include "sim/work_crew.h"

namespace livescan::sim {

namespace {

// The grid covers the largest pad any press makes, with room for the skin's
// distortion: 20 x 25 mm.
constexpr double kGridWidthMm = 20.0, kGridHeightMm = 25.0;

// Ridge period of adult fingers, about 0.46 mm (9 pixels at 500 dpi).
constexpr double kMeanRidgePeriodMm = 0.457;

// The ridge-period map follows the flow on a coarse grid of this cell, mm.
constexpr double kSpreadCellMm = 0.5;

PatternClass DrawPattern(Rng& rng) {
    // Shares among fingers, after the population statistics SFinGe uses.
    const double pick = rng.Uniform();
    if (pick < 0.338) return PatternClass::LeftLoop;
    if (pick < 0.655) return PatternClass::RightLoop;
    if (pick < 0.934) return PatternClass::Whorl;
    if (pick < 0.971) return PatternClass::Arch;
    return PatternClass::TentedArch;
}

Singularity At(double x, double y) {
    Singularity s;
    s.x = x;
    s.y = y;
    return s;
}

void PlaceSingularities(MasterPrint& m, Rng& rng) {
    // In mm from the pad's centre; the core lies above the centre, the
    // deltas below it and to the side.
    switch (m.pattern) {
    case PatternClass::LeftLoop:
    case PatternClass::RightLoop: {
        // A loop's ridges enter and leave on one side; its delta is on the other.
        const double side = m.pattern == PatternClass::RightLoop ? 1.0 : -1.0;
        // Each point's y is drawn before its x (here and below): the order
        // the fingers have always been made in, spelt out, since the order
        // in which a call's arguments are evaluated differs between
        // compilers and processors.
        const double coreY = rng.Range(-3.5, -0.5), coreX = side * rng.Range(-0.5, 1.5);
        m.cores.push_back(At(coreX, coreY));
        const double deltaY = rng.Range(1.5, 4.5), deltaX = -side * rng.Range(2.2, 5.0);
        m.deltas.push_back(At(deltaX, deltaY));
        break;
    }
    case PatternClass::Whorl: {
        const double dx = rng.Range(0.1, 0.8), dy = rng.Range(0.3, 1.2), v = rng.Range(-2.8, -0.6);
        const double turn = rng.Uniform() < 0.5 ? 1.0 : -1.0, u = rng.Range(-0.8, 0.8);
        m.cores.push_back(At(u - dx * turn, v - dy));
        m.cores.push_back(At(u + dx * turn, v + dy));
        const double leftY = rng.Range(1.5, 4.5), leftX = -rng.Range(3.0, 5.2);
        m.deltas.push_back(At(leftX, leftY));
        const double rightY = rng.Range(1.5, 4.5), rightX = rng.Range(3.0, 5.2);
        m.deltas.push_back(At(rightX, rightY));
        break;
    }
    case PatternClass::TentedArch: {
        const double u = rng.Range(-0.4, 0.4);
        m.cores.push_back(At(u, rng.Range(-1.2, -0.2)));
        const double deltaY = rng.Range(1.2, 2.2), deltaX = u + rng.Range(-0.3, 0.3);
        m.deltas.push_back(At(deltaX, deltaY));
        break;
    }
    case PatternClass::Arch:
        m.arch = {rng.Range(2.0, 4.0), rng.Range(3.5, 5.5), rng.Range(1.0, 4.0), rng.Range(5.0, 8.0)};
        break;
    }
    // The harmonics' slopes add up to at most 0.9, so the angle about the
    // point still grows monotonically: no new singular point appears.
    for (std::vector<Singularity>* points : {&m.cores, &m.deltas}) {
        for (Singularity& s : *points) {
            for (int k = 0; k < 3; ++k) {
                s.amplitude[k] = rng.Range(-0.3, 0.3) / (k + 1);
                s.phase[k] = rng.Range(0, 2 * kPi);
            }
        }
    }
}

// The angle of (x, y) about `s`, bent by its harmonics.
double ShapedAngle(const Singularity& s, double x, double y) {
    const double a = std::atan2(y - s.y, x - s.x);
    double bent = a;
    for (int k = 0; k < 3; ++k) bent += s.amplitude[k] * std::sin((k + 1) * a + s.phase[k]);
    return bent;
}

// A plain arch: ridges across the finger along y = -rise exp(-x^2 / 2 w^2),
// the rise strongest a little below the centre and fading up and down.
double ArchDirection(const MasterPrint::Arch& a, double x, double y) {
    const double dy = (y - a.peakY) / a.spread;
    const double rise = a.rise * std::exp(-0.5 * dy * dy);
    const double slope = rise * x / (a.width * a.width) * std::exp(-0.5 * x * x / (a.width * a.width));
    return std::atan(slope);
}

// The direction the ridges are grown along at (x, y) mm, 0 .. pi, y down.
double GrowthDirection(const MasterPrint& m, double x, double y) {
    double theta = 0;
    if (m.pattern == PatternClass::Arch) {
        theta = ArchDirection(m.arch, x, y);
    } else {
        // Half a turn of the field around each core, against it around each delta.
        for (const Singularity& c : m.cores) theta += ShapedAngle(c, x, y);
        for (const Singularity& d : m.deltas) theta -= ShapedAngle(d, x, y);
        theta *= 0.5;
    }
    // A smooth turn of the finger's own, over about 9 mm and 4.5 mm.
    theta += m.bend * (m.bendField.At(x, y) + 0.8 * m.waveField.At(x, y));
    theta = std::fmod(theta, kPi);
    return theta < 0 ? theta + kPi : theta;
}

// Where ridges fan out, the count of ridges across the flow stays the same
// for a while and the ridges grow wider apart: with the wave number k along
// the normal n of the ridges, curl(k n) = 0 asks that the logarithm of the
// period grows along the ridges as fast as the ridge direction turns across
// them (n . grad theta). The growth of ln(period) is followed along the
// flow both ways from each point, fading over `kFade` mm, which gives a
// smoothed solution that stays bounded around the singular points, where
// minutiae must appear anyway. Returns ln(period ratio) on a coarse grid of
// cw x ch cells of kSpreadCellMm from (x0, y0) mm.
std::vector<float> Spreading(const MasterPrint& m, int cw, int ch, double x0, double y0, WorkCrew& crew) {
    constexpr double kStep = 0.25, kFade = 2.5, kReach = 5.0;  // mm
    // The faded window follows only part of the spreading: 1.4 times it
    // left fewer forced minutiae than the plain relation, with the period
    // still within what the kernels reach.
    constexpr double kGain = 1.4;
    // The direction as its doubled angle's components and their gradients
    // on a grid of kStep over the coarse grid's span, so that the marches
    // interpolate instead of evaluating the field.
    const int gw = static_cast<int>((cw - 1) * kSpreadCellMm / kStep) + 1;
    const int gh = static_cast<int>((ch - 1) * kSpreadCellMm / kStep) + 1;
    const std::size_t points = static_cast<std::size_t>(gw) * gh;
    std::vector<float> c(points), s(points), gx(points), gy(points);
    crew.ForEach(gh, [&](int j) {
        for (int i = 0; i < gw; ++i) {
            const double t = 2 * GrowthDirection(m, x0 + i * kStep, y0 + j * kStep);
            c[static_cast<std::size_t>(j) * gw + i] = static_cast<float>(std::cos(t));
            s[static_cast<std::size_t>(j) * gw + i] = static_cast<float>(std::sin(t));
        }
    });
    // grad theta = (c grad s - s grad c) / 2, by central differences.
    crew.ForEach(gh, [&](int j) {
        for (int i = 0; i < gw; ++i) {
            const std::size_t at = static_cast<std::size_t>(j) * gw + i;
            const std::size_t left = at - (i > 0), right = at + (i < gw - 1);
            const std::size_t up = at - (j > 0 ? gw : 0), down = at + (j < gh - 1 ? gw : 0);
            const double dx = static_cast<double>(right - left) * kStep;
            const double dy = static_cast<double>(down - up) / gw * kStep;
            gx[at] = static_cast<float>((c[at] * (s[right] - s[left]) - s[at] * (c[right] - c[left])) / (2 * dx));
            gy[at] = static_cast<float>((c[at] * (s[down] - s[up]) - s[at] * (c[down] - c[up])) / (2 * dy));
        }
    });
    auto sample = [&](const std::vector<float>& v, double x, double y) {
        const double fx = std::clamp((x - x0) / kStep, 0.0, gw - 1.001);
        const double fy = std::clamp((y - y0) / kStep, 0.0, gh - 1.001);
        const int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
        const double u = fx - ix, w = fy - iy;
        const float* p = &v[static_cast<std::size_t>(iy) * gw + ix];
        return (p[0] + (p[1] - p[0]) * u) * (1 - w) + (p[gw] + (p[gw + 1] - p[gw]) * u) * w;
    };
    std::vector<float> out(static_cast<std::size_t>(cw) * ch);
    crew.ForEach(ch, [&](int j) {
        for (int i = 0; i < cw; ++i) {
            // Marching along d, the normal is d turned a quarter to the
            // left; the way back counts with the opposite sign, which the
            // flipped normal gives.
            double total = 0;
            for (const double sense : {1.0, -1.0}) {
                double x = x0 + i * kSpreadCellMm, y = y0 + j * kSpreadCellMm;
                const double start = 0.5 * std::atan2(sample(s, x, y), sample(c, x, y));
                double dx = sense * std::cos(start), dy = sense * std::sin(start);
                for (double u = 0; u < kReach; u += kStep) {
                    total += std::exp(-u / kFade) * (-dy * sample(gx, x, y) + dx * sample(gy, x, y)) * kStep;
                    x += dx * kStep;
                    y += dy * kStep;
                    const double t = 0.5 * std::atan2(sample(s, x, y), sample(c, x, y));
                    const double flip = std::cos(t) * dx + std::sin(t) * dy < 0 ? -1.0 : 1.0;
                    dx = flip * std::cos(t);
                    dy = flip * std::sin(t);
                }
            }
            out[static_cast<std::size_t>(j) * cw + i] = static_cast<float>(-0.5 * kGain * total);
        }
    });
    return out;
}

// Bilinear in a coarse grid of kSpreadCellMm cells from (x0, y0) mm.
float Coarse(const std::vector<float>& grid, int cw, int ch, double x0, double y0, double x, double y) {
    const double gx = std::clamp((x - x0) / kSpreadCellMm, 0.0, cw - 1.001);
    const double gy = std::clamp((y - y0) / kSpreadCellMm, 0.0, ch - 1.001);
    const int ix = static_cast<int>(gx), iy = static_cast<int>(gy);
    const float fx = static_cast<float>(gx - ix), fy = static_cast<float>(gy - iy);
    const float* p = &grid[static_cast<std::size_t>(iy) * cw + ix];
    return (p[0] + (p[1] - p[0]) * fx) * (1 - fy) + (p[cw] + (p[cw + 1] - p[cw]) * fx) * fy;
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

namespace {

Rng FingerRng(std::uint32_t seed) {
    return Rng(0x4D50000000000000ull ^ seed);
}

// Everything of the finger but its ridges, drawn from `rng`, from which the
// ridges' spikes are drawn next.
MasterPrint Draw(Rng& rng) {
    MasterPrint m;
    m.pattern = DrawPattern(rng);
    PlaceSingularities(m, rng);
    // The finger's own period varies little from finger to finger: the
    // spreading and the displacement vary it more across each print.
    m.ridgePeriod = kMeanRidgePeriodMm * rng.Range(0.93, 1.07);
    m.bend = rng.Range(0.45, 1.05);
    m.bendField = SmoothField(rng, 9.0);
    m.waveField = SmoothField(rng, 4.5);
    m.warp = rng.Range(1.02, 1.41);
    m.warpX = SmoothField(rng, 6.0);
    m.warpY = SmoothField(rng, 6.0);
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
    return m;
}

void Grow(MasterPrint& m, Rng& rng, WorkCrew& crew) {
    const double ppmm = MasterPrint::kPixelsPerMm;
    RidgeGrowth growth;
    growth.width = m.width;
    growth.height = m.height;
    // The grown ridges settle a few per cent finer than the kernels are
    // tuned (removing the kernels' mean favours higher frequencies).
    growth.meanPeriod = m.ridgePeriod * ppmm * 1.04;
    // The spikes' spacing sets the minutiae that growth leaves beyond those
    // the flow forces: a finger whose flow turns little, which has few
    // forced minutiae, grows from denser spikes (1.6 mm apart at the least
    // turn, 3 mm at the most), so that its count stays in the range of
    // real prints.
    growth.spikeSpacing = 35.0 + (m.bend - 0.525) / 0.675 * 30.0;
    growth.passes = static_cast<int>(growth.spikeSpacing / 4) + 6;
    const std::size_t pixels = static_cast<std::size_t>(m.width) * m.height;
    growth.orientation.resize(pixels);
    growth.relativePeriod.resize(pixels);
    const int cw = static_cast<int>(kGridWidthMm / kSpreadCellMm) + 2;
    const int ch = static_cast<int>(kGridHeightMm / kSpreadCellMm) + 2;
    const double cx0 = -kGridWidthMm / 2 - kSpreadCellMm / 2, cy0 = -kGridHeightMm / 2 - kSpreadCellMm / 2;
    std::vector<float> spreading = Spreading(m, cw, ch, cx0, cy0, crew);
    // The spreading moves the period about the finger's own, which it
    // keeps over the pad on average.
    double sum = 0;
    int cells = 0;
    for (int j = 0; j < ch; ++j) {
        for (int i = 0; i < cw; ++i) {
            float& v = spreading[static_cast<std::size_t>(j) * cw + i];
            v = std::clamp(v, -0.3f, 0.3f);
            if (m.Inside(cx0 + i * kSpreadCellMm, cy0 + j * kSpreadCellMm, 1.0) > 0) {
                sum += v;
                ++cells;
            }
        }
    }
    const float mean = static_cast<float>(sum / std::max(1, cells));
    for (float& v : spreading) v -= mean;
    crew.ForEach(m.height, [&](int y) {
        for (int x = 0; x < m.width; ++x) {
            const double mx = (x - m.originX) / ppmm, my = (y - m.originY) / ppmm;
            const std::size_t i = static_cast<std::size_t>(y) * m.width + x;
            growth.orientation[i] = static_cast<float>(GrowthDirection(m, mx, my));
            // Ridges run a little wider toward the joint; the period stays
            // within what the growth's kernels reach.
            const double spread = std::exp(Coarse(spreading, cw, ch, cx0, cy0, mx, my));
            growth.relativePeriod[i] = static_cast<float>(
                std::clamp(spread * (1.0 + 0.05 * std::clamp(my / m.padHalfHeight, -1.0, 1.0)), 0.7, 1.3));
        }
    });
    const std::vector<float> grown = GrowRidges(growth, rng, crew);

    // The displacement: each point shows the grown ridges a little way off.
    MasterPrint source;
    source.width = m.width;
    source.height = m.height;
    source.originX = m.originX;
    source.originY = m.originY;
    source.ridges = grown;
    m.ridges.resize(pixels);
    crew.ForEach(m.height, [&](int y) {
        for (int x = 0; x < m.width; ++x) {
            const double mx = (x - m.originX) / ppmm, my = (y - m.originY) / ppmm;
            m.ridges[static_cast<std::size_t>(y) * m.width + x] =
                source.RidgeAt(mx + m.warp * m.warpX.At(mx, my), my + m.warp * m.warpY.At(mx, my));
        }
    });
}

// FNV-1a, 64 bits.
class Fnv {
public:
    template <typename T>
    void Add(const T& value) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(&value);
        for (std::size_t i = 0; i < sizeof value; ++i) hash_ = (hash_ ^ bytes[i]) * 1099511628211ull;
    }
    std::uint64_t Value() const { return hash_; }

private:
    std::uint64_t hash_ = 14695981039346656037ull;
};

void AddField(Fnv& fnv, const SmoothField& field) {
    for (const SmoothField::Wave& w : field.waves) {
        fnv.Add(w.kx);
        fnv.Add(w.ky);
        fnv.Add(w.phase);
        fnv.Add(w.weight);
    }
}

}  // namespace

MasterPrint MakeMasterPrint(std::uint32_t seed, int threads) {
    WorkCrew crew(threads > 0 ? threads : WorkCrew::DefaultSize());
    Rng rng = FingerRng(seed);
    MasterPrint m = Draw(rng);
    Grow(m, rng, crew);
    return m;
}

MasterPrint DrawMasterPrint(std::uint32_t seed) {
    Rng rng = FingerRng(seed);
    return Draw(rng);
}

std::uint64_t DrawnDigest(const MasterPrint& m) {
    Fnv fnv;
    fnv.Add(m.width);
    fnv.Add(m.height);
    fnv.Add(m.pattern);
    for (const std::vector<Singularity>* points : {&m.cores, &m.deltas}) {
        fnv.Add(static_cast<std::uint32_t>(points->size()));
        for (const Singularity& s : *points) fnv.Add(s);
    }
    fnv.Add(m.arch);
    for (double v : {m.ridgePeriod, m.bend, m.warp, m.padHalfWidth, m.padHalfHeight, m.ridgeGrey}) fnv.Add(v);
    for (const SmoothField* field :
         {&m.bendField, &m.waveField, &m.warpX, &m.warpY, &m.dryness, &m.wetness, &m.firmness})
        AddField(fnv, *field);
    fnv.Add(m.harmonic);
    fnv.Add(static_cast<std::uint32_t>(m.creases.size()));
    for (const Crease& c : m.creases) fnv.Add(c);
    // The field the ridges grow along, through this build's trigonometry.
    for (int j = 0; j < 8; ++j)
        for (int i = 0; i < 8; ++i) fnv.Add(GrowthDirection(m, -9.0 + i * 2.5, -11.5 + j * 3.2));
    return fnv.Value();
}

}  // namespace livescan::sim
