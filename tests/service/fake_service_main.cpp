// The service program over the capture port's double, for trying the page
// without a capture library: simulated readers whose frames climb to a good
// quality, and an unplug on a timetable.
//
//   livescan_service_double [--readers N] [--unplug-after MS] [service options...]
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "fake_capture_port.h"
#include "image_library_forms.h"
#include "refusal_log.h"
#include "service_app.h"
#include "service_fixture.h"
#include "service_options.h"

int main(int argc, char** argv) {
    using namespace livescan::service;
    int readers = 2;
    int unplugAfterMs = 0;
    std::vector<std::string> rest;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--readers" && i + 1 < argc) {
            readers = std::stoi(argv[++i]);
        } else if (argument == "--unplug-after" && i + 1 < argc) {
            unplugAfterMs = std::stoi(argv[++i]);
        } else {
            rest.push_back(argument);
        }
    }
    ServiceOptions options;
    std::string error;
    if (!ParseCommandLine(rest, options, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    testing::FakeCapturePort port;
    port.SetFrameSize(256, 360);
    port.SetFrameInterval(40);
    std::vector<int> qualities;
    for (int q = 0; q <= 85; q += 3) qualities.push_back(q);
    port.SetQualities(qualities);
    std::vector<ReaderInfo> list;
    for (int i = 0; i < readers; ++i) {
        ReaderInfo reader = testing::FakeCapturePort::Reader("SIM-DOUBLE-" + std::to_string(i + 1));
        reader.width = 256;
        reader.height = 360;
        list.push_back(reader);
    }
    port.SetReaders(list);
    ImageLibraryForms forms;
    RefusalLog log;
    StopSignal stop;
    AppHooks hooks;
    hooks.standardOutput = [](const std::string& line) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    };
    std::thread unplug;
    if (unplugAfterMs > 0 && readers > 0) {
        unplug = std::thread([&] {
            if (!stop.Wait(unplugAfterMs)) port.Unplug(list.back().id);
        });
    }
    std::thread input([&] {
        // Ends when its standard input closes, so a test that dies takes it along.
        while (std::getchar() != EOF) {
        }
        stop.Request();
    });
    input.detach();
    const int result = RunService(options, port, forms, log, stop, hooks);
    stop.Request();
    if (unplug.joinable()) unplug.join();
    return result;
}
