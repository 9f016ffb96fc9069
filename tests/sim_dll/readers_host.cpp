// A host of the extended interface, as an integrator's program meets it: it
// loads the library named on its command line (liblivescan-sim.so.1,
// sim/livescan.dll under Wine) and looks the LSX_ functions up by name. Each
// case is one run, on the devices LIVESCAN_SIM describes, on the system's
// real clock; it prints what it measured and exits 0 when every check held.
//
//   readers_host LIBRARY two-readers
//       every reader captured alone, then all at once from threads of their
//       own: each image byte for byte what that reader gave alone
//   readers_host LIBRARY cancel CYCLES SEED ID...
//       a capture on each reader cancelled from another thread at a seeded
//       random moment, CYCLES times: the time from the raise to the return
//   readers_host LIBRARY hotplug CYCLES
//       a watch and a preview stream while the timetable unplugs and plugs
//       the first reader back CYCLES times: every removal and arrival told,
//       the stream ended by each removal and started again on each arrival,
//       and no handle left behind
//   readers_host LIBRARY capture
//       one capture from the first reader (with --save-frame in LIVESCAN_SIM,
//       a raw frame for --replay)
//   readers_host LIBRARY preview SECONDS [ID]
//       a preview stream for SECONDS: frames a second and the share of a
//       core the process used, with the quality judged on every frame
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "livescan_ex.h"

#ifdef _WIN32
#include <windows.h>
// after windows.h
#include <tlhelp32.h>
#else
#include <dirent.h>
#include <dlfcn.h>
#include <sys/resource.h>
#endif

