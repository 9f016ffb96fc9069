#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "sim/library_configuration.h"
#include "sim/regular_file.h"

namespace livescan::sim {

Configuration ReadConfiguration(const void* moduleCode) {
    Configuration c;
    if (const char* variable = std::getenv("LIVESCAN_SIM")) {
        c.text = variable;
        c.source = "LIVESCAN_SIM";
        return c;
    }
    c.source = "the defaults (LIVESCAN_SIM is not set, and no livescan-sim.txt is beside the library)";
    Dl_info self{};
    if (dladdr(moduleCode, &self) == 0 || self.dli_fname == nullptr) return c;
    std::string path = self.dli_fname;
    const std::size_t slash = path.rfind('/');
    path = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + "livescan-sim.txt";
    std::string why;
    bool missing = false;
    std::FILE* file = OpenRegularFile(path, FileUse::Read, why, &missing);
    if (file == nullptr) {
        if (missing) return c;
        c.source = path;
        c.error = why == "is not a regular file" ? why : "cannot be read: " + why;
        return c;
    }
    c.source = path;
    ReadConfigurationFile(file, c);
    return c;
}

}  // namespace livescan::sim
