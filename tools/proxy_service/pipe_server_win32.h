// The proxy service's end of the pipe "\\.\PIPE\QiraUkey": a fixed set of
// byte-mode instances, local clients only, served with overlapped I/O on one
// thread, with the requests carried to each device by a lane of its own
// (device_lanes.h). Each connection is served by a ProxySession;
// connection_rules.h bounds what one process or one user can hold and
// decides which idle connection makes room for a new one.
#pragma once

#include <memory>
#include <string>

#include "connection_rules.h"
#include "device/proxy_protocol.h"
#include "proxy_session.h"
#include "repeat_filter.h"

namespace livescan::proxy_service {

struct ServerOptions {
    DeviceGate* gate = nullptr;
    LogSink log;
    std::string pipeName = kProxyPipeName;
    ServiceLimits limits;
    // For tests of the library: when the request for the second chunk of
    // frame `n` (counted over the whole run) arrives, the connection is
    // dropped unanswered, or the whole process ends at once. 0: never.
    int dropAtFrame = 0;
    int exitAtFrame = 0;
    // The request for the second chunk of every `n`th frame is held
    // unanswered for as long as the client keeps the connection: a service
    // that freezes in the middle of a frame. 0: never.
    int stallFrames = 0;
};

// What the pipe's access list grants a local client: FILE_GENERIC_READ |
// FILE_WRITE_DATA, enough to connect, write requests and read replies (the
// library opens the pipe with GENERIC_READ | FILE_WRITE_DATA), and never
// FILE_CREATE_PIPE_INSTANCE, with which a client could add instances of its
// own and be handed other clients' connections.
constexpr unsigned long kClientPipeRights = 0x0012008B;

class PipeServer {
public:
    explicit PipeServer(ServerOptions options);
    ~PipeServer();
    PipeServer(const PipeServer&) = delete;
    PipeServer& operator=(const PipeServer&) = delete;

    // Makes every instance of the pipe. False when the pipe cannot be made,
    // among others because another program serves a pipe of that name
    // already (the service never serves beside it); Failure() says why.
    bool Listen();
    const std::string& Failure() const;
    // Serves until Stop is called: every pending operation on the pipe is
    // cancelled, every connection ended and every device closed before it
    // returns (a device command still running after a few seconds is left
    // to finish on its own).
    void Serve();
    // Ends Serve; from any thread, also before Serve has begun.
    void Stop();

private:
    struct Core;
    std::shared_ptr<Core> core_;
};

}  // namespace livescan::proxy_service
