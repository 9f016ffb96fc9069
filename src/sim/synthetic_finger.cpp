// Fingerprint synthesis after SFinGe (R. Cappelli, D. Maio, D. Maltoni,
// "Synthetic fingerprint-image generation", ICPR 2000): a contact area, an
// orientation field from the zero-pole model of Sherlock and Monro (cores
// and deltas as poles and zeros of a complex function), a ridge period
// field, and ridges grown from white noise by repeated filtering with Gabor
// kernels tuned to the local orientation and period, each pass followed by
// a clipping that drives the pattern toward clean ridges. Rendering adds
// pressure, dry patches, a crease or two and sensor noise.
#include "sim/synthetic_finger.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace livescan::sim {

namespace {

constexpr double kPi = 3.14159265358979323846;

// --- randomness -------------------------------------------------------------

// splitmix64: small, fast and the same on every compiler, unlike the
// standard distributions.
class Rng {
public:
    explicit Rng(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull) {}
    std::uint64_t Next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    double Uniform() { return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0); }
    double Range(double low, double high) { return low + (high - low) * Uniform(); }

private:
    std::uint64_t state_;
};

// A smooth random field: a few plane waves of long wavelength.
struct SmoothField {
    struct Wave {
        double kx, ky, phase, weight;
    };
    Wave waves[4];
    SmoothField(Rng& rng, double wavelength) {
        double total = 0;
        for (Wave& w : waves) {
            const double angle = rng.Range(0, 2 * kPi);
            const double k = 2 * kPi / (wavelength * rng.Range(0.7, 1.4));
            w = {k * std::cos(angle), k * std::sin(angle), rng.Range(0, 2 * kPi), rng.Range(0.5, 1.0)};
            total += w.weight;
        }
        for (Wave& w : waves) w.weight /= total;
    }
    // In -1 .. 1.
    double At(double x, double y) const {
        double v = 0;
        for (const Wave& w : waves) v += w.weight * std::cos(w.kx * x + w.ky * y + w.phase);
        return v;
    }
};

