// The proxy service's message handling, the same in both of its modes: it
// cuts a client's byte stream into requests, decides what a client may do,
// and answers every request with one reply. The devices themselves are
// reached through a `DeviceGate`: the system's devices (win32_gate.cpp) or
// the simulated platform's (platform_gate.h).
//
// The service has more rights than its clients, so it must not become a way
// around them: it opens only a present disk or CD-ROM interface that is the
// maker's device (its USB vendor 0x5A3C, or INQUIRY vendor "BRENNOVAX", as
// the library tells them: device/maker_marks.h), one device per connection, forwards only INQUIRY and the
// vendor command block, and holds every length to what the messages allow.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace livescan::proxy_service {

// One present storage interface.
struct Candidate {
    std::string path;
    UsbIdentity usb;  // of the USB device that carries it, as far as the system says
};

// An opened device; closed when destroyed.
class GateDevice {
public:
    virtual ~GateDevice() = default;
    // Carries one command block with its data. True when the command
    // succeeded (see CommandSucceeded); `transferred` then holds the bytes
    // the device moved, at most request.length.
    virtual bool Execute(const ScsiRequest& request, std::uint32_t& transferred) = 0;
};

// What the system reports of one pass-through request.
struct PassThroughReport {
    bool completed = false;                // the request itself completed, with a clean error
    std::uint8_t scsiStatus = 0;           // the device's status byte (0: GOOD)
    std::uint32_t dataTransferLength = 0;  // the bytes the device moved, as reported back
};

// A command succeeded only when its request completed and the device
// reported GOOD: a CHECK CONDITION (or any other status) fails it, even for
// a command without data. The bytes moved are the ones the device reported,
// never more than were asked for: a short chunk is never passed on as a
// whole one.
bool CommandSucceeded(const PassThroughReport& report, std::uint32_t asked, std::uint32_t& transferred);

class DeviceGate {
public:
    virtual ~DeviceGate() = default;
    // The disk and CD-ROM interfaces present now.
    virtual std::vector<Candidate> PresentDevices() = 0;
    // Opens a path that PresentDevices listed; null when the system refuses.
    virtual std::unique_ptr<GateDevice> Open(const std::string& path) = 0;
};

// What a log line records. Events (devices opened and closed) are the
// record of what the service did for a client and are always written; the
// commands forwarded are counted, never written one by one (CommandTally).
// Refusals (requests and connections refused, connections evicted or
// dropped, commands a device failed) are what a client can repeat at will:
// the service's log counts repeats of one instead of writing each
// (repeat_filter.h).
enum class LogKind { Event, Refusal };

// Receives one line per decision; may be empty.
using ServiceLog = std::function<void(LogKind, const std::string&)>;

// The commands one connection forwarded to its device, counted by kind
// (INQUIRY, or the vendor command's code) for the log's summary lines, with
// the longest time limit among them. Safe from any thread.
// The kind of a command as the log names it: "INQUIRY", or "vendor 0x8004"
// (the vendor command's code, its top bit the direction).
std::string CommandKind(const std::uint8_t block[16], bool dataIn);

class CommandTally {
public:
    void Add(const std::uint8_t block[16], bool dataIn, std::uint32_t timeoutSeconds);
    bool Empty() const;
    // "20000 commands forwarded in 12.8 s (20000 INQUIRY), longest time
    // limit 8 s", `ms` being the time the counts cover; the counts start
    // again. At most the eight most frequent kinds are named.
    std::string Take(std::uint64_t ms);

private:
    mutable std::mutex guard_;
    std::map<std::string, std::uint64_t> kinds_;
    std::uint64_t total_ = 0;
    std::uint32_t longest_ = 0;
};

// The time limit the service gives a device for a command, whatever the
// client asked: at most the library's own longest (the INQUIRY's 8 s, a
// vendor command's 3600 s), so that no client can make a device that stalls
// hold the service's thread for it for longer.
std::uint32_t CappedTimeLimit(const std::uint8_t block[16], std::uint32_t askedSeconds);

// Cuts one connection's byte stream into whole requests. A stream whose
// header is not a request's, or announces more payload than a client's
// message area can hold, cannot be followed any further.
class RequestFramer {
public:
    enum class Step { NeedMore, Request, Malformed };
    void Append(const std::uint8_t* data, std::size_t length);
    Step Next(std::vector<std::uint8_t>& request);
    // True while bytes of a request that is not yet whole are held.
    bool Holds() const { return !pending_.empty(); }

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
    // The device the connection holds, as listed; empty when none.
    const std::string& DevicePath() const { return devicePath_; }
    CommandTally& Tally() { return tally_; }
    // The client has gone: the device is closed.
    void End();

private:
    std::vector<std::uint8_t> Open(std::uint8_t kind, const std::uint8_t* payload, std::uint32_t length);
    std::vector<std::uint8_t> Execute(std::uint8_t kind, const std::uint8_t* payload, std::uint32_t length);
    void Note(LogKind kind, const std::string& line) const;

    DeviceGate& gate_;
    ServiceLog log_;
    std::unique_ptr<GateDevice> device_;
    std::string devicePath_;
    CommandTally tally_;
};

// How a command appears in a refusal's line: the 10 block bytes the device
// would receive, the direction, the data length and the time limit asked.
std::string CommandLine(const std::uint8_t block[16], bool dataIn, std::uint32_t length, std::uint32_t timeout);

// A client's text (a device path) as it may appear in a log line: bytes
// outside printable ASCII as \xNN, at most 260 characters of it, so that no
// client can break a line, forge one, or fill the log with one request.
std::string Printable(const std::string& text);

// True when `device` answers INQUIRY with the maker's vendor text.
bool InquiryNamesMaker(GateDevice& device);

}  // namespace livescan::proxy_service
