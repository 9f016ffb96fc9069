// The proxy service's side of the pipe: a client's byte stream from the
// input, cut into pieces as a pipe may deliver it, through the service's
// RequestFramer and ProxySession against PlatformGate over simulated devices
// (present or not, the maker's or another vendor's, openable or refused,
// failing on demand).
//
// Beyond the sanitizers it checks that
// - every reply is well formed: the marker, the request's kind, status 0 or
//   1, a data length within the messages' limit that matches the bytes
//   behind it, data only for a successful incoming command and never more
//   than it asked for;
// - nothing but INQUIRY (with an area for all that its allocation length
//   asks) and the vendor block 0xFF reaches a device, always as a 10-byte
//   block with at most 65536 data bytes;
// - only the maker's devices that are present and can be opened are ever
//   opened for the client, and every device is closed when the client goes.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "device/proxy_protocol.h"
#include "fuzz_input.h"
#include "harness.h"
#include "platform/sim/sim_platform.h"
#include "platform_gate.h"
#include "proxy_session.h"
#include "sim/sim_storage_device.h"

namespace livescan::fuzz {
namespace {

using namespace proxy;
using proxy_service::LogKind;
using proxy_service::ProxySession;
using proxy_service::RequestFramer;

struct Device {
    const char* path;
    std::uint16_t usbVendor;  // 0: not a USB device
    OpenStatus open;
    bool makersInquiry;
    bool unplugged;
    InterfaceClass cls;
    bool opens;  // the service may open it for a client
};

// Short paths, so that a mutation reaches them easily.
const Device kDevices[] = {
    {"\\\\?\\m", 0x5A3C, OpenStatus::Ok, true, false, InterfaceClass::Disk, true},
    {"\\\\?\\i", 0, OpenStatus::Ok, true, false, InterfaceClass::Disk, true},
    {"\\\\?\\f", 0x0781, OpenStatus::Ok, false, false, InterfaceClass::Disk, false},
    {"\\\\?\\d", 0x5A3C, OpenStatus::AccessDenied, true, false, InterfaceClass::Disk, false},
    {"\\\\?\\u", 0x5A3C, OpenStatus::Ok, true, true, InterfaceClass::Disk, false},
    {"\\\\?\\c", 0x5A3C, OpenStatus::Ok, true, false, InterfaceClass::CdRom, true},
};
constexpr std::size_t kDeviceCount = sizeof kDevices / sizeof kDevices[0];

char Upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool SamePath(const std::string& a, const char* b) {
    if (a.size() != std::strlen(b)) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Upper(a[i]) != Upper(b[i])) return false;
    }
    return true;
}

// Made once: drawing a model's frames costs more than a whole input.
const sim::StorageModel& MakersModel() {
    static const sim::StorageModel model = sim::ParamsModel(sim::MakeParams(kSensor256x360, 256, 360, 500, 500));
    return model;
}

const sim::StorageModel& OtherModel() {
    static const sim::StorageModel model = [] {
        sim::StorageModel other = MakersModel();
        std::memcpy(&other.inquiry[8], "OTHERDISK", 9);
        return other;
    }();
    return model;
}

struct Present {
    const Device* planned = nullptr;
    std::shared_ptr<sim::SimStorageDevice> device;
    std::size_t checked = 0;  // records already checked
};

void CheckDevice(Present& present) {
    const std::vector<sim::ScsiRecord> records = present.device->Requests();
    for (std::size_t i = present.checked; i < records.size(); ++i) {
        const sim::ScsiRecord& r = records[i];
        Require(r.cdbLength == 10, "a device receives 10-byte command blocks");
        Require(r.length <= kMaxDataBytes, "a device is never asked for more than 65536 bytes");
        if (r.cdb[0] == 0xFF) continue;
        Require(r.cdb[0] == 0x12, "nothing but INQUIRY and the vendor block reaches a device");
        const std::uint32_t allocation = (static_cast<std::uint32_t>(r.cdb[3]) << 8) | r.cdb[4];
        Require(r.dataIn && r.length != 0 && allocation <= r.length,
                "an INQUIRY reaches a device only with an area for all it asks");
    }
    present.checked = records.size();
}

