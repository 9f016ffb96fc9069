// What the simulated platform finds behind a handle it hands out: a storage
// device, a HID device or a pipe's server. The simulated devices themselves
// (src/sim) implement these; the platform only routes calls to them.
//
// A transfer that would block on a real system is told whether its stop
// signal has been raised (`Stopped`); one that finds nothing to hand over
// says so (TimedOut), and the platform lets the transfer's time run out on
// the virtual clock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace livescan::sim {

// True once the transfer's stop signal is raised. A device that holds a
// transfer in flight waits until it is released or this turns true.
using Stopped = std::function<bool()>;

// What a simulated pass-through request came to.
struct ScsiAnswer {
    IoStatus status = IoStatus::Failed;  // Done: good status
    std::uint32_t moved = 0;             // bytes the device moved
};

// A mass-storage device behind a disk or CD-ROM interface.
class SimStorageEndpoint {
public:
    virtual ~SimStorageEndpoint() = default;
    // Runs one pass-through request.
    virtual ScsiAnswer Execute(const ScsiRequest& request, const Stopped& stopped) = 0;
    // False once unplugged: the interface is no longer listed or opened.
    virtual bool Plugged() = 0;
    // Closing a handle on this device is reported failed.
    virtual bool CloseFails() const = 0;
};

// A device behind a HID interface: reports in, reports out.
class SimHidEndpoint {
public:
    virtual ~SimHidEndpoint() = default;
    // Report lengths, report-ID byte included.
    virtual std::uint16_t InputReportLength() const = 0;
    virtual std::uint16_t OutputReportLength() const = 0;
    // One output report written by the host.
    virtual IoStatus WriteReport(const std::uint8_t* report, std::uint32_t length, std::uint32_t& done) = 0;
    // One input report for the host; TimedOut when the device has none to send.
    virtual IoStatus ReadReport(std::uint8_t* report, std::uint32_t length, std::uint32_t& done,
                                const Stopped& stopped) = 0;
    // False once unplugged: the interface is no longer listed.
    virtual bool Plugged() = 0;
};

// Serves one named pipe: each client connection gets its own session object.
class PipeServer {
public:
    virtual ~PipeServer() = default;
    struct Connection {
        virtual ~Connection() = default;
        // A message written by the client, whole.
        virtual bool Write(const std::uint8_t* data, std::uint32_t length) = 0;
        // The next piece of reply bytes for the client; false when the
        // service has gone away. An empty piece means nothing arrived in
        // time (or, with `stopped` true, before the stop).
        virtual bool Read(std::vector<std::uint8_t>& piece, std::uint32_t maxLength, const Stopped& stopped) = 0;
    };
    // The process that serves the pipe, as the system tells a client: its
    // id and its program's full path.
    struct Process {
        std::uint32_t id = 0;
        std::string program;
    };
    virtual Process ServerProcess() const = 0;
    // False when the service refuses the connection (busy, stopped).
    virtual bool Available() = 0;
    virtual std::unique_ptr<Connection> Connect() = 0;
};

}  // namespace livescan::sim
