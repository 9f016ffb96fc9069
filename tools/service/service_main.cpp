// livescan-service: a local capture service for browser applications. It
// loads the capture library, serves its readers over HTTP on 127.0.0.1 (the
// JSON interface, the SBI verbs, the page at /) and says where on its
// standard output: "listening on 127.0.0.1:PORT". See service_options.cpp
// for its options and the README for its rules.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include "windows_service.h"
#else
#include <csignal>
#include <pthread.h>
#endif

#include "capture_library.h"
#include "image_library_forms.h"
#include "refusal_log.h"
#include "service_app.h"
#include "service_files.h"
#include "service_options.h"

namespace {

using namespace livescan::service;

StopSignal* consoleStop = nullptr;

#ifdef _WIN32
BOOL WINAPI OnConsoleControl(DWORD) {
    if (consoleStop != nullptr) consoleStop->Request();
    return TRUE;
}
#endif

std::string Quoted(const std::string& argument) {
    return " \"" + argument + "\"";
}

int Serve(const ServiceOptions& options, StopSignal& stop) {
    RefusalLog log;
    if (!options.logFile.empty() && !log.OpenFile(options.logFile))
        log.Line("cannot open the log file " + options.logFile);
    log.Line("capture library: " + options.library);
    std::string error;
    std::unique_ptr<CapturePort> port = LoadCapturePort(options.library, error);
    if (!port) {
        log.Line("cannot start: " + error);
        return 1;
    }
    ImageLibraryForms forms;
    AppHooks hooks;
    hooks.standardOutput = [](const std::string& line) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    };
    return RunService(options, *port, forms, log, stop, hooks);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    ServiceOptions commandLine;
    std::string error;
    if (!ParseCommandLine(arguments, commandLine, error)) {
        std::fprintf(stderr, "livescan-service: %s\n%s", error.c_str(), UsageText().c_str());
        return 2;
    }
    if (commandLine.help) {
        std::printf("%s", UsageText().c_str());
        return 0;
    }
    if (commandLine.version) {
        std::printf("livescan-service 1.0.0\n");
        return 0;
    }
    // The command line over the environment over the file over the defaults.
    ServiceOptions options = commandLine;
    const std::string configPath =
        commandLine.configGiven ? commandLine.configPath : DefaultFiles(commandLine.command == "service").config;
    std::string text;
    if (ReadTextFile(configPath, text)) {
        if (!ApplyConfiguration(text, configPath, options, commandLine, error)) {
            std::fprintf(stderr, "livescan-service: %s\n", error.c_str());
            return 2;
        }
    } else if (commandLine.configGiven) {
        std::fprintf(stderr, "livescan-service: cannot read %s\n", configPath.c_str());
        return 2;
    }
    const char* environmentLibrary = std::getenv("LIVESCAN_LIBRARY");
    if (commandLine.library.empty() && environmentLibrary != nullptr && *environmentLibrary != '\0')
        options.library = environmentLibrary;
    if (options.library.empty()) options.library = DefaultCaptureLibrary();

    StopSignal stop;
    consoleStop = &stop;
#ifdef _WIN32
    if (options.command == "install") {
        std::string passOn;
        for (const std::string& argument : arguments)
            if (argument != "install") passOn += Quoted(argument);
        return InstallWindowsService(passOn);
    }
    if (options.command == "remove") return RemoveWindowsService();
    if (options.command == "service")
        return RunAsWindowsService([&] { return Serve(options, stop); }, [&] { stop.Request(); });
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    return Serve(options, stop);
#else
    (void)Quoted;
    // SIGINT and SIGTERM are taken by a thread of their own, which may
    // wake the service as a signal handler may not.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    std::thread waiter([&] {
        int signal = 0;
        sigwait(&signals, &signal);
        stop.Request();
    });
    waiter.detach();
    return Serve(options, stop);
#endif
}
