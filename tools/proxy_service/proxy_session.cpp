#include "proxy_session.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "device/maker_marks.h"
#include "device/proxy_protocol.h"
#include "device/vendor_command.h"

namespace livescan::proxy_service {

using namespace livescan::proxy;

namespace {

constexpr std::uint8_t kInquiry = 0x12;
constexpr std::uint8_t kVendorBlock = 0xFF;
// The most kinds a summary line names; the rest are counted together.
constexpr std::size_t kKindsNamed = 8;
constexpr std::uint8_t kAnnouncedBlockLength = 10;

// Changes ASCII letters only, whatever the locale; other bytes have to match exactly.
char Upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Interface paths are compared as the system does: without regard to case.
bool SamePath(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Upper(a[i]) != Upper(b[i])) return false;
    }
    return true;
}

// `data` may be null when `length` is 0, as nothing is copied then.
std::vector<std::uint8_t> Reply(std::uint8_t kind, std::uint32_t status, const std::uint8_t* data = nullptr,
                                std::uint32_t length = 0) {
    std::vector<std::uint8_t> reply(kReplyHeaderBytes + length);
    reply[0] = kReplyMarker;
    reply[1] = kind;
    Put32(&reply[kReplyStatusAt], status);
    Put32(&reply[kReplyDataLengthAt], length);
    if (length != 0) std::memcpy(&reply[kReplyHeaderBytes], data, length);
    return reply;
}

std::vector<std::uint8_t> Failure(std::uint8_t kind) {
    return Reply(kind, 1);
}

std::string Hex(const std::uint8_t* bytes, std::size_t count) {
    std::string out;
    char pair[3];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
        out += pair;
    }
    return out;
}

// The commands a client may have carried, with their lengths held to what
// the command itself can mean.
bool CommandAllowed(const std::uint8_t block[16], std::uint32_t direction, std::uint32_t dataLength) {
    // Vendor commands pass with any direction and length that Execute has already accepted.
    if (block[0] == kVendorBlock) return true;
    if (block[0] == kInquiry) {
        // The allocation length is big-endian in bytes 3 and 4: 0x00 0x24 means 36, which needs a
        // data buffer of at least 36 bytes. This keeps the device from being asked for more than
        // the buffer holds.
        const std::uint32_t allocation = (static_cast<std::uint32_t>(block[3]) << 8) | block[4];
        return direction == 1 && dataLength != 0 && allocation <= dataLength;
    }
    return false;
}

constexpr std::size_t kPrintableChars = 260;

}  // namespace

std::uint32_t CappedTimeLimit(const std::uint8_t block[16], std::uint32_t askedSeconds) {
    const std::uint32_t most = block[0] == kInquiry ? kInquiryTimeoutSeconds : kVendorTimeoutSeconds;
    return std::min(askedSeconds, most);
}

std::string CommandKind(const std::uint8_t block[16], bool dataIn) {
    if (block[0] == kInquiry) return "INQUIRY";
    char kind[24];
    std::snprintf(kind, sizeof kind, "vendor 0x%04X", (dataIn ? 0x8000u : 0u) | block[1]);
    return kind;
}

void CommandTally::Add(const std::uint8_t block[16], bool dataIn, std::uint32_t timeoutSeconds) {
    const std::string kind = CommandKind(block, dataIn);
    std::lock_guard<std::mutex> hold(guard_);
    ++kinds_[kind];
    ++total_;
    longest_ = std::max(longest_, timeoutSeconds);
}

bool CommandTally::Empty() const {
    std::lock_guard<std::mutex> hold(guard_);
    return total_ == 0;
}

std::string CommandTally::Take(std::uint64_t ms) {
    std::lock_guard<std::mutex> hold(guard_);
    std::vector<std::pair<std::string, std::uint64_t>> kinds(kinds_.begin(), kinds_.end());
    std::stable_sort(kinds.begin(), kinds.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    char time[32];
    std::snprintf(time, sizeof time, "%.1f s", static_cast<double>(ms) / 1000.0);
    std::string line = std::to_string(total_) + (total_ == 1 ? " command" : " commands") + " forwarded in " + time;
    line += " (";
    std::uint64_t others = 0;
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        if (i >= kKindsNamed) {
            others += kinds[i].second;
            continue;
        }
        if (i != 0) line += ", ";
        line += std::to_string(kinds[i].second) + " " + kinds[i].first;
    }
    if (others != 0)
        line += ", " + std::to_string(others) + " of " + std::to_string(kinds.size() - kKindsNamed) + " other kinds";
    line += "), longest time limit " + std::to_string(longest_) + " s";
    kinds_.clear();
    total_ = 0;
    longest_ = 0;
    return line;
}

