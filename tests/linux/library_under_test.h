// The real liblivescan.so.1, loaded at run time beside the test's own copy
// of the core on the simulated platform (which gives the expected results):
// each is called through its own functions.
#pragma once

#include <dlfcn.h>

#include <stdexcept>
#include <string>

#include "livescan.h"

namespace livescan::linux_test {

struct LoadedLibrary {
    void* handle = nullptr;
#define LIVESCAN_LOADED_SLOT(name) decltype(&LIVESCAN_##name) name = nullptr;
    LIVESCAN_LOADED_SLOT(Init)
    LIVESCAN_LOADED_SLOT(Close)
    LIVESCAN_LOADED_SLOT(GetFPRawData)
    LIVESCAN_LOADED_SLOT(GetFPBmpData)
    LIVESCAN_LOADED_SLOT(GetDeviceSerialNumber)
    LIVESCAN_LOADED_SLOT(GetDesc)
    LIVESCAN_LOADED_SLOT(SetBeep)
    LIVESCAN_LOADED_SLOT(CheckFinger)
#undef LIVESCAN_LOADED_SLOT

    explicit LoadedLibrary(const char* path) {
        handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) throw std::runtime_error(dlerror());
#define LIVESCAN_LOADED_RESOLVE(name)                                          \
    name = reinterpret_cast<decltype(name)>(dlsym(handle, "LIVESCAN_" #name)); \
    if (name == nullptr) throw std::runtime_error("no LIVESCAN_" #name);
        LIVESCAN_LOADED_RESOLVE(Init)
        LIVESCAN_LOADED_RESOLVE(Close)
        LIVESCAN_LOADED_RESOLVE(GetFPRawData)
        LIVESCAN_LOADED_RESOLVE(GetFPBmpData)
        LIVESCAN_LOADED_RESOLVE(GetDeviceSerialNumber)
        LIVESCAN_LOADED_RESOLVE(GetDesc)
        LIVESCAN_LOADED_RESOLVE(SetBeep)
        LIVESCAN_LOADED_RESOLVE(CheckFinger)
#undef LIVESCAN_LOADED_RESOLVE
    }
};

}  // namespace livescan::linux_test
