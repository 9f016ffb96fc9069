// The host program of the stall tests on both roads: loads livescan.dll by
// name and drives it against a HID device or a proxy service that stops
// answering, measuring how long each call takes under Wine.
//
//   nohang_host silent-capture       a capture on a device that falls silent
//   nohang_host close-during-stall   Close from another thread during a stalled read
//   nohang_host free-during-stall    FreeLibrary during a stalled read, then load again
//   nohang_host free-during-retry    FreeLibrary during a capture's retries
//   nohang_host soak CYCLES SEED     Close at random moments during captures
//   nohang_host terminate CYCLES SEED
//                                    TerminateThread of a capturing thread at
//                                    random moments, then Close, Init and a capture
//
// Prints one line per step and exits 0 when every call came back within
// its bound, 1 otherwise, 2 when the library could not be used.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <winternl.h>

#include "livescan.h"

namespace {

// Close and the call it interrupts must both be back within this.
constexpr DWORD kCloseBoundMs = 2000;
// Close and Init after a thread killed inside a call: a second or two is
// usual (the HID road's Init drains the device's stale reports and finds it
// again); the bound is generous for a loaded machine and still ends a hang.
constexpr double kAfterKillBoundMs = 10000;

struct Api {
    HMODULE dll = nullptr;
    int(LIVESCAN_API* Init)(void) = nullptr;
    int(LIVESCAN_API* Close)(void) = nullptr;
    int(LIVESCAN_API* GetFPBmpData)(int, unsigned char*) = nullptr;
    int(LIVESCAN_API* GetDeviceSerialNumber)(int, unsigned char*) = nullptr;
};

template <typename Function>
bool Bind(HMODULE dll, const char* name, Function& function) {
    function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
    if (function == nullptr) std::printf("livescan.dll does not export %s\n", name);
    return function != nullptr;
}

bool Load(Api& api) {
    api.dll = LoadLibraryA("livescan.dll");
    if (api.dll == nullptr) {
        std::printf("livescan.dll did not load (error %lu)\n", GetLastError());
        return false;
    }
    return Bind(api.dll, "LIVESCAN_Init", api.Init) && Bind(api.dll, "LIVESCAN_Close", api.Close) &&
           Bind(api.dll, "LIVESCAN_GetFPBmpData", api.GetFPBmpData) &&
           Bind(api.dll, "LIVESCAN_GetDeviceSerialNumber", api.GetDeviceSerialNumber);
}

// A capture on a thread of its own; `ended` is the tick count when it came back.
struct Capture {
    const Api* api = nullptr;
    std::vector<unsigned char> bmp = std::vector<unsigned char>(LIVESCAN_BMP_BYTES);
    int result = 0;
    DWORD ended = 0;
    HANDLE thread = nullptr;

