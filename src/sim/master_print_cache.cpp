#include "sim/master_print_cache.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <future>
#include <mutex>
#include <utility>
#include <vector>

#include "sim/cache_files.h"

namespace livescan::sim {

namespace {

// A digest of the finger generator's sources (src/sim/CMakeLists.txt).
constexpr std::uint64_t kGenerator = LIVESCAN_FINGER_GENERATOR;

constexpr char kMagic[8] = {'L', 'S', 'F', 'I', 'N', 'G', 'E', 'R'};
constexpr char kSuffix[] = ".print";

// A file: this header, then width x height floats, row after row, both in
// the machine's own byte order (the magic read in another order fails).
struct Header {
    char magic[8];
    std::uint64_t generator;
    std::uint32_t seed, width, height, reserved;
    std::uint64_t drawn;   // DrawnDigest
    std::uint64_t ridges;  // RidgesChecksum
};
static_assert(sizeof(Header) == 48, "the header has no padding");

std::uint64_t RidgesChecksum(const std::vector<float>& ridges) {
    std::uint64_t h = 0x6A09E667F3BCC908ull ^ ridges.size();
    std::size_t i = 0;
    for (; i + 2 <= ridges.size(); i += 2) {
        std::uint64_t word;
        std::memcpy(&word, &ridges[i], sizeof word);
        h = (h ^ word) * 0x9E3779B97F4A7C15ull;
        h ^= h >> 29;
    }
    if (i < ridges.size()) {
        std::uint32_t last;
        std::memcpy(&last, &ridges[i], sizeof last);
        h = (h ^ last) * 0x9E3779B97F4A7C15ull;
    }
    h ^= h >> 32;
    return h;
}

std::size_t FileBytes(const MasterPrint& print) {
    return sizeof(Header) + static_cast<std::size_t>(print.width) * print.height * sizeof(float);
}

// The prints this process holds, the most recently used last. A print being
// made is held too, so that a second asker waits for it instead of making
// it again.
struct Held {
    std::uint32_t seed;
    unsigned long id;
    std::shared_future<std::shared_ptr<const MasterPrint>> print;
};
constexpr std::size_t kHeld = 8;

struct Memory {
    std::mutex mutex;
    std::vector<Held> held;
    unsigned long ids = 0;

