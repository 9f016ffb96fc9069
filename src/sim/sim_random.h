// Randomness for the synthetic fingers: a generator that gives the same
// numbers on every compiler (the standard distributions do not), and smooth
// random fields for the slow variations of a finger and of a press.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace livescan::sim {

constexpr double kPi = 3.14159265358979323846;

// splitmix64. Its state only steps by a constant, so a state made from the
// seed by a linear map would make seeds a few apart give one stream shifted
// by a few draws: fingers 4 apart shared most of their orientation fields,
// presses 1 apart their placements. The seed goes through the mixing
// function first, which scatters neighbouring seeds over the whole cycle.
class Rng {
public:
    explicit Rng(std::uint64_t seed) : state_(Mix(seed + 0x2545F4914F6CDD1Dull)) {}
    std::uint64_t Next() { return Mix(state_ += kStep); }
    // Steps over `draws` draws at once: the generator after Skip(n) gives
    // what it would after n calls of Next, so that parts of one stream can
    // be drawn apart (rows of an image on several threads).
    void Skip(std::uint64_t draws) { state_ += draws * kStep; }
    double Uniform() { return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0); }
    double Range(double low, double high) { return low + (high - low) * Uniform(); }
    // Triangular on -1 .. 1: most draws near 0, none beyond.
    double Triangle() { return Uniform() + Uniform() - 1.0; }

private:
    static constexpr std::uint64_t kStep = 0x9E3779B97F4A7C15ull;
    static std::uint64_t Mix(std::uint64_t z) {
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    std::uint64_t state_;
};

// A smooth random field: a few plane waves of about `wavelength`, in
// whatever unit the caller's coordinates are. Values in -1 .. 1.
struct SmoothField {
    struct Wave {
        double kx = 0, ky = 0, phase = 0, weight = 0;
    };
    Wave waves[4];
    SmoothField() = default;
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
    double At(double x, double y) const {
        double v = 0;
        for (const Wave& w : waves) v += w.weight * std::cos(w.kx * x + w.ky * y + w.phase);
        return v;
    }
};

inline double SmoothStep(double edge0, double edge1, double x) {
    const double t = std::clamp((x - edge0) / (edge1 - edge0), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

}  // namespace livescan::sim
