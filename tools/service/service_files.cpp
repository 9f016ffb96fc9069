#include "service_files.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#ifdef _WIN32
#include <direct.h>
#include <process.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace livescan::service {

namespace {

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

#ifdef _WIN32
const char kSeparator = '\\';
#else
const char kSeparator = '/';
#endif

std::string Join(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    return folder + kSeparator + name;
}

// Makes every missing folder on the way to `path`'s folder.
void MakeFolders(const std::string& path) {
    for (std::size_t at = 1; at < path.size(); ++at) {
        if (path[at] != '/' && path[at] != '\\') continue;
        const std::string folder = path.substr(0, at);
        if (folder.size() == 2 && folder[1] == ':') continue;  // a drive
#ifdef _WIN32
        _mkdir(folder.c_str());
#else
        mkdir(folder.c_str(), 0700);
#endif
    }
}

}  // namespace

ServiceFiles DefaultFiles(bool machineWide) {
    ServiceFiles files;
#ifdef _WIN32
    const std::string shared = Join(Environment("ProgramData"), "livescan");
    const std::string roaming = machineWide ? shared : Join(Environment("APPDATA"), "livescan");
    const std::string local = machineWide ? shared : Join(Environment("LOCALAPPDATA"), "livescan");
    files.config = Join(roaming, "service.conf");
    files.token = Join(roaming, "service-token");
    files.portFile = Join(local, "service.json");
#else
    (void)machineWide;
    const std::string home = Environment("HOME");
    std::string config = Environment("XDG_CONFIG_HOME");
    if (config.empty()) config = Join(home, ".config");
    std::string runtime = Environment("XDG_RUNTIME_DIR");
    if (runtime.empty()) runtime = Join(home, ".cache");
    files.config = Join(Join(config, "livescan"), "service.conf");
    files.token = Join(Join(config, "livescan"), "service-token");
    files.portFile = Join(Join(runtime, "livescan"), "service.json");
#endif
    return files;
}

bool ReadTextFile(const std::string& path, std::string& text) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    std::ostringstream content;
    content << file.rdbuf();
    text = content.str();
    return true;
}

bool LoadOrMakeToken(const std::string& path, std::string& token, std::string& error) {
    std::string text;
    if (ReadTextFile(path, text)) {
        const auto end = text.find_first_of("\r\n");
        token = text.substr(0, end);
        if (token.size() < 16) {
            error = path + " holds no token of at least 16 characters";
            return false;
        }
        return true;
    }
    std::random_device source;
    static const char kHex[] = "0123456789abcdef";
    token.clear();
    for (int i = 0; i < 8; ++i) {
        const unsigned value = source();
        for (int j = 0; j < 4; ++j) token += kHex[(value >> (4 * j)) & 15];
    }
    MakeFolders(path);
#ifdef _WIN32
    std::FILE* file = std::fopen(path.c_str(), "wbx");
#else
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    std::FILE* file = fd >= 0 ? fdopen(fd, "wb") : nullptr;
#endif
    if (file == nullptr) {
        error = "cannot write the token to " + path;
        return false;
    }
    const std::string line = token + "\n";
    const bool written = std::fwrite(line.data(), 1, line.size(), file) == line.size();
    std::fclose(file);
    if (!written) {
        error = "cannot write the token to " + path;
        return false;
    }
    return true;
}

bool WritePortFile(const std::string& path, std::uint16_t port, const std::string& version, bool tokenRequired,
                   std::string& error) {
    MakeFolders(path);
#ifdef _WIN32
    const int pid = _getpid();
#else
    const int pid = static_cast<int>(getpid());
#endif
    const std::string text = "{\"url\":\"http://127.0.0.1:" + std::to_string(port) +
                             "/\",\"port\":" + std::to_string(port) + ",\"pid\":" + std::to_string(pid) +
                             ",\"version\":\"" + version +
                             "\",\"tokenRequired\":" + (tokenRequired ? "true" : "false") + "}\n";
    const std::string temporary = path + ".new";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file << text;
        if (!file) {
            error = "cannot write " + temporary;
            return false;
        }
    }
#ifdef _WIN32
    std::remove(path.c_str());
#endif
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

void RemovePortFile(const std::string& path) {
    std::remove(path.c_str());
}

}  // namespace livescan::service
