#include "service_options.h"

#include <sstream>

#include "request_rules.h"

namespace livescan::service {

namespace {

std::string Trim(const std::string& text) {
    const auto begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos) return {};
    const auto end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

bool ReadNumber(const std::string& text, long min, long max, long& value) {
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    value = std::stol(text);
    return value >= min && value <= max;
}

bool ReadYesNo(const std::string& text, bool& value) {
    if (text == "yes" || text == "true" || text == "1") {
        value = true;
        return true;
    }
    if (text == "no" || text == "false" || text == "0") {
        value = false;
        return true;
    }
    return false;
}

// One setting by its key (without dashes); false with `error`.
bool Apply(const std::string& key, const std::string& value, ServiceOptions& options, std::string& error) {
    long number = 0;
    if (key == "library") {
        options.library = value;
    } else if (key == "port") {
        if (!ReadNumber(value, 0, 65535, number)) {
            error = "port must be from 0 to 65535";
            return false;
        }
        options.port = static_cast<int>(number);
    } else if (key == "allow-origin") {
        const std::string origin = NormalOrigin(value);
        if (origin.empty()) {
            error = "allow-origin " + value + " is not an origin such as https://enrol.example.org";
            return false;
        }
        options.allowedOrigins.push_back(origin);
    } else if (key == "require-token") {
        if (!ReadYesNo(value, options.requireToken)) {
            error = "require-token must be yes or no";
            return false;
        }
    } else if (key == "native-clients") {
        if (!ReadYesNo(value, options.nativeClients)) {
            error = "native-clients must be yes or no";
            return false;
        }
    } else if (key == "token-file") {
        options.tokenFile = value;
    } else if (key == "port-file") {
        options.portFile = value;
    } else if (key == "log-file") {
        options.logFile = value;
    } else if (key == "max-deadline-ms") {
        if (!ReadNumber(value, 1000, 600000, number)) {
            error = "max-deadline-ms must be from 1000 to 600000";
            return false;
        }
        options.maxDeadlineMs = static_cast<std::uint32_t>(number);
    } else if (key == "good-quality") {
        if (!ReadNumber(value, 1, 100, number)) {
            error = "good-quality must be from 1 to 100";
            return false;
        }
        options.goodQuality = static_cast<int>(number);
    } else if (key == "jpeg-quality") {
        if (!ReadNumber(value, 10, 100, number)) {
            error = "jpeg-quality must be from 10 to 100";
            return false;
        }
        options.jpegQuality = static_cast<int>(number);
    } else if (key == "max-preview-fps") {
        if (!ReadNumber(value, 1, 120, number)) {
            error = "max-preview-fps must be from 1 to 120";
            return false;
        }
        options.maxPreviewFps = static_cast<int>(number);
    } else if (key == "sbi-env") {
        if (value != "Staging" && value != "Developer" && value != "Pre-Production" && value != "Production") {
            error = "sbi-env must be Staging, Developer, Pre-Production or Production";
            return false;
        }
        options.sbiEnv = value;
    } else if (key == "sbi-purpose") {
        if (value != "Registration" && value != "Auth") {
            error = "sbi-purpose must be Registration or Auth";
            return false;
        }
        options.sbiPurpose = value;
    } else {
        error = "unknown setting " + key;
        return false;
    }
    return true;
}

bool IsFlag(const std::string& key) {
    return key == "require-token" || key == "native-clients";
}

}  // namespace

std::string UsageText() {
    return "usage: livescan-service [options]\n"
#ifdef _WIN32
           "       livescan-service install [options]   install the Windows service (started at boot)\n"
           "       livescan-service remove              stop and remove the Windows service\n"
#endif
           "\n"
           "A local capture service for browser applications: the readers, their live\n"
           "preview and captures over HTTP on 127.0.0.1, with a page of its own at /.\n"
           "\n"
           "  --library PATH          the capture library (else LIVESCAN_LIBRARY, else the system's)\n"
           "  --config PATH           the configuration file (else the default place; see the README)\n"
           "  --port N                listen on port N (default: the first free one from 4501 to 4600)\n"
           "  --allow-origin ORIGIN   let pages of ORIGIN call the service (repeatable)\n"
           "  --require-token         every request but the page's files must carry the token\n"
           "  --token-file PATH       where the installation's token is kept (made at the first start)\n"
           "  --native-clients        serve requests with neither Origin nor Sec-Fetch-Site (programs)\n"
           "  --port-file PATH        where the chosen port is written for pages' set-ups (- for none)\n"
           "  --log-file PATH         append the log to PATH as well as the standard error stream\n"
           "  --max-deadline-ms MS    the longest capture a request may ask for (default 120000)\n"
           "  --good-quality N        the score the preview calls good (default 60)\n"
           "  --jpeg-quality N        the preview's JPEG quality (default 80)\n"
           "  --max-preview-fps N     the most preview frames a second sent (default 30)\n"
           "  --sbi-env ENV           the SBI face's environment (default Developer)\n"
           "  --sbi-purpose PURPOSE   Registration (default) or Auth\n"
           "  --version, --help\n";
}

bool ParseCommandLine(const std::vector<std::string>& arguments, ServiceOptions& options, std::string& error) {
    std::size_t i = 0;
#ifdef _WIN32
    if (i < arguments.size() && !arguments[i].empty() && arguments[i][0] != '-') {
        options.command = arguments[i++];
        if (options.command != "install" && options.command != "remove" && options.command != "service") {
            error = "unknown command " + options.command;
            return false;
        }
    }
#endif
    for (; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--help" || argument == "-h") {
            options.help = true;
            continue;
        }
        if (argument == "--version") {
            options.version = true;
            continue;
        }
        if (argument.rfind("--", 0) != 0) {
            error = "unexpected argument " + argument;
            return false;
        }
        std::string key = argument.substr(2);
        std::string value;
        const auto equals = key.find('=');
        if (equals != std::string::npos) {
            value = key.substr(equals + 1);
            key = key.substr(0, equals);
        } else if (IsFlag(key)) {
            value = "yes";
        } else if (key == "config") {
            if (i + 1 >= arguments.size()) {
                error = "--config needs a value";
                return false;
            }
            value = arguments[++i];
        } else {
            if (i + 1 >= arguments.size()) {
                error = "--" + key + " needs a value";
                return false;
            }
            value = arguments[++i];
        }
        if (key == "config") {
            options.configPath = value;
            options.configGiven = true;
            continue;
        }
        if (!Apply(key, value, options, error)) {
            error = "--" + error;
            return false;
        }
    }
    return true;
}

