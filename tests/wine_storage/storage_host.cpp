// A host program of livescan.dll, as any other: it knows the library only by
// name and its exports by their names.
//
//   storage_host SCENARIO     (scenario.h; transcript on standard output)
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "scenario.h"

namespace {

HMODULE library = nullptr;

template <typename F>
bool Bind(F& function, const char* name) {
    function = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(library, name)));
    if (function == nullptr) std::fprintf(stderr, "%s is not exported\n", name);
    return function != nullptr;
}

// The service's pipe name, as the library and the service know it.
constexpr char kPipe[] = "\\\\.\\PIPE\\QiraUkey";

bool WaitForService() {
    for (int i = 0; i < 400; ++i) {
        if (WaitNamedPipeA(kPipe, NMPWAIT_USE_DEFAULT_WAIT)) return true;
        Sleep(50);
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: storage_host SCENARIO\n");
        return 2;
    }
    library = LoadLibraryA("livescan.dll");
    if (library == nullptr) {
        std::fprintf(stderr, "livescan.dll not loaded (error %lu)\n", GetLastError());
        return 1;
    }
    wine_storage::Api api{};
    const bool bound = Bind(api.Init, "LIVESCAN_Init") && Bind(api.Close, "LIVESCAN_Close") &&
                       Bind(api.GetFPRawData, "LIVESCAN_GetFPRawData") &&
                       Bind(api.GetFPBmpData, "LIVESCAN_GetFPBmpData") && Bind(api.GetDesc, "LIVESCAN_GetDesc") &&
                       Bind(api.GetDeviceSerialNumber, "LIVESCAN_GetDeviceSerialNumber") &&
                       Bind(api.SetBeep, "LIVESCAN_SetBeep");
    if (!bound) return 1;
    api.WaitForService = WaitForService;
    _setmode(_fileno(stdout), _O_BINARY);  // the transcript's lines end as natively
    const int result = wine_storage::RunScenario(argv[1], api, stdout);
    FreeLibrary(library);
    return result;
}