// The count is capped at what was asked: a report of 64 bytes for a 36-byte request gives 36. On
// failure it is 0.
bool CommandSucceeded(const PassThroughReport& report, std::uint32_t asked, std::uint32_t& transferred) {
    transferred = 0;
    if (!report.completed || report.scsiStatus != 0) return false;
    transferred = std::min(report.dataTransferLength, asked);
    return true;
}

// Keeps client text to one printable log line: a newline becomes "\x0a". The limit is tested
// before each byte, so a last escape may run up to three characters past it; text cut short ends
// with its full size in bytes.
std::string Printable(const std::string& text) {
    std::string out;
    std::size_t shown = 0;
    for (; shown < text.size() && out.size() < kPrintableChars; ++shown) {
        const auto c = static_cast<unsigned char>(text[shown]);
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        }
    }
    if (shown < text.size()) out += "... (" + std::to_string(text.size()) + " bytes)";
    return out;
}

// Shows the first ten of the block's sixteen bytes, then direction, length and timeout. An INQUIRY
// for 36 bytes with 8 seconds reads "command 12000000240000000000 in 36 8".
std::string CommandLine(const std::uint8_t block[16], bool dataIn, std::uint32_t length, std::uint32_t timeout) {
    return "command " + Hex(block, kAnnouncedBlockLength) + (dataIn ? " in " : " out ") + std::to_string(length) + " " +
           std::to_string(timeout);
}

bool InquiryNamesMaker(GateDevice& device) {
    std::uint8_t answer[kInquiryAnswerBytes] = {};
    ScsiRequest request;
    request.cdb[0] = kInquiry;
    request.cdb[4] = kInquiryAnswerBytes;
    request.cdbLength = kAnnouncedBlockLength;
    request.dataIn = true;
    request.data = answer;
    request.length = sizeof answer;
    request.timeoutSeconds = kInquiryTimeoutSeconds;
    std::uint32_t transferred = 0;
    if (!device.Execute(request, transferred)) return false;
    return livescan::InquiryNamesMaker(answer, sizeof answer);
}

// --- framing ---

void RequestFramer::Append(const std::uint8_t* data, std::size_t length) {
    pending_.insert(pending_.end(), data, data + length);
}

// Takes at most one request per call, so a caller repeats it until NeedMore; bytes of a following
// request stay in `pending_`. `request` is written only when Step::Request is returned. Malformed
// removes nothing, so the stream cannot recover and later calls report it again.
RequestFramer::Step RequestFramer::Next(std::vector<std::uint8_t>& request) {
    if (pending_.empty()) return Step::NeedMore;
    if (pending_[0] != kRequestMarker) return Step::Malformed;
    if (pending_.size() < kRequestHeaderBytes) return Step::NeedMore;
    const std::uint32_t payloadLength = Get32(&pending_[kRequestPayloadLengthAt]);
    // Tested before the payload has arrived, so a huge announced length is rejected at once
    // instead of being waited for.
    if (payloadLength > kMaxPathBytes) return Step::Malformed;
    const std::size_t total = kRequestHeaderBytes + payloadLength;
    if (pending_.size() < total) return Step::NeedMore;
    request.assign(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(total));
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(total));
    return Step::Request;
}

// --- one connection ---

ProxySession::ProxySession(DeviceGate& gate, ServiceLog log) : gate_(gate), log_(std::move(log)) {
}

ProxySession::~ProxySession() {
    End();
}

void ProxySession::Note(LogKind kind, const std::string& line) const {
    if (log_) log_(kind, line);
}

// Can be called repeatedly: without a device it logs nothing. The log line comes first because it
// needs the path that is cleared below.
void ProxySession::End() {
    if (device_) Note(LogKind::Event, "closed " + devicePath_);
    device_.reset();
    devicePath_.clear();
}

