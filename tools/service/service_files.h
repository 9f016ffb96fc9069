// Where the service keeps its files, and the two it writes: the
// installation's token (made once, readable by its owner only) and the
// port file a page's set-up reads to find the service.
//
//   Linux:   $XDG_CONFIG_HOME/livescan/service.conf, .../service-token (default ~/.config)
//            $XDG_RUNTIME_DIR/livescan/service.json (else ~/.cache/livescan/service.json)
//   Windows: %APPDATA%\livescan\service.conf, ...\service-token, %LOCALAPPDATA%\livescan\service.json;
//            as a Windows service, all three in %ProgramData%\livescan
#pragma once

#include <cstdint>
#include <string>

namespace livescan::service {

struct ServiceFiles {
    std::string config;
    std::string token;
    std::string portFile;
};

// The default places; `machineWide` for the Windows service.
ServiceFiles DefaultFiles(bool machineWide);

// Reads the token at `path`, or makes one (128 random bits as 32 hex
// digits) and writes it there, readable by the owner only. False with
// `error` when neither works.
bool LoadOrMakeToken(const std::string& path, std::string& token, std::string& error);

// Writes {"url", "port", "pid", "version", "tokenRequired"} to `path` through
// a temporary file, so a reader never sees half of it; makes the folder.
bool WritePortFile(const std::string& path, std::uint16_t port, const std::string& version, bool tokenRequired,
                   std::string& error);
void RemovePortFile(const std::string& path);

// The file's text, or false.
bool ReadTextFile(const std::string& path, std::string& text);

}  // namespace livescan::service