double SmoothStep(double edge0, double edge1, double x) {
    const double t = std::clamp((x - edge0) / (edge1 - edge0), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

// --- the finger -------------------------------------------------------------

struct Point {
    double x, y;
};

// Everything drawn from the seed, in pixels of the layout frame (the
// sensor's image), y growing downward.
struct Layout {
    double scale;  // dpi / 500
    Point centre;
    double halfWidth, halfHeight, tilt;
    double harmonic[4][2];  // contour irregularity: amplitude, phase of cos(k phi), k = 2..5
    std::vector<Point> cores, deltas;
    double period;  // mean ridge period, pixels
    int creases;
};

Layout DrawLayout(int width, int height, int dpi, Rng& rng) {
    Layout l;
    l.scale = dpi / 500.0;
    // The pad of a fingertip, about 15 x 20 mm at most, pressed a little
    // below the middle so that its lower end runs off the sensor as a real
    // press does.
    l.centre = {width * rng.Range(0.46, 0.54), height * rng.Range(0.54, 0.60)};
    l.halfWidth = std::min(width * 0.42, 150 * l.scale) * rng.Range(0.94, 1.04);
    l.halfHeight = std::min(height * 0.48, 210 * l.scale) * rng.Range(0.95, 1.03);
    l.tilt = rng.Range(-0.14, 0.14);
    for (int k = 0; k < 4; ++k) {
        l.harmonic[k][0] = rng.Range(0.0, 0.035) / (1 + k * 0.5);
        l.harmonic[k][1] = rng.Range(0, 2 * kPi);
    }
    // The grown ridges settle a few per cent finer than the kernels are
    // tuned (removing the kernels' mean favours higher frequencies).
    l.period = kRidgePeriod500 * 1.04 * l.scale * rng.Range(0.95, 1.05);

    const double a = l.halfWidth, b = l.halfHeight;
    const double cx = l.centre.x, cy = l.centre.y;
    auto place = [&](double u, double v) {
        // (u, v) in units of the half axes, turned with the finger.
        const double x = u * a, y = v * b;
        return Point{cx + x * std::cos(l.tilt) - y * std::sin(l.tilt),
                     cy + x * std::sin(l.tilt) + y * std::cos(l.tilt)};
    };
    // Pattern classes roughly as common as in the population: loops, then
    // whorls, few arches.
    const double pick = rng.Uniform();
    const double jitter = 0.05;
    if (pick < 0.64) {
        const double side = pick < 0.32 ? 1.0 : -1.0;
        l.cores.push_back(place(side * rng.Range(0.0, 0.15), rng.Range(-0.30, -0.12)));
        l.deltas.push_back(place(-side * rng.Range(0.45, 0.65), rng.Range(0.25, 0.40)));
    } else if (pick < 0.92) {
        const double dx = rng.Range(0.03, 0.10), dy = rng.Range(0.05, 0.10);
        const double v = rng.Range(-0.25, -0.12);
        l.cores.push_back(place(-dx, v - dy));
        l.cores.push_back(place(dx, v + dy));
        l.deltas.push_back(place(-rng.Range(0.55, 0.75), rng.Range(0.25, 0.40)));
        l.deltas.push_back(place(rng.Range(0.55, 0.75), rng.Range(0.25, 0.40)));
    } else {
        const double u = rng.Range(-jitter, jitter);
        l.cores.push_back(place(u, rng.Range(-0.12, -0.02)));
        l.deltas.push_back(place(u + rng.Range(-jitter, jitter), rng.Range(0.15, 0.25)));
    }
    l.creases = std::max(0, static_cast<int>(rng.Uniform() * 4) - 1);
    return l;
}

// 0 on the contour, 1 well inside, below 0 outside (in half-axis units).
double Inside(const Layout& l, double x, double y) {
    const double dx = x - l.centre.x, dy = y - l.centre.y;
    const double u = dx * std::cos(l.tilt) + dy * std::sin(l.tilt);
    const double v = -dx * std::sin(l.tilt) + dy * std::cos(l.tilt);
    // Narrower toward the tip (v < 0) than toward the joint.
    const double widen = 1.0 + 0.10 * std::clamp(v / l.halfHeight, -1.0, 1.0);
    const double nu = u / (l.halfWidth * widen), nv = v / l.halfHeight;
    const double phi = std::atan2(nv, nu);
    double radius = 1.0;
    for (int k = 0; k < 4; ++k) radius += l.harmonic[k][0] * std::cos((k + 2) * phi + l.harmonic[k][1]);
    return 1.0 - std::sqrt(nu * nu + nv * nv) / radius;
}

// Ridge direction in image coordinates, 0 .. pi: the zero-pole model, a
// half turn of the field around each core, against it around each delta.
double Orientation(const Layout& l, double x, double y) {
    double theta = 0;
    for (const Point& c : l.cores) theta += std::atan2(y - c.y, x - c.x);
    for (const Point& d : l.deltas) theta -= std::atan2(y - d.y, x - d.x);
    theta *= 0.5;
    theta = std::fmod(theta, kPi);
    return theta < 0 ? theta + kPi : theta;
}

// --- the Gabor filter bank --------------------------------------------------

constexpr int kOrientations = 32;
constexpr int kPeriods = 5;
constexpr double kPeriodSpread = 0.12;  // the bank covers the mean period +-12 %
constexpr int kIterations = 6;

// One kernel as runs of taps along image rows, so that the filtering reads
// the field in contiguous stretches.
struct KernelRow {
    std::int32_t offset;  // of the run's first tap from the centre pixel
    std::int32_t length;
};
struct Kernel {
    std::vector<KernelRow> rows;
    std::vector<float> weights;  // the runs' weights, back to back
};

struct FilterBank {
    Kernel kernels[kPeriods][kOrientations];
};

int BankRadius(double meanPeriod) {
    return static_cast<int>(std::ceil(meanPeriod * (1 + kPeriodSpread) * 0.85));
}

// Kernels for every orientation and period bin, on an image `stride` wide.
// Even-symmetric Gabor kernels, cut to a disc and with their mean removed so
// that flat areas give no response.
FilterBank BuildBank(double meanPeriod, int stride) {
    FilterBank bank;
    const int r = BankRadius(meanPeriod);
    for (int p = 0; p < kPeriods; ++p) {
        const double period = meanPeriod * (1 - kPeriodSpread + 2 * kPeriodSpread * p / (kPeriods - 1));
        const double across = 0.42 * period, along = 0.50 * period;
        for (int o = 0; o < kOrientations; ++o) {
            const double theta = kPi * o / kOrientations;
            const double dx = std::cos(theta), dy = std::sin(theta);
            std::vector<double> weight, envelope;
            Kernel& kernel = bank.kernels[p][o];
            for (int v = -r; v <= r; ++v) {
                const int reach = static_cast<int>(std::sqrt(static_cast<double>(r * r - v * v)));
                kernel.rows.push_back({v * stride - reach, 2 * reach + 1});
                for (int u = -reach; u <= reach; ++u) {
                    const double s = u * dx + v * dy;   // along the ridge
                    const double t = -u * dy + v * dx;  // across it
                    const double g = std::exp(-0.5 * (t * t / (across * across) + s * s / (along * along)));
                    envelope.push_back(g);
                    weight.push_back(g * std::cos(2 * kPi * t / period));
                }
            }
            double sum = 0, sumEnvelope = 0;
            for (std::size_t i = 0; i < weight.size(); ++i) {
                sum += weight[i];
                sumEnvelope += envelope[i];
            }
            for (std::size_t i = 0; i < weight.size(); ++i)
                kernel.weights.push_back(static_cast<float>(weight[i] - sum / sumEnvelope * envelope[i]));
        }
    }
    return bank;
}

float Filter(const Kernel& kernel, const float* centre) {
    const float* w = kernel.weights.data();
    float s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    for (const KernelRow& row : kernel.rows) {
        const float* f = centre + row.offset;
        int i = 0;
        for (; i + 4 <= row.length; i += 4) {
            s0 += w[i] * f[i];
            s1 += w[i + 1] * f[i + 1];
            s2 += w[i + 2] * f[i + 2];
            s3 += w[i + 3] * f[i + 3];
        }
        for (; i < row.length; ++i) s0 += w[i] * f[i];
        w += row.length;
    }
    return (s0 + s1) + (s2 + s3);
}

// --- rendering --------------------------------------------------------------

// The rendered finger on a canvas larger than the sensor's image by
// `margin` on every side, so that the keystone sensor's optics, which see a
// little beyond the corrected image, find finger there too.
struct Canvas {
    int width = 0, height = 0, margin = 0;
    std::vector<std::uint8_t> pixels;
    int At(double x, double y) const;  // bilinear, in layout coordinates
};

int Canvas::At(double x, double y) const {
    const double cx = std::clamp(x + margin, 0.0, width - 1.0);
    const double cy = std::clamp(y + margin, 0.0, height - 1.0);
    const int x0 = std::min(static_cast<int>(cx), width - 2), y0 = std::min(static_cast<int>(cy), height - 2);
    const double fx = cx - x0, fy = cy - y0;
    const std::uint8_t* p = &pixels[static_cast<std::size_t>(y0) * width + x0];
    const double top = p[0] + (p[1] - p[0]) * fx;
    const double bottom = p[width] + (p[width + 1] - p[width]) * fx;
    return static_cast<int>(top + (bottom - top) * fy + 0.5);
}

Canvas Render(int width, int height, int dpi, std::uint32_t seed, int margin) {
    Rng rng(seed);
    const Layout layout = DrawLayout(width, height, dpi, rng);
    Canvas canvas;
    canvas.margin = margin;
    canvas.width = width + 2 * margin;
    canvas.height = height + 2 * margin;
    const int cw = canvas.width, ch = canvas.height;
    const std::size_t pixels = static_cast<std::size_t>(cw) * ch;

    const int pad = BankRadius(layout.period);
    const int stride = cw + 2 * pad;
    const FilterBank bank = BuildBank(layout.period, stride);

    // Per pixel: how far inside the contact area, which kernel, whether the
    // ridges are grown there at all (the contact area and a band around it
    // as wide as two kernels, so ridges reach the contour fully formed).
    std::vector<float> inside(pixels);
    std::vector<std::uint16_t> kernel(pixels);
    struct Cell {
        std::uint32_t pixel, padded;
    };
    std::vector<Cell> work;
    const SmoothField periodField(rng, 90 * layout.scale);
    const double band = 2.0 * pad / layout.halfHeight;
    for (int y = 0; y < ch; ++y) {
        for (int x = 0; x < cw; ++x) {
            const double lx = x - margin, ly = y - margin;
            const std::size_t i = static_cast<std::size_t>(y) * cw + x;
            const double in = Inside(layout, lx, ly);
            inside[i] = static_cast<float>(in);
            // Ridges run a little wider toward the joint and vary gently.
            const double rel = 1.0 + 0.05 * periodField.At(lx, ly) +
                               0.05 * std::clamp((ly - layout.centre.y) / layout.halfHeight, -1.0, 1.0);
            const double fp = (rel - (1 - kPeriodSpread)) / (2 * kPeriodSpread) * (kPeriods - 1);
            const int p = std::clamp(static_cast<int>(std::lround(fp)), 0, kPeriods - 1);
            const int o =
                static_cast<int>(std::lround(Orientation(layout, lx, ly) / kPi * kOrientations)) % kOrientations;
            kernel[i] = static_cast<std::uint16_t>(p * kOrientations + o);
            if (in > -band)
                work.push_back(
                    {static_cast<std::uint32_t>(i), static_cast<std::uint32_t>((y + pad) * stride + x + pad)});
        }
    }

    // Ridge growth on a padded field, zero outside the grown area.
    std::vector<float> field(static_cast<std::size_t>(stride) * (ch + 2 * pad), 0.0f);
    std::vector<float> next(field.size(), 0.0f);
    for (const Cell& c : work) field[c.padded] = static_cast<float>(rng.Range(-1, 1));
    for (int pass = 0; pass < kIterations; ++pass) {
        double energy = 0;
        for (const Cell& c : work) {
            const float sum = Filter(bank.kernels[kernel[c.pixel] / kOrientations][kernel[c.pixel] % kOrientations],
                                     &field[c.padded]);
            next[c.padded] = sum;
            energy += static_cast<double>(sum) * sum;
        }
        const float gain = work.empty() ? 1.0f : static_cast<float>(1.6 / std::sqrt(energy / work.size() + 1e-12));
        const bool last = pass == kIterations - 1;
        for (const Cell& c : work) {
            // Clipping makes the ridges saturate into a two-level pattern;
            // the last pass is left a little softer, as real ridges are.
            field[c.padded] = std::clamp(next[c.padded] * (last ? gain * 0.7f : gain), -1.0f, 1.0f);
        }
    }

    // Shading: firm pressure in the middle fading toward the contour, dry
    // patches where ridges break up, creases across the ridges.
    const SmoothField pressure(rng, 140 * layout.scale);
    const SmoothField dryness(rng, 60 * layout.scale);
    struct Crease {
        double nx, ny, offset, width;
    };
    std::vector<Crease> creases;
    for (int k = 0; k < layout.creases; ++k) {
        // Flexion creases run roughly across the finger, mostly low down.
        const double angle = rng.Range(-0.45, 0.45);
        const double oy = layout.centre.y + layout.halfHeight * rng.Range(0.0, 0.8);
        creases.push_back({-std::sin(angle), std::cos(angle), -std::sin(angle) * layout.centre.x + std::cos(angle) * oy,
                           rng.Range(0.8, 1.8) * layout.scale});
    }
    const double edge = 0.06;  // width of the soft contour, in half-axis units
    const double background = 236 + rng.Range(0, 8);
    const double ridgeGrey = 40 + rng.Range(0, 25);
    canvas.pixels.resize(pixels);
    for (int y = 0; y < ch; ++y) {
        for (int x = 0; x < cw; ++x) {
            const double lx = x - margin, ly = y - margin;
            const std::size_t i = static_cast<std::size_t>(y) * cw + x;
            const double contact = SmoothStep(-edge * 0.3, edge, inside[i]);
            double grey = background;
            if (contact > 0) {
                const double dry = std::max(0.0, dryness.At(lx, ly) - 0.35) * 0.9;
                double ridge = field[static_cast<std::size_t>(y + pad) * stride + x + pad];
                ridge = std::clamp(ridge + 0.25 * pressure.At(ly, lx) - dry, -1.0, 1.0);
                double ink = (ridge + 1) * 0.5;
                for (const Crease& c : creases) {
                    const double d = std::abs(c.nx * lx + c.ny * ly - c.offset);
                    if (d < 2 * c.width) ink *= 0.4 + 0.6 * SmoothStep(0.0, 2 * c.width, d);
                }
                const double press = 0.74 + 0.18 * pressure.At(lx, ly) + 0.08 * std::min(1.0, inside[i] * 3.0);
                const double valley = background - 18 * contact;
                grey = valley - ink * contact * press * (valley - ridgeGrey);
            }
            // Sensor noise: a triangular distribution of +-6 grey levels.
            grey += (rng.Uniform() + rng.Uniform() - 1.0) * 6.0;
            canvas.pixels[i] = static_cast<std::uint8_t>(std::clamp(std::lround(grey), 0L, 255L));
        }
    }
    return canvas;
}

int MarginFor(int dpi) {
    return static_cast<int>(std::ceil(40.0 * dpi / 500.0));
}

bool Renderable(int width, int height, int dpi) {
    return width >= 8 && height >= 8 && dpi >= 100 && width <= 4096 && height <= 4096 && dpi <= 2000;
}

// The optics of the 400 x 302 sensor, as the library's keystone correction
// undoes them: a source row r is stretched about column 200 by k(r), which
// grows from the bottom row to the top, scaled by 0.75 and shifted by 1;
// rows from 2 on are stretched downward by 361/300; the output is cut from
// column 22. These are the correction's own constants.
constexpr double kFirstRowFactor = 0.052980132450331126;
constexpr double kSecondRowFactor = 0.005050505050505051;
constexpr double kBaseStretch = 1.01;
constexpr double kVerticalFactor = 1.2033333333333334;
constexpr int kKeystoneWidth = 400, kKeystoneHeight = 302;

std::vector<std::uint8_t> KeystoneFrame(std::uint32_t seed) {
    const Canvas finger = Render(256, 360, 500, seed, MarginFor(500));
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(kKeystoneWidth) * kKeystoneHeight);
    for (int r = 0; r < kKeystoneHeight; ++r) {
        const double k =
            static_cast<double>(kKeystoneHeight - 1 - r) * kFirstRowFactor * kSecondRowFactor + kBaseStretch;
        const double oy = (r - 2) * kVerticalFactor;
        for (int i = 0; i < kKeystoneWidth; ++i) {
            // The correction puts this pixel at byte trunc(x) of its row; the
            // last of the pixels landing on a byte is the one kept, about half
            // a pixel in.
            const double x = ((i - 200) * k + 200) * 0.75 + 1;
            frame[static_cast<std::size_t>(r) * kKeystoneWidth + i] =
                static_cast<std::uint8_t>(finger.At(x - 22 - 0.5, oy));
        }
    }
    return frame;
}

}  // namespace

