// The Linux host: liblivescan.so.1 (or the library --library names) is
// loaded at run time and its 24 functions are looked up by name, as an
// integrator's program may do; the tool also runs on the simulated-device
// build that way.
#include <dlfcn.h>

#include <string>

#include "host.h"
#include "platform/linux/linux_system.h"

namespace capture_tool {

// Fills the tool's function pointers from a shared library opened at run time. OpenHost keeps the
// loader's handle in `library`, and ResolveExtended looks up the LSX functions through that same
// handle, so it has an effect only after OpenHost has succeeded. CloseHost drops the handle, after
// which no pointer in either api may be called. The clock and the wait are passed on to the Linux
// backend.
const Build kBuild = Build::Linux;

std::string AccessHint() {
    return "install the rules that give the logged-in user the maker's devices, 70-livescan.rules "
           "(the liblivescan1 package and cmake --install put it in the udev rules folder; from the sources: "
           "sudo cp udev/70-livescan.rules /etc/udev/rules.d/), then run "
           "'sudo udevadm control --reload-rules && sudo udevadm trigger' or plug the device in again";
}

namespace {

// The handle OpenHost got from the loader. Null means nothing is loaded, and ResolveExtended and
// CloseHost then do nothing.
void* library = nullptr;

}  // namespace

// Options of the other builds are refused before anything is loaded, so a wrong command line ends
// as Usage with no library to close.
HostResult OpenHost(const Options& options, LivescanApi& api, std::function<void(const std::string&)>) {
    if (!options.simulation.given.empty())
        return {HostStatus::Usage, options.simulation.given.front() +
                                       " belongs to the native build's simulated device; this build loads "
                                       "the library (for a simulated device: --library liblivescan-sim.so.1 "
                                       "with LIVESCAN_SIM=\"" +
                                       options.simulation.given.front() + " ...\")"};
    if (!options.windowsOnly.empty())
        return {HostStatus::Usage, options.windowsOnly.front() + " belongs to the Windows build; this one loads " +
                                       options.library + " (--library)"};
    // RTLD_NOW binds the library's own undefined functions here, so an unmet one fails the load
    // instead of a later call. RTLD_LOCAL keeps its symbols from serving libraries loaded
    // afterwards.
    library = dlopen(options.library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        // dlerror clears the message as it returns it, so it is called once. It may give null,
        // which must not be added to a string.
        const char* error = dlerror();
        return {HostStatus::Failed, "cannot load " + options.library + " (" + (error != nullptr ? error : "") + ")"};
    }
    // Collects every absent name, so one message can read "LIVESCAN_SetBeep, LIVESCAN_RawToBmp"
    // instead of stopping at the first.
    std::string missing;
#define LIVESCAN_API_RESOLVE(name, ordinal)                                             \
    api.name = reinterpret_cast<decltype(api.name)>(dlsym(library, "LIVESCAN_" #name)); \
    if (api.name == nullptr) missing += std::string(missing.empty() ? "" : ", ") + "LIVESCAN_" #name;
    LIVESCAN_EXPORTS(LIVESCAN_API_RESOLVE)
#undef LIVESCAN_API_RESOLVE
    std::string path = options.library;
    // The option may be a bare name found by the loader's search, so the file that Init really
    // came from is reported. Without Init the name stays as given.
    Dl_info info{};
    if (api.Init != nullptr && dladdr(reinterpret_cast<void*>(api.Init), &info) != 0 && info.dli_fname != nullptr)
        path = info.dli_fname;
    if (!missing.empty()) {
        CloseHost();
        return {HostStatus::Failed, path + " is not the livescan library: it does not export " + missing};
    }
    return {HostStatus::Ok, "library: " + path};
}

// A name the library lacks leaves its slot null, which LsxApi::Complete then reports as false.
void ResolveExtended(const Options&, LsxApi& api) {
    if (library == nullptr) return;
#define LSX_API_RESOLVE(name, ordinal) api.name = reinterpret_cast<decltype(api.name)>(dlsym(library, "LSX_" #name));
    LSX_FUNCTIONS(LSX_API_RESOLVE)
#undef LSX_API_RESOLVE
}

void CloseHost() {
    if (library != nullptr) dlclose(library);
    library = nullptr;
}

std::string HostTransport(const LivescanApi& api) {
    // A HID device answers the finger query with a state; on the
    // mass-storage transport the query succeeds and leaves the state alone.
    int state = -12345;
    // The start value must be one no finger state uses, or a HID answer would be taken for mass
    // storage.
    const int result = api.CheckFinger(0, &state);
    if (result == LIVESCAN_SUCCESS && state == -12345)
        return "mass storage (inferred: the finger query gives no finger state)";
    if (result == LIVESCAN_SUCCESS) return "HID (inferred: the finger query gives a finger state)";
    return "unknown (the finger query answered " + std::to_string(result) + ")";
}

std::string HostNoDeviceReason() {
    return {};
}

std::uint32_t HostTicks() {
    return livescan::linux_backend::Ticks();
}

void HostSleep(std::uint32_t ms) {
    livescan::linux_backend::SleepFor(ms);
}

}  // namespace capture_tool
