// livescan-service's settings: the command line over the configuration
// file over the defaults. The file has one "key = value" a line ('#' starts
// a comment) with the same keys as the long options without their dashes;
// allow-origin may be given any number of times.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace livescan::service {

struct ServiceOptions {
    std::string library;     // the capture library; empty: the default one
    std::string configPath;  // the file read; empty: the default place
    bool configGiven = false;
    int port = -1;  // -1: the first free one from 4501 to 4600; 0: any free port
    std::vector<std::string> allowedOrigins;
    bool requireToken = false;
    std::string tokenFile;  // empty: the default place
    bool nativeClients = false;
    std::string portFile;  // empty: the default place; "-": none
    std::string logFile;   // empty: none (the standard error stream only)
    std::uint32_t maxDeadlineMs = 120000;
    int goodQuality = 60;
    int jpegQuality = 80;
    int maxPreviewFps = 30;
    std::string sbiEnv = "Developer";
    std::string sbiPurpose = "Registration";
    bool help = false;
    bool version = false;
    std::string command;  // Windows: "", "install", "remove", "service"
};

// Reads the command line; false with `error` on a wrong one. `environmentLibrary`
// is LIVESCAN_LIBRARY's value, which --library and the file's library override.
bool ParseCommandLine(const std::vector<std::string>& arguments, ServiceOptions& options, std::string& error);
// Applies a configuration file's text under what the command line set
// (`fromCommandLine` says which settings it set). False with the line's
// number and what is wrong.
bool ApplyConfiguration(const std::string& text, const std::string& name, ServiceOptions& options,
                        const ServiceOptions& fromCommandLine, std::string& error);

std::string UsageText();

}  // namespace livescan::service
