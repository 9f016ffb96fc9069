// The ridge growth filters many pixels at once on a crew of threads; every
// value must still be, bit for bit, what filtering one pixel after the other
// gives: the plain filter below, written as the growth's arithmetic is
// defined (each tap's product summed in float into four partial sums by its
// place in its row, the row's last taps into the first), is what the growth
// is checked against. And the master prints of known seeds keep their
// digests in every build.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__linux__)
#include <pthread.h>
#endif

#include "sim/master_print.h"
#include "sim/ridge_growth.h"
#include "sim/work_crew.h"

namespace livescan::sim {
namespace {

constexpr int kOrientations = 32, kPeriods = 13;
constexpr double kSpread = 0.30;

struct PlainKernel {
    std::vector<std::pair<int, int>> rows;  // offset of the first tap, taps
    std::vector<float> weights;
};

std::vector<float> PlainGrowth(const RidgeGrowth& g, Rng& rng) {
    const int w = g.width, h = g.height, r = static_cast<int>(std::ceil(g.meanPeriod * (1 + kSpread) * 0.85));
    const int stride = w + 2 * r;
    std::vector<PlainKernel> bank(kPeriods * kOrientations);
    for (int p = 0; p < kPeriods; ++p) {
        const double period = g.meanPeriod * (1 - kSpread + 2 * kSpread * p / (kPeriods - 1));
        const double across = 0.42 * period, along = 0.50 * period;
        for (int o = 0; o < kOrientations; ++o) {
            const double theta = kPi * o / kOrientations, dx = std::cos(theta), dy = std::sin(theta);
            std::vector<double> weight, envelope;
            PlainKernel& k = bank[p * kOrientations + o];
            for (int v = -r; v <= r; ++v) {
                const int reach = static_cast<int>(std::sqrt(static_cast<double>(r * r - v * v)));
                k.rows.push_back({v * stride - reach, 2 * reach + 1});
                for (int u = -reach; u <= reach; ++u) {
                    const double s = u * dx + v * dy, t = -u * dy + v * dx;
                    const double e = std::exp(-0.5 * (t * t / (across * across) + s * s / (along * along)));
                    envelope.push_back(e);
                    weight.push_back(e * std::cos(2 * kPi * t / period));
                }
            }
            double sum = 0, sumEnvelope = 0;
            for (std::size_t i = 0; i < weight.size(); ++i) {
                sum += weight[i];
                sumEnvelope += envelope[i];
            }
            for (std::size_t i = 0; i < weight.size(); ++i)
                k.weights.push_back(static_cast<float>(weight[i] - sum / sumEnvelope * envelope[i]));
        }
    }
    std::vector<float> field(static_cast<std::size_t>(stride) * (h + 2 * r)), next(field.size());
    auto at = [&](int x, int y) { return static_cast<std::size_t>(y + r) * stride + x + r; };
    const double spacing = std::max(4.0, g.spikeSpacing);
    for (double top = 0; top < h; top += spacing) {
        for (double left = 0; left < w; left += spacing) {
            const int x = std::min(w - 1, static_cast<int>(left + rng.Uniform() * spacing));
            const int y = std::min(h - 1, static_cast<int>(top + rng.Uniform() * spacing));
            field[at(x, y)] = rng.Uniform() < 0.5 ? -1.0f : 1.0f;
        }
    }
    for (int pass = 0; pass < g.passes; ++pass) {
        double energy = 0;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const std::size_t i = static_cast<std::size_t>(y) * w + x;
                const double fp = (g.relativePeriod[i] - (1 - kSpread)) / (2 * kSpread) * (kPeriods - 1);
                const int p = std::clamp(static_cast<int>(std::lround(fp)), 0, kPeriods - 1);
                const int o = static_cast<int>(std::lround(g.orientation[i] / kPi * kOrientations)) % kOrientations;
                const PlainKernel& k = bank[p * kOrientations + o];
                const float* wt = k.weights.data();
                float s[4] = {0, 0, 0, 0};
                for (const auto& [offset, taps] : k.rows) {
                    const float* f = &field[at(x, y)] + offset;
                    int t = 0;
                    for (; t + 4 <= taps; t += 4)
                        for (int lane = 0; lane < 4; ++lane) s[lane] += wt[t + lane] * f[t + lane];
                    for (; t < taps; ++t) s[0] += wt[t] * f[t];
                    wt += taps;
                }
                next[at(x, y)] = (s[0] + s[1]) + (s[2] + s[3]);
                energy += static_cast<double>(next[at(x, y)]) * next[at(x, y)];
            }
        }
        const float gain = static_cast<float>(1.6 / std::sqrt(energy / (static_cast<double>(w) * h) + 1e-12));
        const float scale = pass == g.passes - 1 ? gain * 0.7f : gain;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) field[at(x, y)] = std::clamp(next[at(x, y)] * scale, -1.0f, 1.0f);
    }
    std::vector<float> ridges(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) ridges[static_cast<std::size_t>(y) * w + x] = field[at(x, y)];
    return ridges;
}

