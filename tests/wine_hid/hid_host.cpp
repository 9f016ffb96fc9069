// The host program of the HID road test: loads livescan.dll by name, as a
// host does, and runs the scenario on it, the transcript on standard output.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "scenario.h"

namespace {

template <typename Function>
bool Bind(HMODULE dll, const char* name, Function& function) {
    function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
    if (function == nullptr) std::fprintf(stderr, "livescan.dll does not export %s\n", name);
    return function != nullptr;
}

}  // namespace

int main() {
    HMODULE dll = LoadLibraryA("livescan.dll");
    if (dll == nullptr) {
        std::fprintf(stderr, "livescan.dll did not load (error %lu)\n", GetLastError());
        return 2;
    }
    wine_hid::Api api{};
    const bool bound =
        Bind(dll, "LIVESCAN_Init", api.Init) && Bind(dll, "LIVESCAN_Close", api.Close) &&
        Bind(dll, "LIVESCAN_SetBright", api.SetBright) && Bind(dll, "LIVESCAN_SetContrast", api.SetContrast) &&
        Bind(dll, "LIVESCAN_GetFPRawData", api.GetFPRawData) && Bind(dll, "LIVESCAN_GetFPBmpData", api.GetFPBmpData) &&
        Bind(dll, "LIVESCAN_GetDeviceSerialNumber", api.GetDeviceSerialNumber) &&
        Bind(dll, "LIVESCAN_SetBeep", api.SetBeep) && Bind(dll, "LIVESCAN_CheckFinger", api.CheckFinger);
    if (!bound) return 2;
    // The transcript is compared byte for byte with the native one.
    _setmode(_fileno(stdout), _O_BINARY);
    const int rc = wine_hid::RunScenario(api, stdout);
    FreeLibrary(dll);
    return rc;
}