    static DWORD WINAPI Run(void* self) {
        auto* c = static_cast<Capture*>(self);
        c->result = c->api->GetFPBmpData(0, c->bmp.data());
        c->ended = GetTickCount();
        return 0;
    }
    bool Start(const Api& with) {
        api = &with;
        thread = CreateThread(nullptr, 0, Run, this, 0, nullptr);
        return thread != nullptr;
    }
    // False when it did not come back within `ms`.
    bool Join(DWORD ms) {
        const bool back = WaitForSingleObject(thread, ms) == WAIT_OBJECT_0;
        if (back) CloseHandle(thread);
        return back;
    }
};

int SilentCapture(const Api& api) {
    std::printf("init %d\n", api.Init());
    std::vector<unsigned char> bmp(LIVESCAN_BMP_BYTES);
    const DWORD start = GetTickCount();
    const int rc = api.GetFPBmpData(0, bmp.data());
    const DWORD took = GetTickCount() - start;
    std::printf("capture %d after %lu ms\n", rc, took);
    api.Close();
    // The retries' 5 s, each try's reply frame 3 s, a missing report 1 s.
    return rc == LIVESCAN_ERR_NO_DEVICE && took < 15000 ? 0 : 1;
}

// Init, a capture that the device leaves hanging, and `during` once it hangs.
int WithStalledCapture(const Api& api, bool (*during)(const Api&, Capture&, DWORD&)) {
    std::printf("init %d\n", api.Init());
    Capture capture;
    if (!capture.Start(api)) return 2;
    Sleep(800);  // the device has fallen silent in the middle of the frame
    if (capture.Join(0)) {
        std::printf("the capture came back before the stall: %d\n", capture.result);
        return 1;
    }
    DWORD closedAt = 0;
    if (!during(api, capture, closedAt)) return 1;
    if (!capture.Join(30000)) {
        std::printf("the capture did not come back\n");
        return 1;
    }
    const DWORD after = capture.ended - closedAt;
    std::printf("capture %d, %lu ms after Close\n", capture.result, after);
    return capture.result == LIVESCAN_ERR_NO_DEVICE && after < kCloseBoundMs ? 0 : 1;
}

bool CloseNow(const Api& api, Capture&, DWORD& closedAt) {
    closedAt = GetTickCount();
    const int rc = api.Close();
    const DWORD took = GetTickCount() - closedAt;
    std::printf("close %d in %lu ms\n", rc, took);
    return rc == LIVESCAN_SUCCESS && took < kCloseBoundMs;
}

// The host frees the library under the stalled read and loads it again: the
// library stays loaded from its first call on, so the code under the read
// stays, and the second load finds the same module and the same session.
bool FreeAndLoadAgain(const Api& api, Capture& capture, DWORD& closedAt) {
    unsigned char before[LIVESCAN_SERIAL_BYTES] = {};
    api.GetDeviceSerialNumber(0, before);
    std::printf("free %d\n", FreeLibrary(api.dll) ? 1 : 0);
    Sleep(200);
    Api again;
    if (!Load(again)) return false;
    std::printf("loaded again: %s module\n", again.dll == api.dll ? "the same" : "another");
    unsigned char after[LIVESCAN_SERIAL_BYTES] = {};
    again.GetDeviceSerialNumber(0, after);
    const bool sameSession = std::memcmp(before, after, sizeof before) == 0 && before[10] != 0;
    std::printf("session %s\n", sameSession ? "kept" : "lost");
    if (capture.Join(0)) {
        std::printf("the capture came back at the free\n");
        return false;
    }
    const bool closed = CloseNow(again, capture, closedAt);
    return closed && again.dll == api.dll && sameSession;
}

// Frames are refused: the capture runs its retries (about 5 s) on the
// library's code while the host frees it.
int FreeDuringRetry(const Api& api) {
    std::printf("init %d\n", api.Init());
    Capture capture;
    if (!capture.Start(api)) return 2;
    Sleep(300);
    std::printf("free %d\n", FreeLibrary(api.dll) ? 1 : 0);
    if (!capture.Join(30000)) {
        std::printf("the capture did not come back\n");
        return 1;
    }
    std::printf("capture %d\n", capture.result);
    return capture.result == LIVESCAN_ERR_NO_DEVICE ? 0 : 1;
}

// Each cycle opens, captures on another thread and closes at a moment of
// its own; the device cuts some frames short. Every call must come back
// within the bound of Close, and a cycle's Init must open the device again.
int Soak(const Api& api, int cycles, unsigned seed) {
    std::srand(seed);
    DWORD worst = 0;
    int captured = 0, stopped = 0;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        const int init = api.Init();
        if (init != LIVESCAN_SUCCESS) {
            std::printf("cycle %d: init %d\n", cycle, init);
            return 1;
        }
        Capture capture;
        if (!capture.Start(api)) return 2;
        // A frame takes about a second here: some cycles end in an image,
        // the others are closed in the middle of one.
        Sleep(static_cast<DWORD>(std::rand() % 1500));
        const DWORD closedAt = GetTickCount();
        const int closed = api.Close();
        if (!capture.Join(30000)) {
            std::printf("cycle %d: the capture did not come back\n", cycle);
            return 1;
        }
        const DWORD end = GetTickCount();
        const DWORD took = (capture.ended > closedAt ? capture.ended : end) - closedAt;
        if (took > worst) worst = took;
        if (capture.result == LIVESCAN_SUCCESS) ++captured;
        if (capture.result == LIVESCAN_ERR_NO_DEVICE) ++stopped;
        if (closed != LIVESCAN_SUCCESS ||
            (capture.result != LIVESCAN_SUCCESS && capture.result != LIVESCAN_ERR_NO_DEVICE) ||
            end - closedAt >= kCloseBoundMs) {
            std::printf("cycle %d: close %d, capture %d, %lu ms after Close\n", cycle, closed, capture.result,
                        end - closedAt);
            return 1;
        }
    }
    std::printf("soak: %d cycles, %d images, %d stopped, at most %lu ms from Close to both back\n", cycles, captured,
                stopped, worst);
    return 0;
}

