#include "capture_library.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "ex_capture_port.h"

namespace livescan::service {

namespace {

#ifdef _WIN32
void* Find(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

std::string Folder() {
    char path[MAX_PATH + 1] = {};
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path, length);
    const auto slash = folder.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
}
#else
void* Find(void* library, const char* name) {
    return dlsym(library, name);
}
#endif

}  // namespace

std::string DefaultCaptureLibrary() {
#ifdef _WIN32
    // Beside the program, where the kit puts it: never a livescan.dll found
    // on the search path.
    return Folder() + "livescan.dll";
#else
    return "liblivescan.so.1";
#endif
}

std::unique_ptr<CapturePort> LoadCapturePort(const std::string& path, std::string& error) {
    // The library stays loaded for the life of the process: its threads and
    // callbacks may outlive any port made from it.
#ifdef _WIN32
    void* library = LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (library == nullptr) {
        error = "cannot load " + path + " (error " + std::to_string(GetLastError()) + ")";
        return nullptr;
    }
#else
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* reason = dlerror();
        error = "cannot load " + path + " (" + (reason != nullptr ? reason : "") + ")";
        return nullptr;
    }
#endif
    static ExFunctions functions;
    const std::string missing = ResolveExFunctions(functions, &Find, library);
    if (!missing.empty()) {
        error = path + " has no extended capture interface: it does not export " + missing;
        return nullptr;
    }
    return MakeExCapturePort(functions, error);
}

}  // namespace livescan::service
