// The proxy service's end of the pipe "\\.\PIPE\QiraUkey": one byte-mode
// instance per client, local clients only, each served on a thread of its own
// by a ProxySession until the client goes away.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "proxy_session.h"

namespace livescan::proxy_service {

struct ServerOptions {
    DeviceGate* gate = nullptr;
    // Writes one line to the log; may be empty.
    std::function<void(const std::string&)> log;
    // For tests of the library: when the request for the second chunk of
    // frame `n` (counted over the whole run) arrives, the connection is
    // dropped unanswered, or the whole process ends at once. 0: never.
    int dropAtFrame = 0;
    int exitAtFrame = 0;
};

// Serves until `stop` is set and WakePipeServer is called. False when the
// pipe cannot be created, among others because another program holds it.
// Connections are served on detached threads: `options` must last as long
// as the process.
bool RunPipeServer(const ServerOptions& options, const std::atomic<bool>& stop);

// Ends the wait for the next client, so that a stop is seen.
void WakePipeServer();

}  // namespace livescan::proxy_service
