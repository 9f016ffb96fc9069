// The Windows host: livescan.dll is loaded at run time and its 24 functions
// are looked up by name (or by ordinal), as an integrator's program does.
#include <windows.h>

#include <string>

#include "host.h"

namespace capture_tool {

// Fills the tool's function pointers from a DLL loaded at run time, by name or by ordinal.
// OpenHost sets the module handle that Resolve and ResolveExtended search, so it has to come
// first. CloseHost frees the module, and the pointers in both api structures are unusable from
// then on. The transport is not asked for but inferred from one finger query through the resolved
// pointers.
const Build kBuild = Build::Windows;

std::string AccessHint() {
    return "the library then asks the proxy service (\\\\.\\PIPE\\QiraUkey) to open it, and it is not running";
}

namespace {

// Null while no DLL is loaded; CloseHost sets it back, so a second call frees nothing.
HMODULE library = nullptr;

// Gives "error 126: " and the system's text for code 126, or just "error 126" when the system has
// no text for it.
std::string SystemMessage(DWORD code) {
    char* text = nullptr;
    // With ALLOCATE_BUFFER the function stores a pointer to its own buffer in `text`, hence the
    // cast of the pointer's address; that buffer is released with LocalFree below.
    const DWORD n =
        FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = n > 0 && text != nullptr ? std::string(text, n) : std::string();
    if (text != nullptr) LocalFree(text);
    // System messages end in a line break, which would split the tool's one-line message.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
        message.pop_back();
    return "error " + std::to_string(code) + (message.empty() ? "" : ": " + message);
}

// Looks one export up and stores it in `slot`. On failure the slot keeps its value and the name
// joins `missing`, by ordinal as "ordinal 23 (LIVESCAN_CheckFinger)".
template <typename Function>
bool Resolve(const char* name, int ordinal, bool byOrdinal, Function& slot, std::string& missing) {
    const FARPROC address = GetProcAddress(library, byOrdinal ? MAKEINTRESOURCEA(ordinal) : name);
    if (address == nullptr) {
        if (!missing.empty()) missing += ", ";
        missing += byOrdinal ? "ordinal " + std::to_string(ordinal) + " (" + name + ")" : std::string(name);
        return false;
    }
    slot = reinterpret_cast<Function>(reinterpret_cast<void*>(address));
    return true;
}

}  // namespace

HostResult OpenHost(const Options& options, LivescanApi& api, std::function<void(const std::string&)>) {
    if (!options.simulation.given.empty())
        return {HostStatus::Usage, options.simulation.given.front() +
                                       " belongs to the native build's simulated device; this build drives "
                                       "the real device through livescan.dll"};
    if (!options.linuxOnly.empty())
        return {HostStatus::Usage,
                options.linuxOnly.front() + " belongs to the Linux build; this one loads livescan.dll"};
    library = LoadLibraryA(options.dll.c_str());
    if (library == nullptr)
        return {HostStatus::Failed, "cannot load " + options.dll + " (" + SystemMessage(GetLastError()) + ")"};

    std::string missing;
    bool all = true;
// Resolve stands left of && so that it runs for every function even after a failure; the other way
// round, the list of missing names would end at the first.
#define LIVESCAN_API_RESOLVE(name, ordinal) \
    all = Resolve("LIVESCAN_" #name, ordinal, options.byOrdinal, api.name, missing) && all;
    LIVESCAN_EXPORTS(LIVESCAN_API_RESOLVE)
#undef LIVESCAN_API_RESOLVE

    char path[MAX_PATH] = {};
    // Asked before CloseHost, because the handle no longer names a module once it is freed.
    GetModuleFileNameA(library, path, MAX_PATH);
    if (!all) {
        CloseHost();
        return {HostStatus::Failed, std::string(path) + " is not the livescan library: it does not export " + missing};
    }
    return {HostStatus::Ok, std::string("library: ") + path + (options.byOrdinal ? " (functions by ordinal)" : "")};
}

// The list of missing names is dropped here: an absent function just leaves its slot null for
// LsxApi::Complete to find.
void ResolveExtended(const Options& options, LsxApi& api) {
    if (library == nullptr) return;
    std::string missing;
#define LSX_API_RESOLVE(name, ordinal) Resolve("LSX_" #name, ordinal, options.byOrdinal, api.name, missing);
    LSX_FUNCTIONS(LSX_API_RESOLVE)
#undef LSX_API_RESOLVE
}

void CloseHost() {
    if (library != nullptr) FreeLibrary(library);
    library = nullptr;
}

std::string HostTransport(const LivescanApi& api) {
    // A HID device answers the finger query with a state; on the
    // mass-storage transport the query succeeds and leaves the state alone.
    int state = -12345;
    const int result = api.CheckFinger(0, &state);
    if (result == LIVESCAN_SUCCESS && state == -12345)
        return "mass storage (inferred: the finger query gives no finger state)";
    if (result == LIVESCAN_SUCCESS) return "HID (inferred: the finger query gives a finger state)";
    return "unknown (the finger query answered " + std::to_string(result) + ")";
}

std::string HostNoDeviceReason() {
    return {};
}

// The count wraps to 0 after about 49.7 days, so a time span is right only as an unsigned
// difference of two readings.
std::uint32_t HostTicks() {
    return GetTickCount();
}

void HostSleep(std::uint32_t ms) {
    Sleep(ms);
}

}  // namespace capture_tool