// The reply to `request`; `opened` is set when it is a successful open.
void CheckReply(const std::vector<std::uint8_t>& request, const std::vector<std::uint8_t>& reply, bool& opened) {
    opened = false;
    Require(reply.size() >= kReplyHeaderBytes, "a reply has its header");
    Require(reply[0] == kReplyMarker, "a reply begins with its marker");
    Require(reply[1] == request[1], "a reply repeats the request's kind");
    const std::uint32_t status = Get32(&reply[kReplyStatusAt]);
    const std::uint32_t dataLength = Get32(&reply[kReplyDataLengthAt]);
    Require(status == 0 || status == 1, "a reply's status is 0 or 1");
    Require(dataLength <= kMaxDataBytes, "a reply carries at most 65536 bytes");
    Require(reply.size() == kReplyHeaderBytes + dataLength, "a reply's length is the bytes behind it");
    const std::uint8_t kind = request[1];
    if (kind != kKindOpen && kind != kKindExecute && kind != kKindClose) {
        Require(status == 1, "an unknown request fails");
    }
    if (status != 0 || kind != kKindExecute) {
        Require(dataLength == 0, "only a successful command carries data");
        opened = status == 0 && kind == kKindOpen;
        return;
    }
    Require(request.size() >= kRequestHeaderBytes + kExecuteHeaderBytes, "a command succeeded with its header");
    const std::uint8_t* payload = request.data() + kRequestHeaderBytes;
    const std::uint32_t direction = Get32(payload + kExecDirectionAt);
    const std::uint32_t asked = Get32(payload + kExecDataLengthAt);
    Require(direction <= 1, "a command with another direction fails");
    Require(direction == 1 ? dataLength <= asked : dataLength == 0,
            "a command's reply carries at most the bytes it asked for, and only an incoming one");
}

}  // namespace
}  // namespace livescan::fuzz

using namespace livescan;
using namespace livescan::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    sim::SimPlatform& sim = sim::SimPlatform::Instance();
    sim.Reset();

    // Which devices are present, how they fail, how the stream is cut.
    const std::uint8_t layout = in.Byte();
    const std::uint8_t faults = in.Byte();
    const std::uint8_t cuts = in.Byte();
    std::vector<Present> present;
    for (std::size_t i = 0; i < kDeviceCount; ++i) {
        if ((layout & (1u << i)) == 0) continue;
        const Device& planned = kDevices[i];
        sim::StorageModel model = planned.makersInquiry ? MakersModel() : OtherModel();
        if ((faults & 0x08) != 0 && i == 1) model.inquiryLength = 8;  // too short to name its maker
        auto device = std::make_shared<sim::SimStorageDevice>(std::move(model));
        if (planned.unplugged) device->Unplug();
        if ((faults & 0x01) != 0 && i == 1) device->FailCode(0x12);
        if ((faults & 0x02) != 0 && i == 0) device->FailCommand(1 + (faults >> 4));
        if ((faults & 0x04) != 0 && i == 0) device->UnplugAfter(faults >> 4);
        sim::StorageInterface entry;
        entry.path = planned.path;
        if (planned.usbVendor != 0) entry.usb = sim::UsbDevice(planned.usbVendor, 0x0101, std::to_string(i));
        entry.openResult = planned.open;
        entry.device = device;
        sim.AddStorage(planned.cls, entry);
        present.push_back(Present{&planned, device, 0});
    }
    // The maker's devices by USB vendor are then known by their INQUIRY only.
    if ((faults & 0x10) != 0) sim.SetStorageUsbUnknown(true);

    proxy_service::PlatformGate gate(sim);
    auto session = std::make_unique<ProxySession>(gate, [](LogKind, const std::string& line) {
        Require(line.find('\n') == std::string::npos && line.find('\r') == std::string::npos, "a log line is one line");
        Require(line.size() < 1024, "a log line is short");
    });
    RequestFramer framer;
    std::vector<std::uint8_t> request;
    // Pieces of 1 to 2^(cuts & 15) bytes, from a sequence the top bits seed;
    // 0: the whole stream at once.
    std::uint32_t seed = 0x9E3779B9u ^ cuts;
    const std::size_t largest = (cuts & 15) == 0 ? size : (std::size_t{1} << (cuts & 15));
    bool ended = false;
    while (!ended && in.Remaining() > 0) {
        seed = seed * 1103515245u + 12345u;
        const std::size_t piece = std::min(in.Remaining(), 1 + (seed >> 8) % largest);
        std::vector<std::uint8_t> bytes(piece);
        in.Take(bytes.data(), piece);
        framer.Append(bytes.data(), bytes.size());
        for (;;) {
            const RequestFramer::Step step = framer.Next(request);
            if (step == RequestFramer::Step::NeedMore) break;
            if (step == RequestFramer::Step::Malformed) {
                ended = true;  // the service ends such a connection
                break;
            }
            Require(request.size() >= kRequestHeaderBytes && request.size() <= kProxyMessageBytes,
                    "a framed request fits a client's message area");
            const std::vector<std::uint8_t> reply = session->Handle(request);
            bool opened = false;
            CheckReply(request, reply, opened);
            if (opened) {
                Require(session->HoldsDevice(), "a successful open leaves the connection holding a device");
                const std::string path(reinterpret_cast<const char*>(request.data() + kRequestHeaderBytes),
                                       request.size() - kRequestHeaderBytes - 1);
                bool allowed = false;
                for (const Present& p : present)
                    allowed = allowed || (p.planned->opens && SamePath(path, p.planned->path));
                Require(allowed, "only a present maker's device that can be opened is opened");
            }
            for (Present& p : present) CheckDevice(p);
        }
    }
    session.reset();  // the client has gone
    Require(sim.OpenHandles() == 0, "every device is closed when the client goes");
    return 0;
}