// Milliseconds on the performance counter (GetTickCount moves in 16 ms steps
// under Wine).
double NowMs() {
    static const double perMs = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<double>(f.QuadPart) / 1000.0;
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) / perMs;
}

// Captures one after another until the host kills the thread, counting the
// images it got.
struct Capturer {
    const Api* api = nullptr;
    volatile LONG images = 0;

    static DWORD WINAPI Run(void* self) {
        auto* c = static_cast<Capturer*>(self);
        std::vector<unsigned char> bmp(LIVESCAN_BMP_BYTES);
        for (;;) {
            if (c->api->GetFPBmpData(0, bmp.data()) == LIVESCAN_SUCCESS) InterlockedIncrement(&c->images);
        }
    }
};

// Whether `address` lies in the image of `module`.
bool InModule(HMODULE module, DWORD_PTR address) {
    const auto* base = reinterpret_cast<const unsigned char*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const DWORD_PTR start = reinterpret_cast<DWORD_PTR>(base);
    return address >= start && address < start + nt->OptionalHeader.SizeOfImage;
}

// Where a suspended thread stands: in the library's own code, or elsewhere
// (in the system: a transfer's wait, a pause, a sleep).
bool InLibrary(HMODULE dll, HANDLE thread) {
    CONTEXT context{};
    context.ContextFlags = CONTEXT_CONTROL;
    if (!GetThreadContext(thread, &context)) return false;
#ifdef _WIN64
    return InModule(dll, context.Rip);
#else
    return InModule(dll, context.Eip);
#endif
}

// The process's handles (their values are small multiples of 4), by kind.
struct Handles {
    std::vector<std::uintptr_t> values;
    std::vector<std::wstring> kinds;

