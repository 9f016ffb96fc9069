// The host of the squatting-server test: LIVESCAN_Init on one thread (the
// library meets a device it may not open and turns to the pipe, which a
// squatter holds), LIVESCAN_Close on another a moment later. Both must come
// back within the bounds of the pipe's open; prints the times and exits 0
// when they did.
#include <windows.h>

#include <cstdio>

#include "livescan.h"

namespace {

int(LIVESCAN_API* Init)(void) = nullptr;
int(LIVESCAN_API* Close)(void) = nullptr;
int initResult = 0;
DWORD initEnded = 0;

DWORD WINAPI RunInit(void*) {
    initResult = Init();
    initEnded = GetTickCount();
    return 0;
}

}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    HMODULE dll = LoadLibraryA("livescan.dll");
    if (dll == nullptr) return 2;
    Init = reinterpret_cast<decltype(Init)>(reinterpret_cast<void*>(GetProcAddress(dll, "LIVESCAN_Init")));
    Close = reinterpret_cast<decltype(Close)>(reinterpret_cast<void*>(GetProcAddress(dll, "LIVESCAN_Close")));
    if (Init == nullptr || Close == nullptr) return 2;

    const DWORD start = GetTickCount();
    HANDLE thread = CreateThread(nullptr, 0, RunInit, nullptr, 0, nullptr);
    if (thread == nullptr) return 2;
    Sleep(1000);
    const int closed = Close();
    const DWORD closeEnded = GetTickCount();
    if (WaitForSingleObject(thread, 60000) != WAIT_OBJECT_0) {
        std::printf("Init is still inside after 60 s\n");
        return 1;
    }
    const DWORD initMs = initEnded - start;
    const DWORD closeMs = closeEnded - start;
    std::printf("init %d after %lu ms, close %d after %lu ms\n", initResult, initMs, closed, closeMs);
    // The wait for a free instance and the open request have 5 s each; a
    // little more for Wine's clock.
    return initResult == LIVESCAN_ERR_NO_DEVICE && initMs < 12000 && closeMs < 13000 ? 0 : 1;
}