// A growth over a field whose direction and period change from pixel to
// pixel, so that neighbours filtered together have kernels of their own.
RidgeGrowth RandomGrowth(int width, int height, double meanPeriod, std::uint64_t seed) {
    RidgeGrowth g;
    g.width = width;
    g.height = height;
    g.meanPeriod = meanPeriod;
    g.spikeSpacing = 11.0;
    g.passes = 5;
    Rng rng(seed);
    for (int i = 0; i < width * height; ++i) {
        g.orientation.push_back(static_cast<float>(rng.Range(0, kPi)));
        g.relativePeriod.push_back(static_cast<float>(rng.Range(0.65, 1.35)));
    }
    return g;
}

bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(RidgeGrowth, EveryValueIsThePlainFiltersOnAnyCrew) {
    struct Case {
        int width, height;
        double period;
    };
    // Wider and narrower than the pixels filtered together, periods whose
    // kernels' rows end in 1 and in 3 lone taps.
    for (const Case& c : {Case{61, 47, 9.0}, Case{5, 29, 9.0}, Case{37, 33, 7.3}, Case{23, 19, 11.2}}) {
        const RidgeGrowth g = RandomGrowth(c.width, c.height, c.period, 17u * c.width + c.height);
        Rng plainRng(99);
        const std::vector<float> plain = PlainGrowth(g, plainRng);
        const std::uint64_t drawnNext = plainRng.Next();
        for (int threads : {1, 3}) {
            WorkCrew crew(threads);
            Rng rng(99);
            const std::vector<float> grown = GrowRidges(g, rng, crew);
            EXPECT_TRUE(SameBits(grown, plain))
                << c.width << " x " << c.height << ", period " << c.period << ", " << threads << " threads";
            EXPECT_EQ(rng.Next(), drawnNext) << "the spikes took as many draws";
        }
        // The pattern grew: ridges, not an empty field.
        EXPECT_GT(std::count_if(plain.begin(), plain.end(), [](float v) { return std::abs(v) > 0.5f; }),
                  static_cast<long>(plain.size() / 4));
    }
}

// FNV-1a 64 of the print's size and ridge values, as bench/finger_digest
// prints it: the same in the native build and both Windows builds.
std::uint64_t Digest(const MasterPrint& m) {
    std::uint64_t h = 14695981039346656037ull;
    auto add = [&](const void* data, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i) h = (h ^ static_cast<const std::uint8_t*>(data)[i]) * 1099511628211ull;
    };
    add(&m.width, sizeof m.width);
    add(&m.height, sizeof m.height);
    add(m.ridges.data(), m.ridges.size() * sizeof(float));
    return h;
}

TEST(MasterPrint, KnownSeedsKeepTheirRidgesWithAnyNumberOfThreads) {
    EXPECT_EQ(Digest(MakeMasterPrint(1, 1)), 0x5b34f13d51239e71u);
    EXPECT_EQ(Digest(MakeMasterPrint(42, 3)), 0x3a3156ed4ece0906u);
}

#if defined(__linux__)
// A host may cancel (pthread_cancel) the thread a finger is made on. The
// crew's end joins its threads, a cancellation point inside a destructor:
// acting there would end the process. The cancellation waits for the
// thread's next cancellation point after the crew instead.
TEST(WorkCrewTest, ACancelledCallerEndsAfterItsCrewAtItsNextCancellationPoint) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's runtime cannot follow a cancelled thread's unwinding (GCC 12)";
#endif
    struct Outcome {
        int itemsDone = 0;
        bool crewGone = false;
    } outcome;
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, nullptr,
                  [](void* argument) -> void* {
                      Outcome& o = *static_cast<Outcome*>(argument);
                      pthread_cancel(pthread_self());  // pending from here on
                      {
                          WorkCrew crew(3);
                          std::vector<int> done(64, 0);
                          crew.ForEach(64, [&](int i) { done[static_cast<std::size_t>(i)] = 1; });
                          o.itemsDone = static_cast<int>(std::count(done.begin(), done.end(), 1));
                      }
                      o.crewGone = true;
                      pthread_testcancel();
                      return nullptr;
                  },
                  &outcome),
              0);
    void* result = nullptr;
    ASSERT_EQ(pthread_join(thread, &result), 0);
    EXPECT_EQ(result, PTHREAD_CANCELED);
    EXPECT_EQ(outcome.itemsDone, 64);
    EXPECT_TRUE(outcome.crewGone);
}
#endif

}  // namespace
}  // namespace livescan::sim