std::vector<std::uint8_t> SynthesizeFinger(int width, int height, int dpi, std::uint32_t seed) {
    if (!Renderable(width, height, dpi)) return {};
    const int margin = MarginFor(dpi);
    const Canvas canvas = Render(width, height, dpi, seed, margin);
    std::vector<std::uint8_t> image(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        std::memcpy(&image[static_cast<std::size_t>(y) * width],
                    &canvas.pixels[static_cast<std::size_t>(y + margin) * canvas.width + margin], width);
    return image;
}

std::vector<std::uint8_t> FingerFrame(const DeviceParams& params, std::uint32_t seed) {
    const std::size_t size = static_cast<std::size_t>(params.width) * params.height;
    if (size == 0 || size != params.imageSize) return {};
    std::vector<std::uint8_t> frame;
    if (Is400x302Sensor(params)) {
        frame = KeystoneFrame(seed);
    } else {
        const int dpi = params.xResolution >= 100 ? params.xResolution : 500;
        frame = SynthesizeFinger(params.width, params.height, dpi, seed);
        if (frame.empty()) frame.assign(size, 255);
    }
    if (params.flipRows != 0) {
        const int w = params.width;
        for (int top = 0, bottom = params.height - 1; top < bottom; ++top, --bottom)
            std::swap_ranges(frame.begin() + static_cast<std::ptrdiff_t>(top) * w,
                             frame.begin() + static_cast<std::ptrdiff_t>(top + 1) * w,
                             frame.begin() + static_cast<std::ptrdiff_t>(bottom) * w);
    }
    return frame;
}

StorageModel Fpc1011cFingerModel(bool flipRows, std::uint32_t seed) {
    StorageModel model = Fpc1011cModel(flipRows);
    model.frame[0] = FingerFrame(MakeParams(kSensorFpc1011c, 152, 200, 363, 363, flipRows), seed);
    model.frame[1] = model.frame[0];
    return model;
}

StorageModel ParamsFingerModel(const DeviceParams& params, std::uint32_t seed) {
    StorageModel model = ParamsModel(params);
    model.frame[0] = FingerFrame(params, seed);
    model.frame[1] = model.frame[0];
    return model;
}

HidModel HidFingerModel(const DeviceParams& params, std::uint32_t seed) {
    HidModel model = MakeHidModel(params, seed);
    model.frame = FingerFrame(params, seed);
    return model;
}

}  // namespace livescan::sim
