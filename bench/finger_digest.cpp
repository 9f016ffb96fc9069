// Digests of synthetic fingers, to compare two builds or two versions of the
// finger generator byte for byte: for each seed, the master print's ridge
// values (their bits) and the first two frames of every simulated sensor.
//
//   finger_digest [FIRST [LAST [THREADS]]]    seeds FIRST..LAST (1..200)
//
// Prints one line per seed, "seed master fpc1011c fpc1011c-flipped 256x360
// 400x302 400x302-flipped 300x400@450,flipped" (hex FNV-1a 64 of each,
// the frames' two impressions folded together), and a last line "all"
// with the digest of every line before it. Two runs agree when their
// outputs are the same text.
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "device/device_params.h"
#include "sim/master_print_cache.h"
#include "sim/sim_storage_device.h"
#include "sim/synthetic_finger.h"

namespace livescan::sim {
namespace {

struct Digest {
    std::uint64_t value = 14695981039346656037ull;
    void Add(const void* data, std::size_t size) {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        for (std::size_t i = 0; i < size; ++i) value = (value ^ bytes[i]) * 1099511628211ull;
    }
};

std::string DigestSeed(std::uint32_t seed) {
    const DeviceParams sensors[] = {
        MakeParams(kSensorFpc1011c, 152, 200, 363, 363, false), MakeParams(kSensorFpc1011c, 152, 200, 363, 363, true),
        MakeParams(kSensor256x360, 256, 360, 500, 500),         MakeParams(kSensorKeystone, 400, 302, 500, 500),
        MakeParams(kSensorKeystone, 400, 302, 500, 500, true),  MakeParams(kSensor256x360, 300, 400, 450, 450, true),
    };
    const std::shared_ptr<const MasterPrint> master = MasterPrintFor(seed);
    Digest m;
    m.Add(&master->width, sizeof master->width);
    m.Add(&master->height, sizeof master->height);
    m.Add(master->ridges.data(), master->ridges.size() * sizeof(float));
    char line[512];
    int at = std::snprintf(line, sizeof line, "%" PRIu32 " %016" PRIx64, seed, m.value);
    for (const DeviceParams& params : sensors) {
        Digest d;
        for (std::uint32_t impression = 1; impression <= 2; ++impression) {
            const std::vector<std::uint8_t> frame = FingerFrame(params, seed, impression);
            d.Add(frame.data(), frame.size());
        }
        at += std::snprintf(line + at, sizeof line - static_cast<std::size_t>(at), " %016" PRIx64, d.value);
    }
    return line;
}

}  // namespace
}  // namespace livescan::sim

int main(int argc, char** argv) {
    const unsigned long first = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1;
    const unsigned long last = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 200;
    const unsigned long threads = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 4;
    if (argc > 4 || last < first || threads == 0 || threads > 64) {
        std::fprintf(stderr, "usage: finger_digest [FIRST [LAST [THREADS]]]\n");
        return 2;
    }
    std::vector<std::string> lines(last - first + 1);
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (unsigned long t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (std::size_t i; (i = next++) < lines.size();)
                lines[i] = livescan::sim::DigestSeed(static_cast<std::uint32_t>(first + i));
        });
    }
    for (std::thread& w : workers) w.join();
    livescan::sim::Digest all;
    for (const std::string& line : lines) {
        std::printf("%s\n", line.c_str());
        all.Add(line.data(), line.size());
    }
    std::printf("all %016" PRIx64 "\n", all.value);
    return 0;
}
