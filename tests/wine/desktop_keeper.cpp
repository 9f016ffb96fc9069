// Holds a Wine prefix's desktop open while a pass's tests run.
//
// Wine starts the desktop process when the first program of a prefix needs
// a window and ends it a moment after the last such program has gone; with
// one process per test case it is started again and again, and on a loaded
// machine a start can take long enough for a test's first window to be
// refused. The test script runs this program in the background for the
// whole pass (the prefix's server ends it), so that the desktop is started
// once, before any test.
#include <windows.h>

#include <cstdio>

int main() {
    HWND window = CreateWindowExA(0, "STATIC", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    if (window == nullptr) {
        std::fprintf(stderr, "desktop_keeper: no window (error %lu)\n", GetLastError());
        return 1;
    }
    std::printf("desktop_keeper: the desktop is there\n");
    std::fflush(stdout);
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
    return 0;
}