std::vector<std::uint8_t> ProxySession::Handle(const std::vector<std::uint8_t>& request) {
    // Read before the checks so that even a malformed request is answered with its own kind, or
    // with 0 when it is shorter than two bytes.
    const std::uint8_t kind = request.size() >= 2 ? request[1] : 0;
    // The size test has to come first, as it is what makes reading the length field valid. The
    // announced length must match exactly; extra bytes are refused too.
    if (request.size() < kRequestHeaderBytes || request[0] != kRequestMarker ||
        Get32(&request[kRequestPayloadLengthAt]) != request.size() - kRequestHeaderBytes) {
        Note(LogKind::Refusal, "refused: malformed request");
        return Failure(kind);
    }
    const std::uint8_t* payload = request.data() + kRequestHeaderBytes;
    const auto length = static_cast<std::uint32_t>(request.size() - kRequestHeaderBytes);
    switch (kind) {
    case kKindOpen: return Open(kind, payload, length);
    case kKindExecute: return Execute(kind, payload, length);
    // Closing with no device open also succeeds.
    case kKindClose: End(); return Reply(kind, 0);
    default: Note(LogKind::Refusal, "refused: request kind " + std::to_string(kind)); return Failure(kind);
    }
}

std::vector<std::uint8_t> ProxySession::Open(std::uint8_t kind, const std::uint8_t* payload, std::uint32_t length) {
    if (device_) {
        Note(LogKind::Refusal, "refused open: this connection holds " + devicePath_);
        return Failure(kind);
    }
    // The path with exactly one zero, at its end.
    if (length < 2 || payload[length - 1] != 0 || std::memchr(payload, 0, length - 1) != nullptr) {
        Note(LogKind::Refusal, "refused open: malformed path");
        return Failure(kind);
    }
    const std::string path(reinterpret_cast<const char*>(payload), length - 1);
    const std::string shown = Printable(path);

    const std::vector<Candidate> present = gate_.PresentDevices();
    const auto listed =
        std::find_if(present.begin(), present.end(), [&](const Candidate& c) { return SamePath(c.path, path); });
    if (listed == present.end()) {
        Note(LogKind::Refusal, "refused open " + shown + ": not a present disk or CD-ROM interface");
        return Failure(kind);
    }
    std::unique_ptr<GateDevice> device = gate_.Open(listed->path);
    if (!device) {
        Note(LogKind::Refusal, "refused open " + shown + ": cannot be opened");
        return Failure(kind);
    }
    if (!UsbVendorIsMakers(listed->usb) && !InquiryNamesMaker(*device)) {
        Note(LogKind::Refusal, "refused open " + shown + ": not the maker's device");
        return Failure(kind);
    }
    device_ = std::move(device);
    devicePath_ = listed->path;
    Note(LogKind::Event, "opened " + devicePath_);
    return Reply(kind, 0);
}

std::vector<std::uint8_t> ProxySession::Execute(std::uint8_t kind, const std::uint8_t* payload, std::uint32_t length) {
    if (!device_) {
        Note(LogKind::Refusal, "refused command: no device open");
        return Failure(kind);
    }
    if (length < kExecuteHeaderBytes) {
        Note(LogKind::Refusal, "refused command: malformed");
        return Failure(kind);
    }
    const std::uint32_t direction = Get32(payload + kExecDirectionAt);
    const std::uint8_t* block = payload + kExecBlockAt;
    const std::uint32_t dataLength = Get32(payload + kExecDataLengthAt);
    const std::uint32_t timeout = Get32(payload + kExecTimeoutAt);
    if (direction > 1 || dataLength > kMaxDataBytes ||
        length != kExecuteHeaderBytes + (direction == 0 ? dataLength : 0)) {
        Note(LogKind::Refusal, "refused command: malformed");
        return Failure(kind);
    }
    if (!CommandAllowed(block, direction, dataLength)) {
        Note(LogKind::Refusal, "refused " + CommandLine(block, direction == 1, dataLength, timeout));
        return Failure(kind);
    }
    const std::uint32_t limit = CappedTimeLimit(block, timeout);
    tally_.Add(block, direction == 1, limit);

    std::vector<std::uint8_t> data(dataLength);
    if (direction == 0 && dataLength != 0) std::memcpy(data.data(), payload + kExecuteHeaderBytes, dataLength);
    ScsiRequest request;
    std::memcpy(request.cdb, block, 16);
    request.cdbLength = kAnnouncedBlockLength;
    request.dataIn = direction == 1;
    request.data = dataLength != 0 ? data.data() : nullptr;
    request.length = dataLength;
    request.timeoutSeconds = limit;
    std::uint32_t transferred = 0;
    if (!device_->Execute(request, transferred)) {
        Note(LogKind::Refusal, "failed " + CommandLine(block, direction == 1, dataLength, limit));
        return Failure(kind);
    }
    if (direction == 0) return Reply(kind, 0);
    return Reply(kind, 0, data.data(), std::min(transferred, dataLength));
}

}  // namespace livescan::proxy_service