    static Handles Now() {
        Handles now;
        for (std::uintptr_t value = 4; value < 0x4000; value += 4) {
            DWORD flags = 0;
            if (!GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) continue;
            alignas(8) unsigned char info[512] = {};
            ULONG length = 0;
            std::wstring kind = L"?";
            if (NtQueryObject(reinterpret_cast<HANDLE>(value), ObjectTypeInformation, info, sizeof info, &length) ==
                0) {
                const auto* name = reinterpret_cast<const UNICODE_STRING*>(info);
                kind.assign(name->Buffer, name->Length / sizeof(wchar_t));
            }
            now.values.push_back(value);
            now.kinds.push_back(kind);
        }
        return now;
    }
    // The kinds of those not in `before`, for a report.
    std::string NewKinds(const Handles& before) const {
        std::string text;
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (std::find(before.values.begin(), before.values.end(), values[i]) != before.values.end()) continue;
            text += ' ';
            for (wchar_t c : kinds[i]) text += static_cast<char>(c);
        }
        return text;
    }
    // How many of those not in `before` are of `kind`; with no kind, of a
    // kind other than a thread, an event or Wine's own unnamed objects.
    int NewOf(const Handles& before, const wchar_t* kind) const {
        int count = 0;
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (std::find(before.values.begin(), before.values.end(), values[i]) != before.values.end()) continue;
            const std::wstring& k = kinds[i];
            if (kind != nullptr ? k == kind : k != L"Thread" && k != L"Event" && !k.empty()) ++count;
        }
        return count;
    }
};

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Each cycle a thread captures and the host kills it with TerminateThread
// at a moment of its own, inside a capture, with whatever the library held
// for it. Close, Init and the next capture must then answer, Close and Init
// within kAfterKillBoundMs counted from the kill, and the capture must give
// an image. Every other cycle the host closes the dead thread's handle
// before Close, the others after Init: the library must tell the thread has
// ended either way. After the last capture the process holds no more
// handles than after the first but for those of the killed threads.
int Terminate(const Api& api, int cycles, unsigned seed) {
    std::srand(seed);
    if (api.Init() != LIVESCAN_SUCCESS) {
        std::printf("init failed\n");
        return 1;
    }
    std::vector<unsigned char> bmp(LIVESCAN_BMP_BYTES);
    if (api.GetFPBmpData(0, bmp.data()) != LIVESCAN_SUCCESS) {
        std::printf("the first capture failed\n");
        return 1;
    }
    const Handles first = Handles::Now();
    Handles handles = first;
    std::vector<double> closes, inits, captures;
    int inLibrary = 0, inSystem = 0, afterImages = 0, inTransfer = 0, unnamedLeft = 0, others = 0;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        Capturer capturer;
        capturer.api = &api;
        HANDLE thread = CreateThread(nullptr, 0, Capturer::Run, &capturer, 0, nullptr);
        if (thread == nullptr) return 2;
        Sleep(static_cast<DWORD>(50 + std::rand() % 1200));
        SuspendThread(thread);
        (InLibrary(api.dll, thread) ? inLibrary : inSystem) += 1;
        if (capturer.images > 0) ++afterImages;
        const double killedAt = NowMs();
        if (!TerminateThread(thread, 9)) {
            std::printf("cycle %d: TerminateThread failed (%lu)\n", cycle, GetLastError());
            return 2;
        }
        WaitForSingleObject(thread, 5000);
        const bool closeFirst = cycle % 2 == 0;
        if (closeFirst) CloseHandle(thread);
        const int closed = api.Close();
        const double closeMs = NowMs() - killedAt;
        const int init = api.Init();
        const double initMs = NowMs() - killedAt;
        if (!closeFirst) CloseHandle(thread);
        const int captured = api.GetFPBmpData(0, bmp.data());
        const double captureMs = NowMs() - killedAt;
        closes.push_back(closeMs);
        inits.push_back(initMs);
        captures.push_back(captureMs);
        if (closed != LIVESCAN_SUCCESS || init != LIVESCAN_SUCCESS || captured != LIVESCAN_SUCCESS ||
            initMs >= kAfterKillBoundMs) {
            std::printf("cycle %d: close %d after %.0f ms, init %d after %.0f ms, capture %d\n", cycle, closed, closeMs,
                        init, initMs, captured);
            return 1;
        }
        // A killed thread leaves what was its own: the thread runtime's
        // handle and event for it (freed when a thread ends by returning),
        // and, killed inside a transfer, that transfer's event (a read still
        // pending on the device may yet signal it, so nobody may close it);
        // Wine may keep an object of its own, of no kind by name, for that
        // read. Any other handle left, or more of these, would be a leak of
        // the library's (a device, a pipe, a stop signal), but for what the
        // system opens once, lazily. The session is as after the first
        // capture: open, its device opened.
        const Handles now = Handles::Now();
        const int threads = now.NewOf(handles, L"Thread"), events = now.NewOf(handles, L"Event");
        const int unnamed = now.NewOf(handles, L"");
        unnamedLeft += unnamed;
        others += now.NewOf(handles, nullptr);
        if (events == 2) ++inTransfer;
        if (threads > 1 || events > 2 || unnamed > 1 || others > 2) {
            std::printf("cycle %d left %d thread handles, %d events, %d unnamed (%d others so far):%s\n", cycle,
                        threads, events, unnamed, others, now.NewKinds(handles).c_str());
            return 1;
        }
        handles = now;
    }
    api.Close();
    std::printf(
        "terminate: %d captures killed (%d in a system call, %d in the library's code; %d inside a transfer; %d "
        "after images of their own); from the kill, Close back within %.0f ms (median %.0f), Init within %.0f ms "
        "(median %.0f), the next image within %.0f ms (median %.0f); handles %d after the first capture, %d after "
        "the last (%d of Wine's unnamed objects, %d of other kinds)\n",
        cycles, inSystem, inLibrary, inTransfer, afterImages, *std::max_element(closes.begin(), closes.end()),
        Median(closes), *std::max_element(inits.begin(), inits.end()), Median(inits),
        *std::max_element(captures.begin(), captures.end()), Median(captures), static_cast<int>(first.values.size()),
        static_cast<int>(handles.values.size()), unnamedLeft, others);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (argc < 2) return 2;
    const std::string mode = argv[1];
    Api api;
    if (!Load(api)) return 2;
    if (mode == "silent-capture") return SilentCapture(api);
    if (mode == "close-during-stall") return WithStalledCapture(api, CloseNow);
    if (mode == "free-during-stall") return WithStalledCapture(api, FreeAndLoadAgain);
    if (mode == "free-during-retry") return FreeDuringRetry(api);
    if (mode == "soak" && argc == 4) return Soak(api, std::atoi(argv[2]), static_cast<unsigned>(std::atoi(argv[3])));
    if (mode == "terminate" && argc == 4) {
        return Terminate(api, std::atoi(argv[2]), static_cast<unsigned>(std::atoi(argv[3])));
    }
    std::printf("unknown mode %s\n", mode.c_str());
    return 2;
}