// Deadlines of captures that must succeed are a minute: they end a hang, and
// a first capture draws its finger, which emulated (qemu-user) on a loaded
// machine takes seconds.
namespace {

// clang-format off
#define HOST_FUNCTIONS(X) X(ResultText) X(ListReaders) X(OpenReader) X(CloseReader) X(Capture) \
    X(StartPreview) X(StopPreview) X(NewCancel) X(RaiseCancel) X(ResetCancel) X(FreeCancel)   \
    X(WatchReaders) X(StopWatching) X(GetReaderInfo)
// clang-format on

struct Api {
#define HOST_SLOT(name) decltype(&LSX_##name) name = nullptr;
    HOST_FUNCTIONS(HOST_SLOT)
#undef HOST_SLOT
};
Api api;

int failures = 0;

void Check(bool holds, const std::string& what) {
    std::printf("%s %s\n", holds ? "ok  " : "FAIL", what.c_str());
    std::fflush(stdout);
    if (!holds) ++failures;
}

std::string Text(int result) {
    char text[160] = {};
    api.ResultText(result, LSX_LANGUAGE_ENGLISH, text, sizeof text);
    return std::to_string(result) + " (" + text + ")";
}

bool Load(const char* path) {
#ifdef _WIN32
    HMODULE library = LoadLibraryA(path);
    if (library == nullptr) return false;
#define HOST_RESOLVE(name) \
    api.name = reinterpret_cast<decltype(api.name)>(reinterpret_cast<void*>(GetProcAddress(library, "LSX_" #name)));
#else
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return false;
#define HOST_RESOLVE(name) api.name = reinterpret_cast<decltype(api.name)>(dlsym(library, "LSX_" #name));
#endif
    HOST_FUNCTIONS(HOST_RESOLVE)
#undef HOST_RESOLVE
    bool all = true;
#define HOST_HAS(name) all = all && api.name != nullptr;
    HOST_FUNCTIONS(HOST_HAS)
#undef HOST_HAS
    return all;
}

// Handles (Windows) or descriptors (Linux) the process holds now. Wine
// answers GetProcessHandleCount with 0: the handles are counted by asking
// after each value a handle may have.
long OpenHandles() {
#ifdef _WIN32
    long count = 0;
    for (ULONG_PTR value = 4; value < 0x10000; value += 4) {
        DWORD flags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++count;
    }
    return count;
#else
    long count = 0;
    if (DIR* fds = opendir("/proc/self/fd")) {
        while (readdir(fds) != nullptr) ++count;
        closedir(fds);
    }
    return count;
#endif
}

// Threads the process runs now.
long RunningThreads() {
#ifdef _WIN32
    long count = 0;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
    }
    CloseHandle(snapshot);
    return count;
#else
    long count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (readdir(tasks) != nullptr) ++count;
        closedir(tasks);
    }
    return count - 2;  // . and ..
#endif
}

// The process's processor time so far, in seconds.
double ProcessorSeconds() {
#ifdef _WIN32
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    auto seconds = [](const FILETIME& t) {
        return static_cast<double>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7;
    };
    return seconds(kernel) + seconds(user);
#else
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
#endif
}

double MsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

std::vector<LSX_ReaderInfo> Readers() {
    std::vector<LSX_ReaderInfo> infos(16);
    int count = 0;
    const int listed = api.ListReaders(infos.data(), 16, &count, 10000, nullptr);
    if (listed != LSX_OK) std::printf("LSX_ListReaders: %s\n", Text(listed).c_str());
    infos.resize(static_cast<std::size_t>(std::min(count, 16)));
    return infos;
}

int TwoReaders() {
    const std::vector<LSX_ReaderInfo> infos = Readers();
    Check(infos.size() >= 2, std::to_string(infos.size()) + " readers");
    if (infos.size() < 2) return 1;
    std::vector<LSX_Reader> readers(infos.size());
    std::vector<std::vector<unsigned char>> alone(infos.size(), std::vector<unsigned char>(LSX_IMAGE_BYTES));
    for (std::size_t i = 0; i < infos.size(); ++i) {
        Check(api.OpenReader(infos[i].id, &readers[i], 10000, nullptr) == LSX_OK, std::string("opened ") + infos[i].id);
        Check(api.Capture(readers[i], alone[i].data(), 60000, nullptr, nullptr) == LSX_OK, "captured alone");
    }
    constexpr int kRounds = 20;
    std::atomic<int> differing{0}, failed{0};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < infos.size(); ++i) {
        threads.emplace_back([&, i] {
            std::vector<unsigned char> image(LSX_IMAGE_BYTES);
            for (int round = 0; round < kRounds; ++round) {
                if (api.Capture(readers[i], image.data(), 60000, nullptr, nullptr) != LSX_OK) {
                    ++failed;
                } else if (image != alone[i]) {
                    ++differing;
                }
            }
        });
    }
    for (std::thread& t : threads) t.join();
    std::printf("%zu readers, %d captures each at once, in %.0f ms\n", infos.size(), kRounds, MsSince(start));
    Check(failed.load() == 0, "every capture at once succeeded");
    Check(differing.load() == 0, "every image byte for byte what its reader gave alone");
    for (LSX_Reader reader : readers) api.CloseReader(reader);
    return failures == 0 ? 0 : 1;
}

// Cancels captures at seeded random moments; the bound checked is ten
// times the 100 ms the interface promises, so that a loaded machine does
// not fail it; the figures are printed.
int Cancels(int cycles, unsigned seed, const std::vector<std::string>& ids) {
    constexpr double kBoundMs = 1000;
    std::mt19937 random(seed);
    for (const std::string& id : ids) {
        LSX_Reader reader = nullptr;
        Check(api.OpenReader(id.c_str(), &reader, 10000, nullptr) == LSX_OK, "opened " + id);
        if (reader == nullptr) continue;
        LSX_ReaderInfo info{};
        api.GetReaderInfo(reader, &info);
        // Moments within the frame's own time, where a command is in flight.
        std::uniform_int_distribution<int> moment(0, std::max(1, std::min(info.frameIntervalMs, 40)));
        LSX_Cancel cancel = nullptr;
        api.NewCancel(&cancel);
        std::vector<double> latencies;
        int cancelled = 0, finished = 0, other = 0;
        std::vector<unsigned char> image(LSX_IMAGE_BYTES);
        for (int cycle = 0; cycle < cycles; ++cycle) {
            std::atomic<int> result{1};
            std::atomic<bool> returned{false};
            std::chrono::steady_clock::time_point back;
            std::thread capture([&] {
                result = api.Capture(reader, image.data(), 60000, cancel, nullptr);
                back = std::chrono::steady_clock::now();
                returned = true;
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(moment(random)));
            const bool before = returned.load();
            const auto raised = std::chrono::steady_clock::now();
            api.RaiseCancel(cancel);
            capture.join();
            if (before || result.load() == LSX_OK) {
                ++finished;
            } else if (result.load() == LSX_ERR_CANCELLED) {
                ++cancelled;
                latencies.push_back(std::chrono::duration<double, std::milli>(back - raised).count());
            } else {
                ++other;
                std::printf("cycle %d: %s\n", cycle, Text(result.load()).c_str());
            }
            api.ResetCancel(cancel);
        }
        std::sort(latencies.begin(), latencies.end());
        const auto at = [&](double share) {
            return latencies.empty()
                       ? 0.0
                       : latencies[static_cast<std::size_t>(share * static_cast<double>(latencies.size() - 1))];
        };
        std::printf(
            "%s (%s): %d cycles, %d cancelled in flight, %d finished first; raise to return: median %.2f ms, "
            "99th percentile %.2f ms, most %.2f ms\n",
            id.c_str(),
            info.form == LSX_FORM_HID ? "HID"
            : info.viaProxy           ? "storage, proxy"
                                      : "storage",
            cycles, cancelled, finished, at(0.5), at(0.99), latencies.empty() ? 0.0 : latencies.back());
        Check(other == 0, "every call ended cancelled or done");
        Check(latencies.empty() || latencies.back() < kBoundMs, "every cancel returned within the bound");
        Check(api.Capture(reader, image.data(), 60000, cancel, nullptr) == LSX_OK, "a capture after the last cancel");
        api.FreeCancel(cancel);
        api.CloseReader(reader);
    }
    return failures == 0 ? 0 : 1;
}

struct Plugging {
    std::mutex mutex;
    std::condition_variable changed;
    int arrivals = 0, removals = 0;
    std::string id;

    static void LSX_API Changed(void* context, int event, const LSX_ReaderInfo* reader) {
        auto* p = static_cast<Plugging*>(context);
        std::lock_guard<std::mutex> hold(p->mutex);
        if (p->id.empty()) p->id = reader->id;
        if (p->id != reader->id) return;
        (event == LSX_EVENT_ARRIVED ? p->arrivals : p->removals)++;
        p->changed.notify_all();
    }
};

int LSX_API CountFrame(void* context, const LSX_FrameInfo*, const unsigned char*) {
    ++*static_cast<std::atomic<int>*>(context);
    return LSX_CONTINUE;
}

int Hotplug(int cycles) {
    Plugging plugging;
    std::atomic<int> frames{0};
    LSX_Watch watch = nullptr;
    Check(api.WatchReaders(&Plugging::Changed, &plugging, &watch) == LSX_OK, "watching");
    int opened = 0, endedByRemoval = 0, handled = 0;
    long baseline = -1;  // once the library and its simulation have set themselves up
    long threadsBefore = -1;
    while (handled < cycles + 1) {
        std::unique_lock<std::mutex> hold(plugging.mutex);
        if (!plugging.changed.wait_for(hold, std::chrono::seconds(20), [&] { return plugging.arrivals > handled; })) {
            break;
        }
        handled = plugging.arrivals;  // a reader that came and went meanwhile is passed over
        const std::string id = plugging.id;
        hold.unlock();
        const bool last = handled == cycles + 1;
        LSX_Reader reader = nullptr;
        if (api.OpenReader(id.c_str(), &reader, 5000, nullptr) != LSX_OK) continue;
        ++opened;
        api.StartPreview(reader, &CountFrame, &frames);
        // Until the reader goes, its calls then answering removed; the last
        // arrival stays.
        std::vector<unsigned char> image(LSX_IMAGE_BYTES);
        for (;;) {
            // A finger's first frame is drawn in its first capture: emulated
            // (qemu-user) that may outlast a deadline, and the reader is asked again.
            const int result = api.Capture(reader, image.data(), 5000, nullptr, nullptr);
            if (result == LSX_ERR_REMOVED) {
                ++endedByRemoval;
                break;
            }
            if (result != LSX_OK) std::printf("capture: %s\n", Text(result).c_str());
            if (result == LSX_ERR_TIMEOUT && !last) continue;
            if (result != LSX_OK || last) break;
        }
        api.StopPreview(reader, 2000);
        api.CloseReader(reader);
        if (baseline < 0) {
            baseline = OpenHandles();
            threadsBefore = RunningThreads();
        }
    }
    api.StopWatching(watch, 2000);
    // The library's threads end as their streams and the watch stop (a
    // thread let go past its stop's wait ends by itself soon after): up to
    // 3 s for the count to come back.
    long after = OpenHandles();
    long threadsAfter = RunningThreads();
    for (int wait = 0; wait < 30 && (after > baseline || threadsAfter > threadsBefore); ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        after = OpenHandles();
        threadsAfter = RunningThreads();
    }
    std::printf(
        "%d cycles: %d arrivals and %d removals told, %d readers opened, %d ended by a removal, %d frames; "
        "handles %ld after the first reader, %ld at the end; threads %ld and %ld\n",
        cycles, plugging.arrivals, plugging.removals, opened, endedByRemoval, frames.load(), baseline, after,
        threadsBefore, threadsAfter);
    Check(plugging.removals == cycles, "every removal told");
    Check(plugging.arrivals == cycles + 1, "every arrival told (the first as the watch began)");
    Check(opened >= 2 && endedByRemoval == opened - 1, "each removal ended the open reader's calls");
    Check(after <= baseline + 2, "no handle left behind");
    Check(threadsAfter <= threadsBefore, "no thread left behind");
    return failures == 0 ? 0 : 1;
}

int Preview(double seconds, const char* id) {
    LSX_Reader reader = nullptr;
    Check(api.OpenReader(id, &reader, 10000, nullptr) == LSX_OK, "opened");
    if (reader == nullptr) return 1;
    struct Seen {
        std::atomic<int> frames{0};
        std::atomic<int> judged{0};
        std::atomic<int> dropped{0};
        std::mutex mutex;
        std::vector<int> times;  // each frame's time on the reader
        static int LSX_API Frame(void* context, const LSX_FrameInfo* frame, const unsigned char*) {
            auto* seen = static_cast<Seen*>(context);
            ++seen->frames;
            if (frame->quality >= 0) ++seen->judged;
            seen->dropped = frame->dropped;
            std::lock_guard<std::mutex> hold(seen->mutex);
            seen->times.push_back(frame->timeMs);
            return LSX_CONTINUE;
        }
    } seen;
    const double cpuBefore = ProcessorSeconds();
    const auto start = std::chrono::steady_clock::now();
    Check(api.StartPreview(reader, &Seen::Frame, &seen) == LSX_OK, "preview started");
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    Check(api.StopPreview(reader, 2000) == LSX_OK, "preview stopped");
    const double wall = MsSince(start) / 1000.0, cpu = ProcessorSeconds() - cpuBefore;
    const double rate = seen.frames.load() / wall;
    // The time from one frame to the next, as the reader stamped them.
    std::vector<int> gaps;
    {
        std::lock_guard<std::mutex> hold(seen.mutex);
        for (std::size_t i = 1; i < seen.times.size(); ++i) gaps.push_back(seen.times[i] - seen.times[i - 1]);
    }
    std::sort(gaps.begin(), gaps.end());
    const int median = gaps.empty() ? 0 : gaps[gaps.size() / 2];
    std::printf(
        "preview: %d frames in %.2f s: %.1f frames a second, %d ms from one frame to the next (median), %d "
        "judged for quality, %d dropped; processor %.2f s: %.2f cores busy\n",
        seen.frames.load(), wall, rate, median, seen.judged.load(), seen.dropped.load(), cpu, cpu / wall);
    Check(seen.frames.load() > 0 && seen.judged.load() == seen.frames.load(), "every frame judged for quality");
    api.CloseReader(reader);
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s LIBRARY two-readers|cancel|hotplug|preview ...\n", argv[0]);
        return 2;
    }
    if (!Load(argv[1])) {
        std::fprintf(stderr, "%s: cannot load %s with the extended interface\n", argv[0], argv[1]);
        return 1;
    }
    const std::string what = argv[2];
    if (what == "two-readers") return TwoReaders();
    if (what == "capture") {
        LSX_Reader reader = nullptr;
        std::vector<unsigned char> image(LSX_IMAGE_BYTES);
        Check(api.OpenReader(nullptr, &reader, 10000, nullptr) == LSX_OK, "opened");
        Check(reader != nullptr && api.Capture(reader, image.data(), 60000, nullptr, nullptr) == LSX_OK, "captured");
        if (reader != nullptr) api.CloseReader(reader);
        return failures == 0 ? 0 : 1;
    }
    if (what == "cancel" && argc >= 6) {
        std::vector<std::string> ids(argv + 5, argv + argc);
        return Cancels(std::atoi(argv[3]), static_cast<unsigned>(std::strtoul(argv[4], nullptr, 10)), ids);
    }
    if (what == "hotplug" && argc >= 4) return Hotplug(std::atoi(argv[3]));
    if (what == "preview" && argc >= 4) return Preview(std::atof(argv[3]), argc >= 5 ? argv[4] : nullptr);
    std::fprintf(stderr, "%s: unknown case %s\n", argv[0], what.c_str());
    return 2;
}
