// proxy_service: carries the library's command blocks to the maker's storage
// device for clients that the system does not let open it themselves.
//
//   proxy_service [options]            serves in this console until ended
//   proxy_service install [options]    installs the Windows service (as LocalSystem, started at boot)
//   proxy_service remove               stops and removes the Windows service
//   proxy_service service [options]    the service control manager's entry
//
// options:
//   --simulate              serve the simulated devices instead of the system's
//   --device PATH=MODEL     with --simulate: a device of MODEL (sensor256, fpc1011c,
//                           foreign) under PATH; repeatable; default one sensor256
//   --log FILE              one line per decision ("-": standard output), the
//                           commands forwarded summarised per connection
//   --log-size BYTES        the size at which the log is begun anew, the old one
//                           kept as FILE.1 (default 10485760)
//   --per-user N            connections one user may hold (default 8; for test
//                           benches, whose clients are all one user)
//   --drop-at-frame N       tests: drop the connection at the second chunk of frame N
//   --exit-at-frame N       tests: end the process at the second chunk of frame N
//   --stall-frames N        tests: leave the second chunk of every Nth frame unanswered
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "pipe_server_win32.h"
#include "platform/win32/win32_api.h"
#include "platform/sim/sim_platform.h"
#include "sim/sim_storage_device.h"
#include "platform_gate.h"
#include "rotating_log.h"
#include "service_control_win32.h"
#include "simulated_devices.h"
#include "win32_gate.h"

namespace {

using namespace livescan::proxy_service;

constexpr char kDefaultSimulatedPath[] = "\\\\?\\usbstor#disk&ven_qira#0001#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";

struct Options {
    std::string command;  // "", install, remove, service
    bool simulate = false;
    std::vector<std::pair<std::string, std::string>> devices;
    std::string logPath;
    std::uint64_t logBytes = kDefaultLogBytes;
    int perUser = ServiceLimits{}.perUser;
    int dropAtFrame = 0;
    int exitAtFrame = 0;
    int stallFrames = 0;
    std::string passOn;  // the options again, quoted, for the installed command line
};

int Usage() {
    std::fprintf(stderr,
                 "usage: proxy_service [install|remove] [--simulate] [--device PATH=MODEL]... [--log FILE]\n"
                 "                     [--log-size BYTES] [--per-user N]\n"
                 "                     [--drop-at-frame N] [--exit-at-frame N] [--stall-frames N]\n");
    return 2;
}

std::string Quoted(const std::string& argument) {
    return " \"" + argument + "\"";
}

bool Parse(int argc, char** argv, Options& options) {
    int i = 1;
    if (i < argc && argv[i][0] != '-') options.command = argv[i++];
    if (!options.command.empty() && options.command != "install" && options.command != "remove" &&
        options.command != "service") {
        return false;
    }
    for (; i < argc; ++i) {
        const std::string option = argv[i];
        const bool hasValue = i + 1 < argc;
        if (option == "--simulate") {
            options.simulate = true;
            options.passOn += Quoted(option);
            continue;
        }
        if (!hasValue) return false;
        const std::string value = argv[++i];
        options.passOn += Quoted(option) + Quoted(value);
        if (option == "--device") {
            const std::size_t equals = value.rfind('=');
            if (equals == std::string::npos || equals == 0) return false;
            options.devices.emplace_back(value.substr(0, equals), value.substr(equals + 1));
        } else if (option == "--log") {
            options.logPath = value;
        } else if (option == "--log-size") {
            char* end = nullptr;
            const unsigned long long bytes = std::strtoull(value.c_str(), &end, 10);
            if (value.empty() || value[0] < '0' || value[0] > '9' || *end != '\0' || bytes < kLeastLogBytes) {
                return false;
            }
            options.logBytes = bytes;
        } else if (option == "--per-user") {
            const int n = std::atoi(value.c_str());
            if (n < 1 || n > ServiceLimits{}.instances) return false;
            options.perUser = n;
        } else if (option == "--drop-at-frame") {
            options.dropAtFrame = std::atoi(value.c_str());
        } else if (option == "--exit-at-frame") {
            options.exitAtFrame = std::atoi(value.c_str());
        } else if (option == "--stall-frames") {
            options.stallFrames = std::atoi(value.c_str());
        } else {
            return false;
        }
    }
    return options.simulate || options.devices.empty();
}

RotatingLog* logFile = nullptr;

void Log(const std::string& line) {
    if (logFile != nullptr) logFile->Write(line);
}

Options options;
// Made once and never destroyed: a device command still running when the
// service stops keeps using them until the process ends.
DeviceGate* gate = nullptr;
PipeServer* server = nullptr;

BOOL WINAPI ConsoleControl(DWORD) {
    if (server != nullptr) server->Stop();
    return TRUE;
}

bool Serve() {
    if (!server->Listen()) {
        std::fprintf(stderr, "proxy_service: %s\n", server->Failure().c_str());
        return false;
    }
    server->Serve();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (!Parse(argc, argv, options)) return Usage();
    if (options.command == "install") return InstallService(options.passOn);
    if (options.command == "remove") return RemoveService();

    if (!options.logPath.empty()) {
        logFile = new RotatingLog(options.logPath, options.logBytes);
        if (!logFile->Open()) {
            std::fprintf(stderr, "cannot open the log %s\n", options.logPath.c_str());
            return 1;
        }
    }
    if (options.simulate) {
        if (options.devices.empty()) options.devices.emplace_back(kDefaultSimulatedPath, "sensor256");
        for (const auto& [path, model] : options.devices) {
            if (!AddSimulatedDevice(path, model)) {
                std::fprintf(stderr, "unknown model %s\n", model.c_str());
                return 2;
            }
        }
        gate = new PlatformGate(livescan::sim::SimPlatform::Instance());
    } else {
        gate = MakeSystemGate().release();
    }
    ServerOptions serverOptions;
    serverOptions.gate = gate;
    serverOptions.log = Log;
    serverOptions.limits.perUser = options.perUser;
    serverOptions.dropAtFrame = options.dropAtFrame;
    serverOptions.exitAtFrame = options.exitAtFrame;
    serverOptions.stallFrames = options.stallFrames;
    server = new PipeServer(std::move(serverOptions));

    if (options.command == "service") return RunAsService(Serve, [] { server->Stop(); });
    SetConsoleCtrlHandler(ConsoleControl, TRUE);
    return Serve() ? 0 : 1;
}
