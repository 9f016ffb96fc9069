#include "service_app.h"

#include <chrono>

#include "capture_service.h"
#include "event_feed.h"
#include "http_server.h"
#include "preview_hub.h"
#include "routes.h"
#include "service_context.h"
#include "service_files.h"

namespace livescan::service {

void StopSignal::Request() {
    std::lock_guard<std::mutex> hold(guard_);
    requested_ = true;
    wake_.notify_all();
}

bool StopSignal::Wait(int ms) {
    std::unique_lock<std::mutex> hold(guard_);
    return wake_.wait_for(hold, std::chrono::milliseconds(ms), [&] { return requested_; });
}

int RunService(const ServiceOptions& options, CapturePort& port, ImageForms& forms, RefusalLog& log, StopSignal& stop,
               const AppHooks& hooks) {
    const ServiceFiles defaults = DefaultFiles(options.command == "service");
    AccessPolicy policy;
    policy.allowedOrigins = options.allowedOrigins;
    policy.requireToken = options.requireToken;
    policy.allowNativeClients = options.nativeClients;
    std::string error;
    const std::string tokenPath = options.tokenFile.empty() ? defaults.token : options.tokenFile;
    if (!LoadOrMakeToken(tokenPath, policy.token, error)) {
        if (options.requireToken) {
            log.Line("cannot start: " + error);
            return 1;
        }
        log.Line("no token: " + error + " (requests are admitted by their origin alone)");
        policy.token.clear();
    }

    ServiceSettings settings;
    settings.maxDeadlineMs = options.maxDeadlineMs;
    settings.defaultDeadlineMs = std::min<std::uint32_t>(settings.defaultDeadlineMs, options.maxDeadlineMs);
    settings.goodQuality = options.goodQuality;
    settings.tokenRequired = options.requireToken;
    settings.sbiEnv = options.sbiEnv;
    settings.sbiPurpose = options.sbiPurpose;

    EventFeed events;
    CaptureService readers(port, events);
    PreviewHub preview(port, log, options.jpegQuality, options.goodQuality, options.maxPreviewFps);
    HttpServer* server = nullptr;
    ServiceContext context{
        readers, preview, events, forms, settings, [&] { return server->Port(); }, [&] { return server->Stopping(); }};
    HttpServer http(ServerLimits{}, policy, MakeRoutes(context), log);
    server = &http;
    const bool started = options.port >= 0 ? http.Start(static_cast<std::uint16_t>(options.port), 0, 0, error)
                                           : http.Start(0, 4501, 4600, error);
    if (!started) {
        log.Line("cannot start: " + error);
        return 1;
    }
    const std::string line = "listening on 127.0.0.1:" + std::to_string(http.Port());
    if (hooks.standardOutput) hooks.standardOutput(line);
    log.Line(line);
    const std::string portFile = options.portFile.empty() ? defaults.portFile : options.portFile;
    if (portFile != "-") {
        if (WritePortFile(portFile, http.Port(), settings.version, options.requireToken, error))
            log.Line("port file: " + portFile);
        else
            log.Line("no port file: " + error);
    }
    if (options.requireToken) log.Line("every request must carry the token kept in " + tokenPath);
    if (hooks.started) hooks.started(http.Port());

    while (!stop.Wait(1000)) {
    }

    log.Line("stopping");
    events.Close();
    preview.StopAll();
    readers.CancelAll();
    http.Stop();
    if (portFile != "-") RemovePortFile(portFile);
    log.Line("stopped");
    return 0;
}

}  // namespace livescan::service