    // The print of `seed` if it is held (and made it the most recently used).
    std::optional<std::shared_future<std::shared_ptr<const MasterPrint>>> Find(std::uint32_t seed) {
        for (auto it = held.begin(); it != held.end(); ++it) {
            if (it->seed != seed) continue;
            std::rotate(it, it + 1, held.end());
            return held.back().print;
        }
        return std::nullopt;
    }
    unsigned long Add(std::uint32_t seed, std::shared_future<std::shared_ptr<const MasterPrint>> print) {
        if (held.size() >= kHeld) held.erase(held.begin());
        held.push_back({seed, ++ids, std::move(print)});
        return ids;
    }
};

Memory& TheMemory() {
    static Memory* const memory = new Memory();  // used to the process's end
    return *memory;
}

std::shared_ptr<const MasterPrint> LoadOrMake(std::uint32_t seed) {
    const std::string folder = MasterPrintCacheFolder();
    if (!folder.empty()) {
        if (std::optional<MasterPrint> cached = LoadCachedMasterPrint(folder, seed))
            return std::make_shared<const MasterPrint>(std::move(*cached));
    }
    auto made = std::make_shared<const MasterPrint>(MakeMasterPrint(seed));
    if (!folder.empty()) StoreCachedMasterPrint(folder, seed, *made);
    return made;
}

}  // namespace

std::string CachedMasterPrintName(std::uint32_t seed) {
    char name[64];
    std::snprintf(name, sizeof name, "finger-%" PRIu32 "-%016" PRIx64 "%s", seed, kGenerator, kSuffix);
    return name;
}

std::string MasterPrintCacheFolder() {
    std::string folder;
    const std::optional<std::string> chosen = cache_files::Environment("LIVESCAN_SIM_CACHE");
    if (chosen && *chosen == "off") return {};
    if (chosen && !chosen->empty()) {
        folder = *chosen;
    } else {
        const std::string base = cache_files::UserCacheFolder();
        if (base.empty()) return {};
        folder = base + "/livescan/fingers";
    }
    return cache_files::MakeFolders(folder) ? folder : std::string();
}

std::optional<MasterPrint> LoadCachedMasterPrint(const std::string& folder, std::uint32_t seed) {
    MasterPrint print = DrawMasterPrint(seed);
    const std::string path = folder + "/" + CachedMasterPrintName(seed);
    const std::optional<std::vector<std::uint8_t>> bytes = cache_files::ReadWhole(path, FileBytes(print));
    if (!bytes || bytes->size() != FileBytes(print)) return std::nullopt;
    Header header;
    std::memcpy(&header, bytes->data(), sizeof header);
    if (std::memcmp(header.magic, kMagic, sizeof kMagic) != 0 || header.generator != kGenerator ||
        header.seed != seed || header.width != static_cast<std::uint32_t>(print.width) ||
        header.height != static_cast<std::uint32_t>(print.height) || header.reserved != 0 ||
        header.drawn != DrawnDigest(print))
        return std::nullopt;
    print.ridges.resize(static_cast<std::size_t>(print.width) * print.height);
    std::memcpy(print.ridges.data(), bytes->data() + sizeof header, print.ridges.size() * sizeof(float));
    if (header.ridges != RidgesChecksum(print.ridges)) return std::nullopt;
    for (const float v : print.ridges)
        if (!(v >= -1.0f && v <= 1.0f)) return std::nullopt;  // NaN fails too
    cache_files::Touch(path);
    return print;
}

bool StoreCachedMasterPrint(const std::string& folder, std::uint32_t seed, const MasterPrint& print) {
    if (print.ridges.size() != static_cast<std::size_t>(print.width) * print.height) return false;
    Header header{};
    std::memcpy(header.magic, kMagic, sizeof kMagic);
    header.generator = kGenerator;
    header.seed = seed;
    header.width = static_cast<std::uint32_t>(print.width);
    header.height = static_cast<std::uint32_t>(print.height);
    header.drawn = DrawnDigest(print);
    header.ridges = RidgesChecksum(print.ridges);
    std::vector<std::uint8_t> bytes(FileBytes(print));
    std::memcpy(bytes.data(), &header, sizeof header);
    std::memcpy(bytes.data() + sizeof header, print.ridges.data(), print.ridges.size() * sizeof(float));
    const std::string name = CachedMasterPrintName(seed);
    if (!cache_files::WriteWhole(folder, name, bytes.data(), bytes.size())) return false;

    std::vector<cache_files::Entry> entries = cache_files::List(folder, kSuffix);
    if (entries.size() > static_cast<std::size_t>(kKeptPrints)) {
        std::sort(entries.begin(), entries.end(),
                  [](const cache_files::Entry& a, const cache_files::Entry& b) { return a.modified < b.modified; });
        std::size_t excess = entries.size() - kKeptPrints;
        for (const cache_files::Entry& entry : entries) {
            if (excess == 0) break;
            if (entry.name == name) continue;
            cache_files::Remove(folder + "/" + entry.name);
            --excess;
        }
    }
    return true;
}

std::shared_ptr<const MasterPrint> MasterPrintFor(std::uint32_t seed) {
    Memory& memory = TheMemory();
    std::promise<std::shared_ptr<const MasterPrint>> promise;
    unsigned long id = 0;
    {
        std::unique_lock<std::mutex> hold(memory.mutex);
        if (auto held = memory.Find(seed)) {
            hold.unlock();
            return held->get();
        }
        id = memory.Add(seed, promise.get_future().share());
    }
    try {
        std::shared_ptr<const MasterPrint> print = LoadOrMake(seed);
        promise.set_value(print);
        return print;
    } catch (...) {
        promise.set_exception(std::current_exception());
        std::lock_guard<std::mutex> hold(memory.mutex);
        auto& held = memory.held;
        held.erase(std::remove_if(held.begin(), held.end(), [&](const Held& h) { return h.id == id; }), held.end());
        throw;
    }
}

bool PreloadMasterPrint(std::uint32_t seed) {
    Memory& memory = TheMemory();
    {
        std::lock_guard<std::mutex> hold(memory.mutex);
        if (memory.Find(seed)) return true;
    }
    const std::string folder = MasterPrintCacheFolder();
    if (folder.empty()) return false;
    std::optional<MasterPrint> cached = LoadCachedMasterPrint(folder, seed);
    if (!cached) return false;
    std::promise<std::shared_ptr<const MasterPrint>> promise;
    promise.set_value(std::make_shared<const MasterPrint>(std::move(*cached)));
    std::lock_guard<std::mutex> hold(memory.mutex);
    if (!memory.Find(seed)) memory.Add(seed, promise.get_future().share());
    return true;
}

bool MasterPrintHeld(std::uint32_t seed) {
    Memory& memory = TheMemory();
    std::lock_guard<std::mutex> hold(memory.mutex);
    return std::any_of(memory.held.begin(), memory.held.end(), [&](const Held& h) { return h.seed == seed; });
}

void ForgetMasterPrints() {
    Memory& memory = TheMemory();
    std::lock_guard<std::mutex> hold(memory.mutex);
    memory.held.clear();
}

}  // namespace livescan::sim
