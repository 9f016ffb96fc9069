// The proxy service's message handling, the same in both of its modes: it
// cuts a client's byte stream into requests, decides what a client may do,
// and answers every request with one reply. The devices themselves are
// reached through a `DeviceGate`: the system's devices (win32_gate.cpp) or
// the simulated platform's (platform_gate.h).
//
// The service has more rights than its clients, so it must not become a way
// around them: it opens only a present disk or CD-ROM interface that is the
// maker's device (parent identifier "USB\VID_5A3C&" or INQUIRY vendor
// "BRENNOVAX"), one device per connection, forwards only INQUIRY and the
// vendor command block, and holds every length to what the messages allow.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace livescan::proxy_service {

// One present storage interface.
struct Candidate {
    std::string path;
    std::string parentId;  // the parent device's instance identifier; empty when unknown
};

// An opened device; closed when destroyed.
class GateDevice {
public:
    virtual ~GateDevice() = default;
    // Carries one command block with its data. True when the system reports
    // it carried out; `transferred` then holds the bytes moved (at most
    // request.length).
    virtual bool Execute(const ScsiRequest& request, std::uint32_t& transferred) = 0;
};

class DeviceGate {
public:
    virtual ~DeviceGate() = default;
    // The disk and CD-ROM interfaces present now.
    virtual std::vector<Candidate> PresentDevices() = 0;
    // Opens a path that PresentDevices listed; null when the system refuses.
    virtual std::unique_ptr<GateDevice> Open(const std::string& path) = 0;
};

// Receives one line per decision (opens, refusals, commands); may be empty.
using ServiceLog = std::function<void(const std::string&)>;

// Cuts one connection's byte stream into whole requests. A stream whose
// header is not a request's, or announces more payload than a client's
// message area can hold, cannot be followed any further.
class RequestFramer {
public:
    enum class Step { NeedMore, Request, Malformed };
    void Append(const std::uint8_t* data, std::size_t length);
    Step Next(std::vector<std::uint8_t>& request);

private:
    std::vector<std::uint8_t> pending_;
};

// One client connection. Every request gets exactly one reply, which repeats
// its kind; anything that is not allowed is a failure reply (status 1).
class ProxySession {
public:
    explicit ProxySession(DeviceGate& gate, ServiceLog log = {});
    ~ProxySession();

    std::vector<std::uint8_t> Handle(const std::vector<std::uint8_t>& request);
    bool HoldsDevice() const { return device_ != nullptr; }
    // The client has gone: the device is closed.
    void End();

private:
    std::vector<std::uint8_t> Open(std::uint8_t kind, const std::uint8_t* payload, std::uint32_t length);
    std::vector<std::uint8_t> Execute(std::uint8_t kind, const std::uint8_t* payload, std::uint32_t length);
    void Note(const std::string& line) const;

    DeviceGate& gate_;
    ServiceLog log_;
    std::unique_ptr<GateDevice> device_;
    std::string devicePath_;
};

// The log line of one forwarded command: the 10 block bytes the device
// receives, the direction, the data length and the time limit.
std::string CommandLine(const std::uint8_t block[16], bool dataIn, std::uint32_t length, std::uint32_t timeout);

// True when `device` answers INQUIRY with the maker's vendor text.
bool InquiryNamesMaker(GateDevice& device);
// True when `parentId` begins with the maker's USB vendor prefix, in any case.
bool ParentIsMaker(const std::string& parentId);

}  // namespace livescan::proxy_service
