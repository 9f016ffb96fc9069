// The host program of the stall tests on both roads: loads livescan.dll by
// name and drives it against a HID device or a proxy service that stops
// answering, measuring how long each call takes under Wine.
//
//   nohang_host silent-capture       a capture on a device that falls silent
//   nohang_host close-during-stall   Close from another thread during a stalled read
//   nohang_host free-during-stall    FreeLibrary during a stalled read, then load again
//   nohang_host free-during-retry    FreeLibrary during a capture's retries
//   nohang_host soak CYCLES SEED     Close at random moments during captures
//
// Prints one line per step and exits 0 when every call came back within
// its bound, 1 otherwise, 2 when the library could not be used.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "livescan.h"

namespace {

// Close and the call it interrupts must both be back within this.
constexpr DWORD kCloseBoundMs = 2000;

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
    std::printf("unknown mode %s\n", mode.c_str());
    return 2;
}
