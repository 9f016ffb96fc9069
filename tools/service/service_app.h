// The service as a whole over a capture port: the token, the access rules,
// the HTTP server on its port, the line on the standard output, the port
// file, and an orderly end. The program's start (service_main.cpp) loads the
// capture library and calls it; the tests call it over the port's double.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

#include "capture_port.h"
#include "image_forms.h"
#include "refusal_log.h"
#include "service_options.h"

namespace livescan::service {

// Ends a running service from another thread (a signal, the service
// control manager, a test).
class StopSignal {
public:
    void Request();
    // True once requested; waits up to `ms`.
    bool Wait(int ms);

private:
    std::mutex guard_;
    std::condition_variable wake_;
    bool requested_ = false;
};

struct AppHooks {
    std::function<void(const std::string&)> standardOutput;  // the "listening on" line
    std::function<void(std::uint16_t)> started;              // once listening
};

// Runs until `stop`; 0 after an orderly end, 1 when it could not start (the
// reason in the log).
int RunService(const ServiceOptions& options, CapturePort& port, ImageForms& forms, RefusalLog& log, StopSignal& stop,
               const AppHooks& hooks);

}  // namespace livescan::service