bool ApplyConfiguration(const std::string& text, const std::string& name, ServiceOptions& options,
                        const ServiceOptions& fromCommandLine, std::string& error) {
    const ServiceOptions defaults;
    ServiceOptions fromFile = options;
    fromFile.allowedOrigins.clear();
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        const auto hash = line.find('#');
        if (hash != std::string::npos) line = line.substr(0, hash);
        line = Trim(line);
        if (line.empty()) continue;
        const auto equals = line.find('=');
        if (equals == std::string::npos) {
            error = name + ":" + std::to_string(number) + ": expected key = value";
            return false;
        }
        if (!Apply(Trim(line.substr(0, equals)), Trim(line.substr(equals + 1)), fromFile, error)) {
            error = name + ":" + std::to_string(number) + ": " + error;
            return false;
        }
    }
    // What the command line set stays; the rest comes from the file.
    ServiceOptions merged = fromFile;
    const ServiceOptions& c = fromCommandLine;
    if (!c.library.empty()) merged.library = c.library;
    if (c.port != defaults.port) merged.port = c.port;
    merged.allowedOrigins.insert(merged.allowedOrigins.end(), c.allowedOrigins.begin(), c.allowedOrigins.end());
    if (c.requireToken) merged.requireToken = true;
    if (c.nativeClients) merged.nativeClients = true;
    if (!c.tokenFile.empty()) merged.tokenFile = c.tokenFile;
    if (!c.portFile.empty()) merged.portFile = c.portFile;
    if (!c.logFile.empty()) merged.logFile = c.logFile;
    if (c.maxDeadlineMs != defaults.maxDeadlineMs) merged.maxDeadlineMs = c.maxDeadlineMs;
    if (c.goodQuality != defaults.goodQuality) merged.goodQuality = c.goodQuality;
    if (c.jpegQuality != defaults.jpegQuality) merged.jpegQuality = c.jpegQuality;
    if (c.maxPreviewFps != defaults.maxPreviewFps) merged.maxPreviewFps = c.maxPreviewFps;
    if (c.sbiEnv != defaults.sbiEnv) merged.sbiEnv = c.sbiEnv;
    if (c.sbiPurpose != defaults.sbiPurpose) merged.sbiPurpose = c.sbiPurpose;
    merged.configPath = c.configPath;
    merged.configGiven = c.configGiven;
    merged.help = c.help;
    merged.version = c.version;
    merged.command = c.command;
    options = merged;
    return true;
}

}  // namespace livescan::service
